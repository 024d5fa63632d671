#include "shell/kestrovaclient.h"

#include "base/contentfolder.h"
#include "base/journalwriter.h"
#include "base/procstat.h"
#include "base/viewermetrics.h"
#include "device/busregistration.h"
#include "device/dbusapi.h"
#include "edge-apps/edgeserver.h"
#include "base/hourlywarning.h"
#include "base/logging.h"
#include "device/notificationcontrol.h"
#include "media/framepacer.h"
#include "media/glrendererinfo.h"
#include "playback/build.h"
#include "media/player.h"
#include "shell/metricsfile.h"
#include "shell/resolutionchecker.h"
#include "shell/slidenetworkaccess.h"
#include "shell/slidescope.h"
#include "shell/stopsignalhandler.h"
#include "playback/screenshotprovider.h"
#include "media/surfacefactory.h"
#include "base/threadplacement.h"
#include "media/toplevelwindow.h"
#include "media/turnedclips.h"
#include "vieweradaptor.h"
#include "web/websettings.h"
#include "web/websurfacelogger.h"
#include "network/wificontrol.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>
#include <QtQml>

#include <chrono>
#include <cstdlib>

#include <pthread.h>
#include <unistd.h>

namespace {
constexpr int kDailyRestartCheckInterval = 1800000; // 30 minutes
constexpr qint64 kDailyRestartMinimumRun = 86400000; // 24 hours
constexpr qint64 kResolutionCheckMaxUptime = 180;    // seconds after boot
constexpr int kResolutionCheckDelay = 30000;
// How long a stop waits for the proof-of-play file to take its last lines.
constexpr std::chrono::seconds kProofOfPlayStopPatience{5};
} // namespace

