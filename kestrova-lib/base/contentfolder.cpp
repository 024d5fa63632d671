/*
 * Builds paths under the folder and reads its one-value settings and version file through
 * safefile, so an oversized or non-regular file gives a null text and a WARNING at most once an
 * hour.
 */
#include "base/contentfolder.h"

#include "base/hourlywarning.h"
#include "base/logging.h"
#include "base/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

#include <sys/stat.h>

QString ContentFolder::filePath(const QString& name) const
{
    return QDir(m_path).filePath(name);
}

std::optional<QByteArray> ContentFolder::readFile(const QString& path, qint64 maxBytes, QString* error)
{
    std::optional<QByteArray> data = safefile::readRegular(path, maxBytes, error);
    struct stat info {};
    // The file is looked up with lstat, so a link is not followed; when nothing is at the path,
    // the error is cleared so callers tell a missing file from a refused one.
    if (!data && ::lstat(QFile::encodeName(path).constData(), &info) != 0 && errno == ENOENT)
        error->clear();
    return data;
}

QString ContentFolder::readSettingFile(const QString& path)
{
    QString error;
    const std::optional<QByteArray> data = readFile(path, kMaxSettingBytes, &error);
    if (!data) {
        if (!error.isEmpty() && HourlyWarning::due(QStringLiteral("setting file ") + path))
            LOG(WARNING) << "Setting file " << path << " is not read (" << error << "); it counts as missing";
        return QString();
    }
    // A present file gives a text that is not null, blank or not.
    const QString text = QString::fromUtf8(*data).trimmed();
    // A present but empty file must not come back null, which callers would take for a missing
    // file.
    return text.isNull() ? QStringLiteral("") : text;
}

QString ContentVersion::describe() const
{
    if (isEmpty())
        return QStringLiteral("none");
    // The hash is cut to its first 16 characters.
    return QStringLiteral("%1 (%2)").arg(version, hash.left(16));
}

QString ContentFolder::resolved() const
{
    const QString canonical = QFileInfo(m_path).canonicalFilePath();
    // canonicalFilePath is empty while the path leads nowhere.
    return canonical.isEmpty() ? m_path : canonical;
}

ContentVersion ContentFolder::contentVersion() const
{
    const QString text = readSetting(contentVersionFileName());
    // Missing or refused gives the empty version, with no warning of its own here.
    if (text.isNull())
        return {};
    // Example: "7 3f2a9c0e" matches with version "7" and hash "3f2a9c0e"; the text is already
    // trimmed, so only inner whitespace separates the two words.
    static const QRegularExpression form(QStringLiteral("^([A-Za-z0-9._-]{1,128})\\s+([A-Za-z0-9._-]{1,128})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        if (HourlyWarning::due(QStringLiteral("content version ") + m_path))
            LOG(WARNING) << "Content version file " << filePath(contentVersionFileName())
                         << " does not hold \"VERSION HASH\"; the content counts as having no version";
        return {};
    }
    return {match.captured(1), match.captured(2)};
}
