// Manifests from untrusted bytes: what is accepted, every field that is refused and why,
// and the canonical bytes the publisher signs.
#include "delivery/manifest.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <gtest/gtest.h>

namespace {

// shaA is 64 lowercase 'a's, and shaB is the 16 hex digits repeated four times. Both are valid
// 64-character lowercase hex.
const QByteArray shaA = QByteArray(64, 'a');
const QByteArray shaB = QByteArray("0123456789abcdef").repeated(4);

// A path as a JSON string, escaped the way any JSON writer does.
QByteArray jsonString(const QString& text)
{
    // Serializing a one-element array and dropping its brackets leaves just the quoted, escaped
    // string. For example, text a"b gives ["a\"b"], and mid keeps "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Arguments are raw JSON text, so tests can put a number where a string belongs, or the reverse.
QByteArray entry(const QByteArray& path, const QByteArray& size = "1", const QByteArray& sha = shaA)
{
    return "{\"path\": " + path + ", \"size\": " + size + ", \"sha256\": \"" + sha + "\"}";
}

// Builds the top-level object in a fixed key order, splicing in raw JSON for each field.
QByteArray manifestWith(const QByteArray& files, const QByteArray& version = "7",
                        const QByteArray& format = "1", const QByteArray& created = "\"2026-12-14T19:00:00Z\"")
{
    return "{\"format\": " + format + ", \"version\": " + version + ", \"created\": " + created +
           ", \"files\": [" + files + "]}";
}

TEST(ManifestTest, ParsesAGoodManifest)
{
    QString error;
    // The entries cover a size of 0, a path with a space, a non-ASCII path, and a size of exactly
    // 2^53, which must be accepted, unlike 2^54 below.
    const auto manifest = Manifest::parse(
        manifestWith(entry("\"assets/a b.png\"", "0") + "," + entry("\"playlist.json\"", "123", shaB) + "," +
                     entry("\"slides/ünïcode.qml\"", "9007199254740992")),
        &error);
    ASSERT_TRUE(manifest) << error.toStdString();
    EXPECT_EQ(manifest->version, 7);
    EXPECT_EQ(manifest->created, QDateTime(QDate(2026, 12, 14), QTime(19, 0), Qt::UTC));
    ASSERT_EQ(manifest->files.size(), 3u);
    EXPECT_EQ(manifest->files[0].path, QStringLiteral("assets/a b.png"));
    EXPECT_EQ(manifest->files[0].size, 0);
    EXPECT_EQ(manifest->files[1].sha256, shaB);
    EXPECT_EQ(manifest->files[2].path, QStringLiteral("slides/ünïcode.qml"));
    // 0 + 123 + 2^53, so totalBytes must add in 64 bits.
    EXPECT_EQ(manifest->totalBytes(), 123 + 9007199254740992LL);
}

TEST(ManifestTest, CanonicalBytesParseBackToTheSameManifest)
{
    Manifest manifest;
    manifest.version = 42;
    manifest.created = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // A quote and a backslash in the first path force escaping in toJson, and entries are given
    // already sorted by path.
    manifest.files = {{QStringLiteral("a\"quoted\\name"), 5, shaA},
                      {QStringLiteral("dir/é.txt"), 0, shaB},
                      {QStringLiteral("playlist.json"), 1234567890123LL, shaA}};
    const QByteArray bytes = manifest.toJson();
    // The canonical form has a fixed key order, one space after each colon and comma, and UTC time
    // ending in Z.
    EXPECT_TRUE(bytes.startsWith("{\"format\": 1, \"version\": 42, \"created\": \"2026-01-02T03:04:05Z\", \"files\": ["))
        << bytes.toStdString();
    QString error;
    const auto parsed = Manifest::parse(bytes, &error);
    ASSERT_TRUE(parsed) << error.toStdString();
    // Parsing and writing again gives identical bytes, so a signature over these bytes stays
    // valid.
    EXPECT_EQ(parsed->toJson(), bytes);
    ASSERT_EQ(parsed->files.size(), 3u);
    EXPECT_EQ(parsed->files[0].path, manifest.files[0].path);
    EXPECT_EQ(parsed->files[2].size, 1234567890123LL);

    // A manifest with no files is still valid.
    Manifest empty;
    empty.version = 1;
    empty.created = manifest.created;
    const auto parsedEmpty = Manifest::parse(empty.toJson(), &error);
    ASSERT_TRUE(parsedEmpty) << error.toStdString();
    EXPECT_TRUE(parsedEmpty->files.empty());
}

TEST(ManifestTest, RefusesMalformedFieldsNamingThem)
{
    struct Case {
        const char* name;
        QByteArray json;
        const char* reasonHolds;
    };
    const QByteArray good = entry("\"a\"");
    // Each case must be refused with an error containing reasonHolds, so the field at fault is
    // named.
    const Case cases[] = {
        {"not JSON", "{\"format\": 1,", "not JSON"},
        {"an array", "[1, 2]", "not a JSON object"},
        {"format missing", "{\"version\": 1, \"created\": \"2026-12-14T19:00:00Z\", \"files\": []}", "\"format\""},
        {"format 2", manifestWith(good, "7", "2"), "\"format\""},
        {"format as text", manifestWith(good, "7", "\"1\""), "\"format\""},
        {"version missing", "{\"format\": 1, \"created\": \"2026-12-14T19:00:00Z\", \"files\": []}", "\"version\""},
        {"version 0", manifestWith(good, "0"), "\"version\""},
        {"version negative", manifestWith(good, "-3"), "\"version\""},
        {"version fractional", manifestWith(good, "1.5"), "\"version\""},
        {"version as text", manifestWith(good, "\"7\""), "\"version\""},
        {"version beyond 2^53", manifestWith(good, "1e300"), "\"version\""},
        {"created missing", "{\"format\": 1, \"version\": 1, \"files\": []}", "\"created\""},
        {"created not a time", manifestWith(good, "7", "1", "\"yesterday\""), "\"created\""},
        {"created a number", manifestWith(good, "7", "1", "1700000000"), "\"created\""},
        {"files missing", "{\"format\": 1, \"version\": 1, \"created\": \"2026-12-14T19:00:00Z\"}", "\"files\""},
        {"files an object", manifestWith("").replace("[]", "{}"), "\"files\""},
        {"entry not an object", manifestWith("\"a\""), "files[0]"},
        {"path missing", manifestWith("{\"size\": 1, \"sha256\": \"" + shaA + "\"}"), "files[0]"},
        {"path a number", manifestWith(entry("5")), "files[0]"},
        {"size missing", manifestWith("{\"path\": \"a\", \"sha256\": \"" + shaA + "\"}"), "\"a\": \"size\""},
        {"size negative", manifestWith(entry("\"a\"", "-1")), "\"a\": \"size\""},
        {"size fractional", manifestWith(entry("\"a\"", "2.5")), "\"a\": \"size\""},
        {"size as text", manifestWith(entry("\"a\"", "\"1\"")), "\"a\": \"size\""},
        {"size beyond 2^53", manifestWith(entry("\"a\"", "18014398509481984")), "\"a\": \"size\""},
        {"sha256 missing", manifestWith("{\"path\": \"a\", \"size\": 1}"), "\"a\": \"sha256\""},
        {"sha256 short", manifestWith(entry("\"a\"", "1", QByteArray(63, 'a'))), "\"a\": \"sha256\""},
        {"sha256 long", manifestWith(entry("\"a\"", "1", QByteArray(65, 'a'))), "\"a\": \"sha256\""},
        {"sha256 not hex", manifestWith(entry("\"a\"", "1", QByteArray(63, 'a') + "g")), "\"a\": \"sha256\""},
        {"sha256 upper case", manifestWith(entry("\"a\"", "1", QByteArray(64, 'A'))), "\"a\": \"sha256\""},
        {"duplicate path", manifestWith(entry("\"a\"") + "," + entry("\"a\"")), "\"a\" is listed twice"},
        {"unsorted", manifestWith(entry("\"b\"") + "," + entry("\"a\"")), "not sorted"},
        // '/' sorts after '-' in UTF-8 bytes, so "a-b" comes before "a/b".
        {"unsorted around a slash", manifestWith(entry("\"a/b\"") + "," + entry("\"a-b\"")), "not sorted"},
        {"file and folder of one name", manifestWith(entry("\"a\"") + "," + entry("\"a-x\"") + "," + entry("\"a/b\"")),
         "as a file and as the folder"},
    };
    // Each case is run alone, and the error must contain the case's expected text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(Manifest::parse(c.json, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.reasonHolds))) << error.toStdString();
    }
}

TEST(ManifestTest, PathRules)
{
    struct Case {
        const char* name;
        QString path;
        bool acceptable;
    };
    // 4096 characters is accepted and 4097 refused. 2049 'é' is only 2049 characters but 4098
    // bytes in UTF-8, so it is refused too. Reserved names are refused only at the top level.
    const Case cases[] = {
        {"plain", QStringLiteral("playlist.json"), true},
        {"nested", QStringLiteral("assets/video/clip.mp4"), true},
        {"dot-file", QStringLiteral(".verify_ssl"), true},
        {"dots inside a name", QStringLiteral("a/..b/c..d/..."), true},
        {"non-ASCII", QStringLiteral("slides/Grüße.qml"), true},
        {"reserved name below the root", QStringLiteral("sub/.content_version"), true},
        {"longest", QString(4096, QLatin1Char('x')), true},
        {"empty", QString(), false},
        {"parent", QStringLiteral("../x"), false},
        {"parent inside", QStringLiteral("a/../../x"), false},
        {"parent at the end", QStringLiteral("a/.."), false},
        {"absolute", QStringLiteral("/abs"), false},
        {"empty segment", QStringLiteral("a//b"), false},
        {"trailing slash", QStringLiteral("a/"), false},
        {"dot segment", QStringLiteral("a/./b"), false},
        {"lone dot", QStringLiteral("."), false},
        {"NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false},
        {"newline", QStringLiteral("a\nb"), false},
        {"tab", QStringLiteral("a\tb"), false},
        {"DEL", QStringLiteral("a\x7f"), false},
        {"reserved name", QStringLiteral(".content_version"), false},
        {"the kept manifest's reserved name", QStringLiteral(".manifest.json"), false},
        {"too long", QString(4097, QLatin1Char('x')), false},
        {"too long in UTF-8", QString(2049, QChar(0xe9)), false},
        {"lone surrogate", QString(QChar(0xd800)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString reason;
        EXPECT_EQ(Manifest::acceptablePath(c.path, &reason), c.acceptable) << reason.toStdString();
        // The reason must be empty exactly when the path is accepted.
        EXPECT_EQ(reason.isEmpty(), c.acceptable);
        // A path refused on its own is refused in a manifest, with the path's index.
        if (!c.acceptable && !c.path.isEmpty() && !c.path.contains(QChar(0xd800))) {
            QString error;
            const QByteArray path = jsonString(c.path);
            EXPECT_FALSE(Manifest::parse(manifestWith(entry(path)), &error));
            // A bad path must be reported with its entry's index, here "files[0]".
            EXPECT_TRUE(error.startsWith(QLatin1String("files[0]"))) << error.toStdString();
        }
    }
}

TEST(ManifestTest, RefusesHugeInputUnparsed)
{
    QByteArray huge = manifestWith(entry("\"a\""));
    // Padding with kMaxBytes spaces keeps the text valid JSON but pushes it past the limit, so the
    // refusal must come from size alone.
    huge.append(QByteArray(Manifest::kMaxBytes, ' '));
    QString error;
    EXPECT_FALSE(Manifest::parse(huge, &error));
    EXPECT_TRUE(error.contains(QLatin1String("larger than"))) << error.toStdString();
}

} // namespace
