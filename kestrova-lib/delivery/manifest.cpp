/*
 * Writes a manifest in its one canonical text form and reads one back from untrusted JSON,
 * checking every field. toJson builds the bytes by hand with a fixed key order and layout, and
 * these bytes are what gets signed. parse checks the format, version, creation time and each
 * file's path, size and digest. It requires paths strictly increasing in UTF-8 byte order, then
 * refuses a path that is also the folder of another. acceptablePath is also what the publisher's
 * folder walk applies to each file it finds.
 */
#include "delivery/manifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <cmath>

namespace {

// JSON numbers are doubles: integers above 2^53 cannot be told apart.
constexpr double kMaxExactInteger = 9007199254740992.0;

// Whole seconds only, so publish drops the milliseconds from its creation time to keep the value
// and its text equal.
QString createdText(const QDateTime& created)
{
    return created.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QByteArray jsonString(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += QByteArray("\\u00") + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            out += c;
        }
    }
    return out + '"';
}

// A whole number in [minimum, 2^53], or nullopt.
std::optional<qint64> integerField(const QJsonValue& value, qint64 minimum)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The floor test refuses fractions such as 1.5. With minimum 1, a version of 0 or -3 is
    // refused, and so is any value above 2^53.
    if (std::floor(number) != number || number < double(minimum) || number > kMaxExactInteger)
        return std::nullopt;
    return qint64(number);
}

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

// The layout is fixed: the header keys on one line, each file object on its own line joined by
// ",\n", then "\n]}\n"; an empty list closes as "[]}\n". The digest is inserted without escaping.
QByteArray Manifest::toJson() const
{
    QByteArray out = "{\"format\": " + QByteArray::number(kFormat) + ", \"version\": " + QByteArray::number(version) +
                     ", \"created\": " + jsonString(createdText(created)) + ", \"files\": [";
    for (size_t i = 0; i < files.size(); ++i) {
        const ManifestFile& file = files[i];
        out += i ? ",\n" : "\n";
        out += "{\"path\": " + jsonString(file.path) + ", \"size\": " + QByteArray::number(file.size) +
               ", \"sha256\": \"" + file.sha256 + "\"}";
    }
    out += files.empty() ? "]}\n" : "\n]}\n";
    return out;
}

// Exactly 64 characters from 0-9 and a-f; upper-case hex is refused, so a digest has only one
// spelling.
bool Manifest::isSha256Hex(const QByteArray& sha256)
{
    if (sha256.size() != 64)
        return false;
    for (const char c : sha256) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool Manifest::acceptablePath(const QString& path, QString* reason)
{
    if (path.isEmpty())
        return fail(reason, QStringLiteral("the path is empty"));
    const QByteArray bytes = path.toUtf8();
    if (bytes.size() > kMaxPathBytes)
        return fail(reason, QStringLiteral("the path is longer than %1 bytes").arg(kMaxPathBytes));
    // A string that does not come back unchanged from the UTF-8 round trip is refused, and so is
    // one holding U+FFFD, the mark a decoder leaves in place of invalid bytes.
    if (QString::fromUtf8(bytes) != path || path.contains(QChar::ReplacementCharacter))
        return fail(reason, QStringLiteral("the path is not valid UTF-8"));
    // Only single-byte controls are tested; the bytes of multi-byte characters are all 0x80 or
    // above and pass.
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return fail(reason, QStringLiteral("the path holds a control character"));
    }
    if (path.startsWith(QLatin1Char('/')))
        return fail(reason, QStringLiteral("the path is absolute"));
    // Splitting on "/" turns "a//b" and "a/" into an empty segment, and "./a" into a "." segment.
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty())
            return fail(reason, QStringLiteral("the path has an empty segment"));
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return fail(reason, QStringLiteral("the path has a \"%1\" segment").arg(segment));
    }
    // The whole path is compared, so the reserved names are refused only at the top level;
    // "sub/.manifest.json" is accepted.
    if (path == versionFileName() || path == keptManifestFileName())
        return fail(reason, QStringLiteral("%1 is a reserved name").arg(path));
    return true;
}

