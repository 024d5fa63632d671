// The presentation's folder, as given on the command line, and the names of what it
// holds: the playlist, one document per slide, the slides' assets, the edge apps' files
// and the one-value settings at its root.
#pragma once

#include <QString>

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

    // The one-value settings: the file's trimmed content, or a null text when it cannot be
    // opened. Callers decide what a missing setting means, so nothing is logged here.
    QString audioOutputFile() const { return filePath(QStringLiteral(".audio_output")); }
    QString audioOutputSetting() const { return readSetting(QStringLiteral(".audio_output")); }
    QString verifySslSetting() const { return readSetting(QStringLiteral(".verify_ssl")); }
    QString readSetting(const QString& fileName) const;

private:
    QString filePath(const QString& name) const;

    QString m_path;
};
