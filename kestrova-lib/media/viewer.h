// The viewer's face towards QML (published as "Viewer"): screen rotation, audio route,
// asset paths, picture decode sizes, the keep-alive and the way out. It owns no thread:
// the keep-alive only goes out as `keepAlive`, for whoever watches the viewer.
#pragma once

#include "media/audiooutput.h"
#include "media/rotationwatcher.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

class Viewer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int rotation READ rotation NOTIFY rotationChanged)
public:
    explicit Viewer(const QString& contentPath, QObject* parent = nullptr);

    // Screen rotation in degrees: 0, 90, 180 or 270.
    int rotation() const;

    // The route from ".audio_output" in the content folder, read on every call; while the
    // file has nothing to say, the last route stays.
    Q_INVOKABLE int audioOutput();
    // Ends the process right away; nothing is torn down.
    Q_INVOKABLE void exit(int exitCode);
    // A slide's asset path as a file URL, relative paths taken from the slides folder of
    // the folder the playing playlist was read from (see setPlayingFolder).
    Q_INVOKABLE QUrl resolvePathToAsset(QString relativeAssetPath);
    // Where the playlist on screen was read from: the content path's link resolved when it
    // was read. Until a source is given, the content path itself. A sync that switches the
    // link under a build being prepared must not give the old version's slide the new
    // version's files.
    void setPlayingFolder(std::function<QString()> source) { m_playingFolder = std::move(source); }
    // The size to decode a picture file at when it is shown in a box of that size: the
    // largest with its aspect that fits, never larger than the picture itself unless it
    // is a vector picture. Invalid when the file gives no size.
    Q_INVOKABLE QSize pictureDecodeSize(const QUrl& file, const QSize& box) const;
    // Why the picture file (an animation's when `animated`) is not to be decoded at all,
    // from its header: too large for the device's memory. Empty when it may be.
    Q_INVOKABLE QString pictureRefusal(const QUrl& file, bool animated) const;
    // The main window's keep-alive timer, on the GUI thread.
    Q_INVOKABLE void notify();

signals:
    void rotationChanged();
    // Emitted by every `notify`, on the GUI thread.
    void keepAlive();

private:
    void updateRotation();

    RotationWatcher* m_rotationWatcher;
    int m_rotationAngle;
    AudioOutput m_audioOutput = AudioOutputs::HDMI;
    QString m_contentPath;
    std::function<QString()> m_playingFolder;
};