std::optional<Manifest> Manifest::parse(const QByteArray& json, QString* error)
{
    const auto refuse = [error](const QString& reason) -> std::optional<Manifest> {
        fail(error, reason);
        return std::nullopt;
    };
    // The size is checked before parsing, so a document above 64 MiB is never parsed.
    if (json.size() > kMaxBytes)
        return refuse(QStringLiteral("the manifest is larger than %1 bytes").arg(kMaxBytes));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("not JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset));
    if (!document.isObject())
        return refuse(QStringLiteral("not a JSON object"));
    const QJsonObject root = document.object();

    const QJsonValue format = root.value(QStringLiteral("format"));
    // Compared as a double, so 1.0 is accepted as format 1.
    if (!format.isDouble() || format.toDouble() != kFormat)
        return refuse(QStringLiteral("\"format\" is not %1").arg(kFormat));

    Manifest manifest;
    const std::optional<qint64> version = integerField(root.value(QStringLiteral("version")), 1);
    if (!version)
        return refuse(QStringLiteral("\"version\" is not an integer of at least 1"));
    manifest.version = *version;

    const QJsonValue created = root.value(QStringLiteral("created"));
    // A non-string gives an empty string and an invalid time, but isString is still tested. toUTC
    // turns an offset such as +02:00 into the UTC instant.
    manifest.created = QDateTime::fromString(created.toString(), Qt::ISODate).toUTC();
    if (!created.isString() || !manifest.created.isValid())
        return refuse(QStringLiteral("\"created\" is not an ISO 8601 time"));

    const QJsonValue files = root.value(QStringLiteral("files"));
    if (!files.isArray())
        return refuse(QStringLiteral("\"files\" is not an array"));
    const QJsonArray list = files.toArray();
    manifest.files.reserve(size_t(list.size()));
    QByteArray previous;
    for (int i = 0; i < list.size(); ++i) {
        // toObject of a non-object gives an empty object, so an entry that is not an object is
        // reported as having no string "path".
        const QJsonObject entry = list.at(i).toObject();
        const QJsonValue pathValue = entry.value(QStringLiteral("path"));
        if (!pathValue.isString())
            return refuse(QStringLiteral("files[%1]: \"path\" is not a string").arg(i));
        ManifestFile file;
        file.path = pathValue.toString();
        QString reason;
        if (!acceptablePath(file.path, &reason))
            return refuse(QStringLiteral("files[%1] \"%2\": %3").arg(i).arg(file.path, reason));
        const std::optional<qint64> size = integerField(entry.value(QStringLiteral("size")), 0);
        if (!size)
            return refuse(QStringLiteral("\"%1\": \"size\" is not an integer of at least 0").arg(file.path));
        file.size = *size;
        const QJsonValue sha256 = entry.value(QStringLiteral("sha256"));
        // toLatin1 of a non-string is empty, which isSha256Hex also refuses.
        file.sha256 = sha256.toString().toLatin1();
        if (!sha256.isString() || !isSha256Hex(file.sha256))
            return refuse(QStringLiteral("\"%1\": \"sha256\" is not 64 lower-case hex characters").arg(file.path));
        const QByteArray key = file.path.toUtf8();
        // Each path's bytes must be strictly greater than the previous ones: equal means listed
        // twice, smaller means out of order. Upper-case "B" (0x42) must come before "a" (0x61),
        // and "a/c" before "b".
        if (i > 0 && key == previous)
            return refuse(QStringLiteral("\"%1\" is listed twice").arg(file.path));
        if (i > 0 && key < previous)
            return refuse(QStringLiteral("\"%1\" is listed after \"%2\": files are not sorted by path")
                              .arg(file.path, QString::fromUtf8(previous)));
        previous = key;
        manifest.files.push_back(std::move(file));
    }
    // A file and a folder of the same name cannot both be made on disk.
    QSet<QString> paths;
    // Every path goes into a set so each folder prefix can be looked up.
    for (const ManifestFile& file : manifest.files)
        paths.insert(file.path);
    for (const ManifestFile& file : manifest.files) {
        // Every prefix ending before a "/" is looked up: "a/b/c" tests "a" and then "a/b". A path
        // never starts with "/", so a slash at index 0 cannot occur.
        for (int slash = file.path.indexOf(QLatin1Char('/')); slash > 0;
             slash = file.path.indexOf(QLatin1Char('/'), slash + 1)) {
            if (paths.contains(file.path.left(slash)))
                return refuse(QStringLiteral("\"%1\" is listed as a file and as the folder of \"%2\"")
                                  .arg(file.path.left(slash), file.path));
        }
    }
    return manifest;
}

qint64 Manifest::totalBytes() const
{
    qint64 total = 0;
    for (const ManifestFile& file : files)
        total += file.size;
    return total;
}
