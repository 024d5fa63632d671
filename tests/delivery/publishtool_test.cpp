// kestrova-publish as an operator runs it, with its key and signature checked by openssl
// rather than by the code that wrote them.
#include "../tools/toolprocess.h"
#include "contentfiles.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using contentfiles::readFile;
using contentfiles::writeFile;

// Exit code of openssl with these arguments; its output in *output.
int openssl(const QStringList& arguments, QByteArray* output = nullptr)
{
    // Runs openssl with stdout and stderr merged, so a failed call's returned text holds openssl's
    // own error message for the assertion output.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A run still going after 60 seconds counts as a failure with -1, and its output is left
    // unread.
    if (!process.waitForFinished(60000))
        return -1;
    if (output)
        *output = process.readAll();
    // A crash also gives -1, so only an openssl that exited normally can return 0.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST(PublishToolTest, NewKeyPublishAndOpensslAgree)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString key = dir.filePath(QStringLiteral("publisher.key"));
    const QString content = dir.filePath(QStringLiteral("content"));
    const QString out = dir.filePath(QStringLiteral("site"));

    // --new-key writes the private key at the given path and its public key beside it with a .pub
    // suffix; openssl reads both back below.
    auto outcome = toolprocess::run("KESTROVA_PUBLISH", {QStringLiteral("--new-key"), key});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(key).constData(), &info), 0);
    // The type bits are masked off, so this checks that only the owner may read and write the
    // private key.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QByteArray text;
    ASSERT_EQ(openssl({"pkey", "-in", key, "-noout", "-text"}, &text), 0) << text.constData();
    // openssl's text dump begins with the key type, which shows that the key is Ed25519.
    EXPECT_TRUE(text.startsWith("ED25519 Private-Key")) << text.constData();
    ASSERT_EQ(openssl({"pkey", "-in", key + ".pub", "-pubin", "-noout", "-text"}, &text), 0) << text.constData();
    EXPECT_TRUE(text.startsWith("ED25519 Public-Key")) << text.constData();

    // Neither file is overwritten.
    const QByteArray privatePem = readFile(key);
    // Each pass leaves one of the two files in the way. For the private key the same path is asked
    // for again. For the public key, key.pub is copied to other.pub, so only the .pub side
    // clashes.
    for (const QString& existing : {key, key + ".pub"}) {
        SCOPED_TRACE(existing.toStdString());
        const QString other = existing.endsWith(QLatin1String(".pub")) ? dir.filePath(QStringLiteral("other"))
                                                                        : key;
        if (other != key)
            QFile::copy(existing, other + ".pub");
        outcome = toolprocess::run("KESTROVA_PUBLISH", {QStringLiteral("--new-key"), other});
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_TRUE(outcome.err.contains(other)) << outcome.err.toStdString();
        // When the clash was at other.pub, the private file at other must not have been created
        // either.
        EXPECT_FALSE(other != key && QFileInfo::exists(other));
    }
    EXPECT_EQ(readFile(key), privatePem);

    writeFile(content + "/playlist.json", "{\"slides\": [\"welcome\"]}");
    writeFile(content + "/slides/welcome.qml", "Item {}");
    // a.png and b.png hold equal bytes, so they share one blob; .verify_ssl is empty.
    writeFile(content + "/assets/a.png", QByteArray(5000, 'a'));
    writeFile(content + "/assets/b.png", QByteArray(5000, 'a'));
    writeFile(content + "/.verify_ssl", QByteArray());
    outcome = toolprocess::run("KESTROVA_PUBLISH", {content, out, "--key", key});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    // Worked totals: playlist.json is 23 bytes, welcome.qml 7, two PNGs 5000 each and one empty
    // file, which is 10030 bytes in 5 files. The PNGs share one blob, leaving 4 distinct contents
    // of 23 + 7 + 5000 + 0 = 5030 bytes.
    EXPECT_EQ(outcome.out, QStringLiteral("Published version 1 of %1 into %2: 5 files, 10030 bytes; "
                                          "4 new files of 5030 bytes to upload\n")
                               .arg(content, out));

    // openssl checks the signature of the exact bytes, and every blob's name.
    const QString signature = dir.filePath(QStringLiteral("sig.bin"));
    const QByteArray sigLine = readFile(out + "/manifest.sig");
    // manifest.sig is one base64 line ending in a newline; trimmed and decoded, it gives the raw
    // signature bytes that openssl reads through -sigfile.
    ASSERT_TRUE(sigLine.endsWith('\n'));
    writeFile(signature, QByteArray::fromBase64(sigLine.trimmed()));
    // -rawin makes openssl verify over the message bytes themselves, as Ed25519 needs, rather than
    // over a digest of them.
    const QStringList verify = {"pkeyutl", "-verify", "-pubin", "-inkey", key + ".pub", "-rawin",
                                "-in", out + "/manifest.json", "-sigfile", signature};
    ASSERT_EQ(openssl(verify, &text), 0) << text.constData();
    const QJsonObject manifest = QJsonDocument::fromJson(readFile(out + "/manifest.json")).object();
    EXPECT_EQ(manifest.value("version").toInt(), 1);
    EXPECT_EQ(manifest.value("files").toArray().size(), 5);
    // Each blob under files/ must be named by the lowercase hex SHA-256 of its own bytes.
    for (const QString& name : QDir(out + "/files").entryList(QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(QCryptographicHash::hash(readFile(out + "/files/" + name), QCryptographicHash::Sha256).toHex(),
                  name.toLatin1());
    }

    // A change of one byte in the manifest breaks it for openssl too.
    QByteArray tampered = readFile(out + "/manifest.json");
    // The replacement expects the manifest to write the version key with exactly one space after
    // the colon; if the text did not match, the bytes would stay unchanged.
    tampered.replace("\"version\": 1", "\"version\": 2");
    writeFile(dir.filePath(QStringLiteral("tampered.json")), tampered);
    QStringList verifyTampered = verify;
    // Index 7 of verify is the path after -in, so only the message being verified changes.
    verifyTampered[7] = dir.filePath(QStringLiteral("tampered.json"));
    EXPECT_NE(openssl(verifyTampered), 0);

    // A second publication: one new file, the next version.
    writeFile(content + "/slides/welcome.qml", "Item { }");
    outcome = toolprocess::run("KESTROVA_PUBLISH", {content, out, "--key", key});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("Published version 2 "))) << outcome.out.toStdString();
    // Only welcome.qml changed, to "Item { }" of 8 bytes, so exactly one blob is new.
    EXPECT_TRUE(outcome.out.endsWith(QStringLiteral("; 1 new file of 8 bytes to upload\n")))
        << outcome.out.toStdString();

    // Failures name the file (exit 1); a wrong command line is a usage error (exit 2).
    ASSERT_EQ(::symlink("a.png", QFile::encodeName(content + "/assets/c.png").constData()), 0);
    outcome = toolprocess::run("KESTROVA_PUBLISH", {content, out, "--key", key});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.err.count('\n'), 1) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.err.contains(content + "/assets/c.png")) << outcome.err.toStdString();
    // The link is removed so that the next run fails only because of its --version.
    ASSERT_EQ(::unlink(QFile::encodeName(content + "/assets/c.png").constData()), 0);
    // Version 2 is already published, so asking for version 2 again is refused, naming the
    // existing manifest.
    outcome = toolprocess::run("KESTROVA_PUBLISH", {content, out, "--key", key, "--version", "2"});
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_TRUE(outcome.err.contains(out + "/manifest.json")) << outcome.err.toStdString();

    // Each list is a malformed command line: no arguments, a missing --key, a missing output
    // folder, a version of 0 or one that is not a number, --new-key with an extra argument, or an
    // unknown option.
    const QStringList usage[] = {
        {},
        {content, out},
        {content, "--key", key},
        {content, out, "--key", key, "--version", "0"},
        {content, out, "--key", key, "--version", "seven"},
        {"--new-key", key, content},
        {content, out, "--key", key, "--frobnicate"},
    };
    for (const QStringList& arguments : usage) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(toolprocess::run("KESTROVA_PUBLISH", arguments).exitCode, 2);
    }
    // None of the failed or usage runs touched the published manifest, which is still at version
    // 2.
    EXPECT_EQ(QJsonDocument::fromJson(readFile(out + "/manifest.json")).object().value("version").toInt(), 2);
}

} // namespace
