#include "playlist/playlistwatcher.h"

#include "base/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

PlaylistWatcher::PlaylistWatcher(QObject* parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &PlaylistWatcher::fileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &PlaylistWatcher::directoryChanged);
    m_folderPoll.setInterval(250);
    connect(&m_folderPoll, &QTimer::timeout, this, &PlaylistWatcher::lookForFolder);
}

void PlaylistWatcher::watchFile(const QString& path)
{
    if (path.isEmpty()) {
        LOG(WARNING) << "void PlaylistWatcher::watchFile(const QString&)"
                     << " Path is empty";
        return;
    }
    m_path = path;
    watchLinkFolder();
    const QStringList files = m_watcher.files();
    if (files.contains(path, Qt::CaseSensitive))
        return;
    if (!files.isEmpty())
        m_watcher.removePaths(files);
    // A missing file cannot be watched; its folder tells us when it is created, and while
    // there is no folder either, the poll looks for it.
    const QString folder = QFileInfo(path).absolutePath();
    if (m_watcher.addPath(path) || m_watcher.directories().contains(folder) || m_watcher.addPath(folder))
        m_folderPoll.stop();
    else
        m_folderPoll.start();
}

void PlaylistWatcher::watchLinkFolder()
{
    const QString contentFolder = QFileInfo(m_path).absolutePath();
    m_linkFolder = QFileInfo(contentFolder).absolutePath();
    m_target = target();
    if (!m_watcher.directories().contains(m_linkFolder) && QFileInfo(m_linkFolder).isDir())
        m_watcher.addPath(m_linkFolder);
}

std::pair<quint64, quint64> PlaylistWatcher::target() const
{
    struct stat info {};
    if (::stat(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData(), &info) != 0)
        return {0, 0};
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

bool PlaylistWatcher::folderExists() const
{
    return QFileInfo(QFileInfo(m_path).absolutePath()).isDir();
}

void PlaylistWatcher::lookForFolder()
{
    if (!folderExists())
        return;
    m_folderPoll.stop();
    watchFile(m_path);
    // The file may have come with the folder, before the folder was watched.
    if (QFileInfo::exists(m_path))
        emit playlistFileChanged();
}

void PlaylistWatcher::fileChanged(const QString& path)
{
    VLOG(1) << "Playlist " << path << " changed!";
    emit playlistFileChanged();
    // A replaced or removed file has dropped out of the watcher by now: this takes up the
    // new file, or the folder while there is none.
    watchFile(path);
}

void PlaylistWatcher::directoryChanged(const QString& changed)
{
    if (changed == m_linkFolder && changed != QFileInfo(m_path).absolutePath()) {
        if (target() == m_target)
            return;
        LOG(INFO) << "Content folder " << QFileInfo(m_path).absolutePath() << " now leads to "
                  << QFileInfo(QFileInfo(m_path).absolutePath()).canonicalFilePath() << "; reading it again";
        // The file watched so far is the old folder's: watching starts afresh. Its own
        // change (gone with its folder) may not come through once it is no longer watched.
        const bool hadPlaylist = m_watcher.files().contains(m_path);
        if (!m_watcher.files().isEmpty())
            m_watcher.removePaths(m_watcher.files());
        if (!m_watcher.directories().isEmpty())
            m_watcher.removePaths(m_watcher.directories());
        watchFile(m_path);
        // A new folder without a playlist is nothing to read (its playlist's arrival is);
        // a playlist that went with the old folder is news.
        if (hadPlaylist || QFileInfo::exists(m_path))
            emit playlistFileChanged();
        return;
    }
    if (!QFileInfo::exists(m_path)) {
        // The folder itself may have gone: then it is looked for until it is back.
        if (!folderExists()) {
            if (!m_watcher.directories().isEmpty())
                m_watcher.removePaths(m_watcher.directories());
            watchFile(m_path);
        }
        return;
    }
    const QStringList directories = m_watcher.directories();
    if (!directories.isEmpty())
        m_watcher.removePaths(directories);
    watchFile(m_path);
    emit playlistFileChanged();
}
