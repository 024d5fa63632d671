#include "viewer.h"

#include "configfile.h"
#include "logging.h"
#include "picturesize.h"
#include "threadplacement.h"

#include <QDir>
#include <QMetaObject>
#include <QQuickWindow>

#include <glog/logging.h>

#include <cstdlib>

#include <unistd.h>

Viewer::Viewer(const QString& contentPath, WatchdogNotifier notifier, QObject* parent)
    : QObject(parent)
    , rotationWatcher(new RotationWatcher(contentPath + QStringLiteral("/.rotation"), this))
    , rotationAngle(rotationWatcher->readRotationAngle())
    , audioOutputValue(HDMI)
    , contentPath(contentPath)
    , notifier(notifier)
    , webEngineWatchdog(nullptr)
    , renderWatchdog(nullptr)
    , affinityKeeper(nullptr)
{
    connect(rotationWatcher, &RotationWatcher::rotationChanged, this, &Viewer::updateRotation);
    rotationWatcher->watch();

    this->notifier.notify();

    // The watchdog must keep running when the GUI thread hangs, so it gets a thread of
    // its own. It is deleted on that thread once the thread's loop has ended.
    webEngineWatchdog = new WebEngineWatchdog(nullptr);
    webEngineWatchdog->moveToThread(&watchdogThread);
    connect(&watchdogThread, &QThread::started, webEngineWatchdog, &WebEngineWatchdog::start,
            Qt::QueuedConnection);
    connect(&watchdogThread, &QThread::finished, webEngineWatchdog, &QObject::deleteLater);

    renderWatchdog = new RenderWatchdog();
    renderWatchdog->moveToThread(&watchdogThread);
    connect(&watchdogThread, &QThread::started, renderWatchdog, &RenderWatchdog::start, Qt::QueuedConnection);
    connect(&watchdogThread, &QThread::finished, renderWatchdog, &QObject::deleteLater);
    if (!this->notifier.isEnabled()) {
        // Without the service watchdog nobody would notice the withheld keep-alives: restart
        // the way the other self-restarts do. The GUI thread may be stuck waiting for the
        // render thread, so nothing is torn down.
        connect(renderWatchdog, &RenderWatchdog::stalled, renderWatchdog, [] {
            flushLogsBeforeExit();
            _exit(255);
        }, Qt::DirectConnection);
    }

    // Made here, before the GUI thread is pinned, so it knows the CPUs to give back.
    affinityKeeper = new AffinityKeeper(kGuiCpuMask);
    affinityKeeper->moveToThread(&watchdogThread);
    connect(&watchdogThread, &QThread::started, affinityKeeper, &AffinityKeeper::start, Qt::QueuedConnection);
    connect(&watchdogThread, &QThread::finished, affinityKeeper, &QObject::deleteLater);
    watchdogThread.start();
}

Viewer::~Viewer()
{
    watchdogThread.quit();
    watchdogThread.wait();
}

int Viewer::rotation() const
{
    return rotationAngle;
}

void Viewer::updateRotation()
{
    const int angle = rotationWatcher->readRotationAngle();
    if (angle == rotationAngle)
        return;
    rotationAngle = angle;
    emit rotationChanged();
}

int Viewer::audioOutput()
{
    const QString text = readConfigFileContent(contentPath, QStringLiteral(".audio_output"));
    if (text.isEmpty()) {
        LOG(WARNING) << "Unable to get audio output from the config file";
        LOG(WARNING) << "Audio output will use the current value: " << audioOutputValue;
        return audioOutputValue;
    }
    audioOutputValue = text == QLatin1String("hdmi") ? HDMI : Analog;
    VLOG(1) << "Audio output value set from the config file: " << audioOutputValue;
    return audioOutputValue;
}

void Viewer::exit(int exitCode)
{
    ::exit(exitCode);
}

QUrl Viewer::resolvePathToAsset(QString relativeAssetPath)
{
    return QUrl::fromLocalFile(
        QDir(contentPath + QStringLiteral("/slides")).absoluteFilePath(relativeAssetPath));
}

QSize Viewer::pictureDecodeSize(const QUrl& file, const QSize& box) const
{
    return ::pictureDecodeSize(file, box);
}

void Viewer::watchWindow(QQuickWindow* watched)
{
    window = watched;
    renderWatchdog->startWatching(RenderWatchdog::monotonicMs());
    // Emitted on the GUI thread before it hands a frame to the render thread, and waits
    // for it when that thread hangs: no keep-alive would get to ask for a frame then.
    connect(window, &QQuickWindow::afterAnimating, renderWatchdog,
            [watchdog = renderWatchdog] { watchdog->frameRequested(RenderWatchdog::monotonicMs()); },
            Qt::DirectConnection);
    // Runs on the render thread.
    connect(window, &QQuickWindow::frameSwapped, renderWatchdog,
            [watchdog = renderWatchdog] { watchdog->frameRendered(RenderWatchdog::monotonicMs()); },
            Qt::DirectConnection);
}

void Viewer::notify()
{
    if (window) {
        const qint64 now = RenderWatchdog::monotonicMs();
        if (!window->isExposed())
            renderWatchdog->frameRendered(now); // nothing is shown, so nothing can freeze
        else if (renderWatchdog->frameWanted(now))
            window->scheduleRenderJob(renderWatchdog->answerJob(), QQuickWindow::NoStage);
    }
    if (!renderWatchdog->isStalled())
        notifier.notify();
    if (!QMetaObject::invokeMethod(webEngineWatchdog, "notify", Qt::QueuedConnection))
        LOG(WARNING) << "Unable to invoke notify on the WebEngineWatchdog";
}