KestrovaClient::KestrovaClient(const KestrovaConfig& config, QObject* parent)
    : QObject(parent)
    , m_playlist(config.content, m_engine, Decrypter(config.decryptionKey.value_or(QString())))
    , m_screenshotProvider(new ScreenshotProvider)
    , m_viewer(config.content)
    , m_watchdogs(WatchdogNotifier(config.watchdog.value_or(false)))
    , m_surfaceFactory(new SurfaceFactory(m_engine, this))
    , m_timeline(nullptr)
    , m_notificationControl(new NotificationControl(this))
    , m_windowSize(config.windowSize.value_or(QSize(-1, -1)))
    , m_playbackControl(m_engine, m_playlist, m_timeline, *m_screenshotProvider, nullptr)
    , m_webSurfaceLogger(new WebSurfaceLogger(
          config.logToSystemJournal.value_or(false) ? SystemJournal : ProgramLog, this))
{
    google::AddLogSink(&LastProblemSink::instance());
    m_playlistFile = ContentFolder(config.content).playlistFile();
    m_viewer.setPlayingFolder([this] { return m_playlist.playingFolder(); });
    viewermetrics::registerAll();
    connect(&m_playbackControl, &PlaybackControl::buildStarted, this,
            [this] { m_onScreenSince = QDateTime::currentDateTimeUtc(); });

    m_edgeServer = new EdgeServer(ContentFolder(config.content).assetsFolder(), this);
    m_edgeServer->updateMetadata(m_playlist.kestrovaMetadata());
    connect(&m_playlist, &Playlist::metadataChanged, m_edgeServer, &EdgeServer::updateMetadata);
    if (!m_edgeServer->start())
        LOG(ERROR) << "Edge server failed to start. Edge apps support is disabled.";

    // Slides run with the viewer's rights: what they read and fetch is held to the content
    // folder and away from the edge apps' server by the engine's network access, which
    // serves file reads from inside the folder and refuses every file write. Qt 5.15's
    // XMLHttpRequest only warns about file URLs unless these are 1, and reads and writes all
    // the same: a warning that stops nothing, once per request, unbounded for a slide that
    // loops. The network access's own refusals are bounded.
    qputenv("QML_XHR_ALLOW_FILE_READ", "1");
    qputenv("QML_XHR_ALLOW_FILE_WRITE", "1");
    m_networkAccess = std::make_unique<SlideNetworkAccessFactory>(config.content, m_edgeServer->port());
    m_engine.setNetworkAccessManagerFactory(m_networkAccess.get());

    m_engine.addImageProvider(QStringLiteral("screenshot"), m_screenshotProvider);
    auto* webSettings = new WebSettings(config.content, m_playlist.kestrovaMetadata(), this);
    webSettings->setMetadata(m_playlist.kestrovaMetadata());
    connect(&m_playlist, &Playlist::metadataChanged, webSettings, &WebSettings::setMetadata);
    // The window's and the surfaces' objects; slides reach none of them (see SlideScope).
    auto* slideScope = new SlideScope(m_engine, *m_surfaceFactory, *webSettings, m_playlist, this);
    slideScope->setWindowProperty(QStringLiteral("webSurfaceLogger"), m_webSurfaceLogger);
    slideScope->setWindowProperty(QStringLiteral("notificationControl"), m_notificationControl);
    slideScope->setWindowProperty(QStringLiteral("timeline"), &m_timeline);
    // Touches no bus until the wizard asks for something.
    slideScope->setWindowProperty(QStringLiteral("wifiControl"), new WifiControl(this));
    slideScope->setWindowProperty(QStringLiteral("playbackControl"), &m_playbackControl);
    slideScope->setWindowProperty(QStringLiteral("edgeServer"), m_edgeServer);
    m_playlist.setSlideContext(slideScope->context());
    // Slides may read the rotation and the device's facts.
    m_engine.rootContext()->setContextProperty(QStringLiteral("Viewer"), &m_viewer);
    connect(&m_viewer, &Viewer::keepAlive, &m_watchdogs, &WatchdogThread::keepAlive);

    // "import Kestrova 1.0" resolves to the module file compiled in as Kestrova/qmldir.
    m_engine.addImportPath(QStringLiteral("qrc:///"));
    qmlRegisterUncreatableType<Timeline>("com.kestrova.timeline", 1, 0, "Timeline",
                                         QStringLiteral("Unable to instantiate timeline"));
    registerGstreamerQmlComponent();
    qmlRegisterType<Player>("com.kestrova.player", 1, 0, "Player");
    WifiControl::registerMetaTypes();

    const QSurfaceFormat windowFormat = GlRendererInfo::windowFormat();
    if (windowFormat != QSurfaceFormat::defaultFormat()) {
        if (config.stencilBuffer) {
            LOG(INFO) << "Software OpenGL (" << GlRendererInfo::renderer()
                      << "): the window keeps its depth and stencil buffers (--stencil-buffer)";
        } else {
            LOG(INFO) << "Software OpenGL (" << GlRendererInfo::renderer()
                      << "): the window has no depth or stencil buffer, so pictures and video shown at their own "
                         "size are copied; a clip under a turn other than a quarter turn is not applied";
            QSurfaceFormat::setDefaultFormat(windowFormat);
            connect(&m_playlist, &Playlist::nextPlayableBuildIsReady, this, &KestrovaClient::warnAboutTurnedClips);
        }
    }
    loadApp();

    auto* dailyRestart = new QTimer(this);
    dailyRestart->setInterval(kDailyRestartCheckInterval);
    connect(dailyRestart, &QTimer::timeout, this, &KestrovaClient::checkDailyRestart);
    dailyRestart->start();

    startResolutionCheckAfterBoot();

    if (config.proofOfPlay)
        startProofOfPlay(*config.proofOfPlay, config.proofOfPlayKeep.value_or(ProofOfPlayLog::kDefaultKeep),
                         config.proofOfPlayQueries);
    if (config.logToSystemJournal.value_or(false))
        journalPlayedBuilds();
    if (config.metricsFile)
        startMetricsFile(*config.metricsFile);
    if (config.stopAfter.value_or(0) > 0)
        quitAfterPlayedBuilds(*config.stopAfter);
    m_playbackControl.runStateMachine();
}

KestrovaClient::~KestrovaClient()
{
    if (m_proofOfPlay)
        setStopAction({});
    google::RemoveLogSink(&LastProblemSink::instance());
}

