// Turns changes of the content folder's playlist.json (rewritten, replaced, removed,
// created again) into one notification each. A content folder that does not exist yet
// (a sync may create it later) is looked for four times a second. The folder holding the
// content folder is watched too: a sync that switches versions by replacing a link (or
// renaming folders) changes which folder the content path leads to, not the file.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <utility>

class PlaylistWatcher : public QObject {
    Q_OBJECT
public:
    explicit PlaylistWatcher(QObject* parent = nullptr);

    // Watches the file, or its folder while the file does not exist, or looks for the
    // folder while that does not exist either.
    void watchFile(const QString& path);

signals:
    // The receiver reads the file again itself.
    void playlistFileChanged();

private slots:
    void fileChanged(const QString& path);
    void directoryChanged(const QString& path);
    void lookForFolder();

private:
    bool folderExists() const;
    // The device and inode the content path leads to now; {0, 0} when it leads nowhere.
    std::pair<quint64, quint64> target() const;
    void watchLinkFolder();

    QFileSystemWatcher m_watcher;
    QString m_path;
    QString m_linkFolder;
    std::pair<quint64, quint64> m_target;
    QTimer m_folderPoll;
};
