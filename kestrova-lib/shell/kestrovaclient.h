// The one object that owns the running system: builds the long-lived objects in a fixed
// order, publishes them to QML, loads the main window and arms the periodic checks.
#pragma once

#include "base/logging.h"
#include "shell/kestrovaconfig.h"
#include "playback/playbackcontrol.h"
#include "playlist/playlist.h"
#include "playback/proofofplaylog.h"
#include "playback/timeline.h"
#include "media/viewer.h"
#include "shell/watchdogthread.h"

#include <QObject>
#include <QQmlApplicationEngine>
#include <QDateTime>
#include <QSize>
#include <QVariantMap>

#include <atomic>
#include <memory>

class DBusAPI;
class EdgeServer;
class MetricsFile;
class NotificationControl;
class QQuickWindow;
class ScreenshotProvider;
class SlideNetworkAccessFactory;
class SurfaceFactory;
class WebSurfaceLogger;

class KestrovaClient : public QObject {
    Q_OBJECT
public:
    explicit KestrovaClient(const KestrovaConfig& config, QObject* parent = nullptr);
    ~KestrovaClient() override;

    QQmlApplicationEngine* engine() { return &m_engine; }
    Playlist* playlist() { return &m_playlist; }
    Viewer* viewer() { return &m_viewer; }
    Timeline* timeline() { return &m_timeline; }
    PlaybackControl* playbackControl() { return &m_playbackControl; }
    NotificationControl* notificationControl() const { return m_notificationControl; }
    DBusAPI* dBusAPI() const { return m_dBusAPI; }
    QQuickWindow* appWindow() const { return m_appWindow; }
    EdgeServer* server() const { return m_edgeServer; }

    // The daily restart is due once the viewer has run for more than 24 hours and the
    // local time is between 04:00 and 05:59.
    static bool isDailyRestartDue(qint64 timelineMs, int localHour);
    // Whole seconds of system uptime from a /proc/uptime style file; -1 (with an ERROR
    // line) when it cannot be read or parsed.
    static qint64 readUptime(const QString& path = QStringLiteral("/proc/uptime"));

    // What the status call answers: the build on screen and since when, the playlist, the
    // last WARNING or ERROR line and every counter and gauge of the metrics.
    QVariantMap status();

private:
    // On a window without a stencil buffer: names the build's clipping items that are
    // turned by other than quarter turns, whose clip is not applied.
    void warnAboutTurnedClips(QObject* build);
    void loadApp();
    void registerOnSystemBus();
    void checkDailyRestart();
    void startResolutionCheckAfterBoot();
    void compareResolution(const QSize& reported);
    void quitAfterPlayedBuilds(int count);
    // keepQueries: web sources keep their query and fragment in the file.
    void startProofOfPlay(const QString& path, int keep, bool keepQueries);
    void startMetricsFile(const QString& path);
    // Proof of play in the journal: one entry with fields of its own per played build.
    void journalPlayedBuilds();
    // Brings the figures that are read rather than counted up to date.
    void sampleMetrics();

    // The engine's network access; it has to outlive the engine, so it is declared first.
    std::unique_ptr<SlideNetworkAccessFactory> m_networkAccess;
    QQmlApplicationEngine m_engine;
    Playlist m_playlist;
    ScreenshotProvider* m_screenshotProvider; // owned by the engine once registered
    Viewer m_viewer;
    WatchdogThread m_watchdogs;
    SurfaceFactory* m_surfaceFactory;
    DBusAPI* m_dBusAPI = nullptr; // created once the window exists
    Timeline m_timeline;
    NotificationControl* m_notificationControl;
    QQuickWindow* m_appWindow = nullptr;
    std::atomic<qint64> m_renderedFrames{0};
    qint64 m_frameCountStart = 0;
    QSize m_windowSize;
    PlaybackControl m_playbackControl;
    std::unique_ptr<ProofOfPlayLog> m_proofOfPlay;
    WebSurfaceLogger* m_webSurfaceLogger;
    int m_playedBuilds = 0;
    EdgeServer* m_edgeServer = nullptr;
    MetricsFile* m_metricsFile = nullptr;
    QString m_playlistFile;
    // Wall-clock time the build on screen came on screen.
    QDateTime m_onScreenSince;
};