void KestrovaClient::startMetricsFile(const QString& path)
{
    LOG(INFO) << "Metrics go to " << path << " every " << MetricsFile::kIntervalMs / 1000 << " s";
    m_metricsFile = new MetricsFile(path, [this] { sampleMetrics(); }, this);
    m_metricsFile->start();
}

void KestrovaClient::journalPlayedBuilds()
{
    connect(&m_playbackControl, &PlaybackControl::buildPlayed, this, [this](const PlayedBuildInfo& info) {
        // A build with nothing to show has no proof of play (the file logs it as a warning).
        if (!info.hasAsset)
            return;
        JournalWriter::instance().postFields(
            {"CODE_FILE=" __FILE__, "CODE_LINE=" QT_STRINGIFY(__LINE__), __func__},
            ProofOfPlayLog::journalFields(info, m_timeline.timestamp(), QDateTime::currentMSecsSinceEpoch()));
    });
}

void KestrovaClient::sampleMetrics()
{
    const int self = int(::getpid());
    qint64 resident = 0;
    if (readResidentBytes(self, resident))
        viewermetrics::residentMemoryBytes().set(double(resident));
    const int fds = countOpenFds(self);
    if (fds >= 0)
        viewermetrics::openFileDescriptors().set(fds);
    viewermetrics::uptimeSeconds().set(double(m_timeline.timestamp()) / 1000.0);
    viewermetrics::playableNow().set(m_playlist.anySlideMayPlayNow() ? 1 : 0);
    viewermetrics::proofOfPlayLinesWaiting().set(m_proofOfPlay ? double(m_proofOfPlay->waiting()) : 0);
}

QVariantMap KestrovaClient::status()
{
    sampleMetrics();
    const auto iso = [](const QDateTime& time) {
        return time.isValid() ? time.toUTC().toString(Qt::ISODateWithMs) : QString();
    };
    QVariantMap answer;
    // The build on screen, as the metrics name it; none while the idle image shows.
    QVariantMap onScreen;
    for (const auto& label : viewermetrics::onScreen().labels())
        onScreen.insert(QString::fromLatin1(label.first), label.second);
    answer.insert(QStringLiteral("onScreen"), !onScreen.isEmpty());
    answer.insert(QStringLiteral("slide"), onScreen.value(QStringLiteral("slide"), QString()).toString());
    answer.insert(QStringLiteral("build"), onScreen.value(QStringLiteral("build"), -1).toInt());
    answer.insert(QStringLiteral("asset"), onScreen.value(QStringLiteral("asset"), QString()).toString());
    answer.insert(QStringLiteral("kind"), onScreen.value(QStringLiteral("kind"), QString()).toString());
    answer.insert(QStringLiteral("since"), onScreen.isEmpty() ? QString() : iso(m_onScreenSince));
    // The content version on screen, as the content sync delivered it; empty for content
    // that came by other means.
    QVariantMap content;
    for (const auto& label : viewermetrics::contentOnScreen().labels())
        content.insert(QString::fromLatin1(label.first), label.second);
    answer.insert(QStringLiteral("contentVersion"), content.value(QStringLiteral("version"), QString()).toString());
    answer.insert(QStringLiteral("contentHash"), content.value(QStringLiteral("hash"), QString()).toString());

    const QFileInfo playlistFile(m_playlistFile);
    answer.insert(QStringLiteral("playlistModified"), playlistFile.exists() ? iso(playlistFile.lastModified()) : QString());
    answer.insert(QStringLiteral("slides"), int(m_playlist.slides().size()));

    const LastProblemSink::Problem problem = LastProblemSink::instance().last();
    answer.insert(QStringLiteral("lastProblem"), problem.message);
    answer.insert(QStringLiteral("lastProblemSeverity"), problem.severity);
    answer.insert(QStringLiteral("lastProblemTime"),
                  problem.severity.isEmpty() ? QString() : iso(QDateTime::fromMSecsSinceEpoch(problem.wallMs, Qt::UTC)));

    QVariantMap figures;
    for (const auto& [series, value] : metrics::Registry::instance().values())
        figures.insert(QString::fromUtf8(series), value);
    answer.insert(QStringLiteral("metrics"), figures);
    return answer;
}

