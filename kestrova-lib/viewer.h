// The viewer's face towards QML (published as "Viewer"): screen rotation, audio route,
// asset paths, keep-alives and the way out.
#pragma once

#include "renderwatchdog.h"
#include "rotationwatcher.h"
#include "threadplacement.h"
#include "watchdognotifier.h"
#include "webenginewatchdog.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <QThread>
#include <QUrl>

class QQuickWindow;

class Viewer : public QObject {
    Q_OBJECT
    Q_PROPERTY(int rotation READ rotation NOTIFY rotationChanged)
public:
    enum AudioOutput { Analog = 0, HDMI = 1 };
    Q_ENUM(AudioOutput)

    Viewer(const QString& contentPath, WatchdogNotifier notifier, QObject* parent = nullptr);
    ~Viewer() override;

    // Screen rotation in degrees: 0, 90, 180 or 270.
    int rotation() const;

    // The route from ".audio_output" in the content folder, read on every call; while the
    // file has nothing to say, the last route stays.
    Q_INVOKABLE int audioOutput();
    // Ends the process right away; nothing is torn down.
    Q_INVOKABLE void exit(int exitCode);
    // A slide's asset path as a file URL, relative paths taken from the slides folder.
    Q_INVOKABLE QUrl resolvePathToAsset(QString relativeAssetPath);
    // The size to decode a picture file at when it is shown in a box of that size: the
    // largest with its aspect that fits, never larger than the picture itself unless it
    // is a vector picture. Invalid when the file gives no size.
    Q_INVOKABLE QSize pictureDecodeSize(const QUrl& file, const QSize& box) const;
    // Keep-alive from the GUI thread, to the service manager and the web engine watchdog.
    // The service manager hears nothing while the watched window renders no frames.
    Q_INVOKABLE void notify();

    // The window whose frames show that the screen is alive.
    void watchWindow(QQuickWindow* window);

signals:
    void rotationChanged();

private:
    void updateRotation();

    RotationWatcher* rotationWatcher;
    int rotationAngle;
    int audioOutputValue;
    QString contentPath;
    WatchdogNotifier notifier;
    WebEngineWatchdog* webEngineWatchdog;
    RenderWatchdog* renderWatchdog;
    AffinityKeeper* affinityKeeper;
    QQuickWindow* window = nullptr;
    QThread watchdogThread;
};
