// The presentation's folder, as given on the command line, and the names of what it
// holds: the playlist, one document per slide, the slides' assets, the edge apps' files
// and the one-value settings at its root.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The version of the content a folder holds, as the content sync writes it into each
// version folder (".content_version": the manifest's version and the SHA-256 of its bytes,
// one line). A folder filled by other means has none: both texts are empty.
struct ContentVersion {
    QString version;
    QString hash;
    bool isEmpty() const { return version.isEmpty() && hash.isEmpty(); }
    bool operator==(const ContentVersion& other) const { return version == other.version && hash == other.hash; }
    bool operator!=(const ContentVersion& other) const { return !(*this == other); }
    // "7 (3f2a9c0e1b2d4f56…)", or "none" for a folder without a version.
    QString describe() const;
};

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
    static QString contentVersionFileName() { return QStringLiteral(".content_version"); }

    // The folder the path leads to now, links followed (a sync switches versions by
    // replacing a link); the path itself while it leads nowhere. Whatever is read for one
    // playlist is read from here, so a switch can never mix two versions.
    QString resolved() const;
    // The version the folder holds; a file that is not "VERSION HASH" (two words of
    // letters, digits, '.', '-', '_', at most 128 characters each) is a WARNING and gives none.
    ContentVersion contentVersion() const;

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