void KestrovaClient::startProofOfPlay(const QString& path, int keep, bool keepQueries)
{
    // A page's query may carry a token, which a file others read does not keep unless asked to.
    const auto forFile = [keepQueries](PlayedBuildInfo info) {
        if (!keepQueries)
            info.source = withUrlQueriesReplaced(info.source, QString());
        return info;
    };
    m_proofOfPlay = std::make_unique<ProofOfPlayLog>(path, ProofOfPlayLog::kDefaultMaxBytes, keep);
    LOG(INFO) << "Proof of play goes to " << path << ", keeping " << keep << " rotated files";
    m_proofOfPlay->setMetadata(m_playlist.kestrovaMetadata());
    connect(&m_playlist, &Playlist::metadataChanged, this,
            [this](const KestrovaMetadata& metadata) { m_proofOfPlay->setMetadata(metadata); });
    connect(&m_playbackControl, &PlaybackControl::buildStarted, this,
            [this, forFile](const PlayedBuildInfo& info) { m_proofOfPlay->started(forFile(info)); });
    connect(&m_playbackControl, &PlaybackControl::buildPlayed, this,
            [this, forFile](const PlayedBuildInfo& info) { m_proofOfPlay->record(forFile(info), m_timeline.timestamp()); });
    // A stop ends the build on screen: its line is written before the process ends.
    setStopAction([this] { m_proofOfPlay->stop(m_timeline.timestamp(), kProofOfPlayStopPatience); });
}

void KestrovaClient::quitAfterPlayedBuilds(int count)
{
    // --stop-after n: the nth build has been on screen for its time once it is reported.
    connect(&m_playbackControl, &PlaybackControl::buildPlayed, this, [this, count] {
        if (++m_playedBuilds == count) {
            LOG(INFO) << "Played " << count << " builds. Quitting.";
            QCoreApplication::quit();
        }
    });
}

void KestrovaClient::loadApp()
{
    setThreadCpuAffinity(pthread_self(), kGuiCpuMask, QStringLiteral("kestrova-client app"));
    setThreadRealtimePriority(pthread_self(), 49, QStringLiteral("kestrova-client app"));

    m_engine.load(QUrl(QStringLiteral("qrc:///qml/main.qml")));
    const auto roots = m_engine.rootObjects();
    m_appWindow = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    if (!m_appWindow) {
        // Nothing can be shown without the main window: end and let systemd start us again.
        LOG(ERROR) << "The main window failed to load. Exiting.";
        std::exit(EXIT_FAILURE);
    }
    // The window asks for full screen, so a window manager draws no frame and gives it the
    // whole output; an explicit size (development, tests) stays a normal window of that size.
    if (m_windowSize.width() > 0 && m_windowSize.height() > 0) {
        m_appWindow->showNormal();
        m_appWindow->resize(m_windowSize);
    }
    m_appWindow->setCursor(Qt::BlankCursor);
    if (GlRendererInfo::isSoftware()) {
        // Nothing waits for the display between frames there: unpaced, animations and
        // the Timers of slides would run at the speed of the CPU.
        const auto interval = FramePacer::paceWindow(m_appWindow);
        LOG(INFO) << "Software OpenGL (" << GlRendererInfo::renderer() << "): frames are paced to one every "
                  << QString::number(double(interval.count()) / 1e6, 'f', 1) << " ms, as the display does not pace them";
    }
    m_screenshotProvider->setWindow(m_appWindow);
    LOG(INFO) << "Player resolution: " << m_appWindow->geometry().width() << "x" << m_appWindow->geometry().height();
    TopLevelWindow::setWindow(m_appWindow);
    m_watchdogs.watchWindow(m_appWindow);

    m_notificationControl->setNotificationView(m_appWindow->findChild<QObject*>(QStringLiteral("notificationView")));
    m_dBusAPI = new DBusAPI(m_viewer, *m_appWindow, *m_notificationControl, m_timeline, this);
    m_dBusAPI->setRotation(m_viewer.rotation());
    connect(&m_viewer, &Viewer::rotationChanged, m_dBusAPI, [this] { m_dBusAPI->setRotation(m_viewer.rotation()); });
    m_dBusAPI->setStatusSource([this] { return status(); });
    new ViewerAdaptor(m_dBusAPI);
    registerOnSystemBus();

    m_renderedFrames = 0;
    if (VLOG_IS_ON(2)) {
        // Runs on the render thread; it touches only the counter, the start time and the log.
        connect(
            m_appWindow, &QQuickWindow::frameSwapped, this,
            [this] {
                const qint64 frames = ++m_renderedFrames;
                if ((frames - 1) % 60 == 0)
                    LOG(INFO) << "rendered " << frames << " frames in "
                              << QDateTime::currentMSecsSinceEpoch() - m_frameCountStart << "ms";
            },
            Qt::DirectConnection);
    }
    m_frameCountStart = QDateTime::currentMSecsSinceEpoch();
}

