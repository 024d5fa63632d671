// The presentation's folder, as given on the command line, and the names of what it
// holds: the playlist, one document per slide, the slides' assets, the edge apps' files
// and the one-value settings at its root.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class ContentFolder {
public:
    // Names relative to the folder, as reports show them.
    static QString playlistFileName() { return QStringLiteral("playlist.json"); }
    static QString slideDocumentName(const QString& slideName)
    {
        return QStringLiteral("slides/%1.qml").arg(slideName);
    }
    static QString assetsFolderName() { return QStringLiteral("assets"); }

    explicit ContentFolder(const QString& path) : m_path(path) {}

    const QString& path() const { return m_path; }
    QString playlistFile() const { return filePath(playlistFileName()); }
    QString slideDocument(const QString& slideName) const { return filePath(slideDocumentName(slideName)); }
    // Relative asset paths of slides are taken from here.
    QString slidesFolder() const { return filePath(QStringLiteral("slides")); }
    // Edge apps' files, under their stored names.
    QString assetsFolder() const { return filePath(assetsFolderName()); }
    QString rotationFile() const { return filePath(QStringLiteral(".rotation")); }

    // The one-value settings: the file's trimmed content, or a null text when it is missing
    // or refused. Callers decide what a missing setting means; a refused one (not a regular
    // file, a link, larger than kMaxSettingBytes) is told in a WARNING at most once an hour.
    QString audioOutputFile() const { return filePath(QStringLiteral(".audio_output")); }
    QString audioOutputSetting() const { return readSetting(QStringLiteral(".audio_output")); }
    QString verifySslSetting() const { return readSetting(QStringLiteral(".verify_ssl")); }
    QString readSetting(const QString& fileName) const { return readSettingFile(filePath(fileName)); }
    static QString readSettingFile(const QString& path);

    // The most a one-value setting and the playlist file may hold.
    static constexpr qint64 kMaxSettingBytes = 4096;
    static constexpr qint64 kMaxPlaylistBytes = 64 * 1024 * 1024;

    // Reads a file of the folder whole, if it is a regular file of at most maxBytes: a link
    // at its name is not followed, and a FIFO or device is refused without blocking.
    // nullopt when it is missing (`error` empty) or refused (the reason in `error`).
    static std::optional<QByteArray> readFile(const QString& path, qint64 maxBytes, QString* error);

private:
    QString filePath(const QString& name) const;

    QString m_path;
};
