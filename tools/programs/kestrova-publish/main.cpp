// kestrova-publish: makes a signing key, and publishes a content folder as static files
// that devices pull with kestrova-sync.
#include "delivery/publisher.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

// 1 means the requested work failed; 2 means the command line was wrong.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Writes the prefixed message to stderr and returns the failure code, so main can return the
// result directly.
int failure(const QString& message)
{
    std::fputs(QStringLiteral("kestrova-publish: %1\n").arg(message).toUtf8().constData(), stderr);
    return kExitFailure;
}

int usageError(const QString& message)
{
    std::fputs(QStringLiteral("kestrova-publish: %1\nRun 'kestrova-publish --help' for usage.\n")
                   .arg(message)
                   .toUtf8()
                   .constData(),
               stderr);
    return kExitUsage;
}

// count(1, "file", "files") gives "1 file"; count(0, ...) gives "0 files".
QString count(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Publishes a content folder into OUT as static files for kestrova-sync: files/<sha256>, manifest.sig and "
        "manifest.json, signed with an Ed25519 key.\n\n"
        "  kestrova-publish --new-key KEYFILE\n"
        "  kestrova-publish FOLDER OUT --key KEYFILE [--version N]"));
    parser.addHelpOption();
    const QCommandLineOption newKey(QStringLiteral("new-key"),
                                    QStringLiteral("Write a new private key to KEYFILE (mode 0600) and its public key "
                                                   "to KEYFILE.pub; neither may exist."),
                                    QStringLiteral("KEYFILE"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("The private key that signs the manifest."),
                                 QStringLiteral("KEYFILE"));
    const QCommandLineOption version(
        QStringLiteral("version"),
        QStringLiteral("The version to publish; greater than the one in OUT (default: that one + 1, or 1)."),
        QStringLiteral("N"));
    parser.addOptions({newKey, key, version});
    parser.addPositionalArgument(QStringLiteral("FOLDER"), QStringLiteral("The content folder to publish."));
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("The folder the web server serves."));
    // Unknown options and missing option values end here with exit code 2.
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    // parse(), unlike process(), does not act on --help, so the help text is printed here.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    const QStringList positional = parser.positionalArguments();

    if (parser.isSet(newKey)) {
        // --new-key must be used alone: any folder, --key or --version alongside it is a usage
        // error.
        if (!positional.isEmpty() || parser.isSet(key) || parser.isSet(version))
            return usageError(QStringLiteral("--new-key takes no folders and no other option"));
        const QString keyFile = parser.value(newKey);
        QString error;
        if (!publisher::writeNewKey(keyFile, &error))
            return failure(error);
        std::printf("Wrote a new Ed25519 key to %s and its public key to %s.pub\n", qPrintable(keyFile),
                    qPrintable(keyFile));
        return 0;
    }

    // Publishing needs exactly two positional arguments, FOLDER first and then OUT.
    if (positional.size() != 2)
        return usageError(QStringLiteral("expected FOLDER and OUT"));
    if (!parser.isSet(key))
        return usageError(QStringLiteral("--key KEYFILE is required to publish"));
    PublishRequest request;
    request.folder = positional.at(0);
    request.out = positional.at(1);
    request.keyFile = parser.value(key);
    if (parser.isSet(version)) {
        bool ok = false;
        // "0", "-3" and "abc" are all rejected. Without --version the request keeps its default
        // value.
        request.version = parser.value(version).toLongLong(&ok);
        if (!ok || request.version < 1)
            return usageError(QStringLiteral("--version takes an integer of at least 1, not \"%1\"")
                                  .arg(parser.value(version)));
    }
    QString error;
    const std::optional<PublishSummary> summary = publisher::publish(request, &error);
    if (!summary)
        return failure(error);
    // The summary gives totals for all files and for the new ones to upload, each count with a
    // singular or plural noun.
    std::fputs(QStringLiteral("Published version %1 of %2 into %3: %4, %5; %6 of %7 to upload\n")
                   .arg(summary->version)
                   .arg(request.folder, request.out, count(summary->files, "file", "files"),
                        count(summary->bytes, "byte", "bytes"), count(summary->newFiles, "new file", "new files"),
                        count(summary->newBytes, "byte", "bytes"))
                   .toUtf8()
                   .constData(),
               stdout);
    return 0;
}