void KestrovaClient::registerOnSystemBus()
{
    auto* registration = new BusRegistration(m_dBusAPI, QStringLiteral("/com/kestrova/viewer"),
                                             QStringLiteral("com.kestrova.viewer"), m_dBusAPI);
    registration->start();
}

bool KestrovaClient::isDailyRestartDue(qint64 timelineMs, int localHour)
{
    return timelineMs > kDailyRestartMinimumRun && (localHour == 4 || localHour == 5);
}

void KestrovaClient::checkDailyRestart()
{
    const qint64 now = m_timeline.timestamp();
    VLOG(1) << "Checking daily restart condition" << now;
    if (isDailyRestartDue(now, QTime::currentTime().hour())) {
        VLOG(1) << "Viewer exiting for scheduled restart";
        std::exit(-1);
    }
}

qint64 KestrovaClient::readUptime(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        LOG(ERROR) << "Failed to open /proc/uptime";
        return -1;
    }
    const QString line = QString::fromLatin1(file.readLine());
    bool ok = false;
    const double seconds = line.split(QLatin1Char(' ')).first().toDouble(&ok);
    if (!ok) {
        LOG(ERROR) << "Failed to parse uptime from /proc/uptime";
        return -1;
    }
    return qint64(seconds);
}

void KestrovaClient::startResolutionCheckAfterBoot()
{
    const qint64 uptime = readUptime();
    if (uptime < 0 || uptime > kResolutionCheckMaxUptime) {
        LOG(INFO) << "Uptime is " << uptime << " seconds. Skipping resolution checker";
        return;
    }
    LOG(INFO) << "Uptime is " << uptime << " seconds. Starting resolution checker";
    auto* checker = new ResolutionChecker(this);
    connect(checker, &ResolutionChecker::screenResolutionReceived, this, &KestrovaClient::compareResolution);
    checker->startCheckingResolution(kResolutionCheckDelay);
}

void KestrovaClient::compareResolution(const QSize& reported)
{
    if (reported.width() < 0 || reported.height() < 0)
        LOG(WARNING) << "Tvservice did not report valid size";
    const QRect window = m_appWindow->geometry();
    if (reported.width() != window.width() || reported.height() != window.height()) {
        LOG(ERROR) << QStringLiteral("Resolution reported by tvservice: (%1, %2) does not match viewer resolution: "
                                     "(%3, %4). Restarting.")
                          .arg(reported.width())
                          .arg(reported.height())
                          .arg(window.width())
                          .arg(window.height());
        std::exit(-1);
    }
}

void KestrovaClient::warnAboutTurnedClips(QObject* build)
{
    const QStringList clips = turnedClips(build);
    if (clips.isEmpty())
        return;
    // Builds come round every cycle: a slide is told about once an hour.
    const QString slide = Build(build).slideName();
    if (!HourlyWarning::due(QStringLiteral("turned clips in slide ") + slide))
        return;
    LOG(WARNING) << "Slide \"" << slide << "\" clips items turned by other than quarter turns, which this window "
                 << "draws unclipped: software OpenGL without a stencil buffer (start with --stencil-buffer to keep "
                 << "one): " << clips.join(QStringLiteral(", "));
}
