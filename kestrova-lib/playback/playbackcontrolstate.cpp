#include "playback/playbackcontrolstate.h"

#include "base/logging.h"
#include "playback/playbackcontrol.h"
#include "playlist/playlist.h"
#include "playback/screenshotprovider.h"
#include "playback/timeline.h"

#include <QElapsedTimer>

#include <algorithm>
#include <functional>

namespace {
const char kLogPrefix[] = "[Playback] ";
constexpr int kNothingPlayableRetry = 1000;
constexpr int kLoadTimeout = 60000;
constexpr int kIdenticalBuildRetry = 500;
constexpr int kMinimumPlayWait = 100;
// The swap may start this much before its lead; a timer that fires a little late or early
// must not cost a whole re-armed wait.
constexpr qint64 kSwapSlackMs = 8;
// More than this is no swap's usual work but a hiccup that should not move the next ones.
constexpr qint64 kMaximumSwapLeadMs = 50;
constexpr int kRecheckInterval = 1000;
constexpr qint64 kFindNextBuildBeforeEnd = 5000;

void setUpSingleShot(QTimer& timer, QObject* context, const std::function<void()>& action)
{
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, context, action);
}
// What is known of a build as it comes on screen.
PlayedBuildInfo startedBuildInfo(const Build& build, int playCounter, qint64 startedAt)
{
    PlayedBuildInfo info;
    info.assetType = build.assetType();
    info.assetName = build.assetName();
    info.source = build.buildSource();
    info.slideName = build.slideName();
    info.buildIndex = build.indexInSlide();
    info.hasAsset = build.hasAsset();
    info.playCounter = playCounter;
    info.startedAt = startedAt;
    return info;
}
} // namespace

PlaybackControlState::PlaybackControlState(PlaybackControl& control, const QString& name)
    : QState()
    , control(control)
{
    setObjectName(name);
}

void PlaybackControlState::onEntry(QEvent* event)
{
    VLOG(2) << kLogPrefix << "Entered " << objectName() << " state.";
    QState::onEntry(event);
    entered();
}

void PlaybackControlState::onExit(QEvent* event)
{
    VLOG(2) << kLogPrefix << "Exited " << objectName() << " state.";
    QState::onExit(event);
}

bool PlaybackControlState::skipNextBuild(QTimer& retryTimer)
{
    LOG(INFO) << "Skipping build due to failure to load";
    control.inactiveSurface.deactivate();
    control.playlist.markBuildNotUsedAnymore(control.nextBuild.qmlObject());
    if (control.playlist.hasOneIdenticalBuild()) {
        control.idleImage.setVisible(true);
        retryTimer.start(kIdenticalBuildRetry);
        return false;
    }
    if (control.activeSurface.isEmpty())
        control.idleImage.setVisible(true);
    return true;
}

InitState::InitState(PlaybackControl& control)
    : PlaybackControlState(control, QStringLiteral("INIT"))
{
}

void InitState::entered()
{
    control.nextBuild = Build(nullptr, -1);
    emit enterFindNextBuildState();
}

FindNextBuildState::FindNextBuildState(PlaybackControl& control)
    : PlaybackControlState(control, QStringLiteral("FIND_NEXT_BUILD"))
{
    connect(&control.playlist, &Playlist::nextPlayableBuildIsReady, this, &FindNextBuildState::buildReceived);
    connect(&control.playlist, &Playlist::noPlayableBuilds, this, &FindNextBuildState::nothingPlayable);
    setUpSingleShot(retryTimer, this, [this] { emit enterFindNextBuild(); });
}

void FindNextBuildState::entered()
{
    VLOG(1) << "virtual void FindNextBuildState::onEntry(QEvent*)";
    control.playlist.prepareNextPlayableBuild();
}

void FindNextBuildState::onExit(QEvent* event)
{
    retryTimer.stop();
    PlaybackControlState::onExit(event);
}

void FindNextBuildState::buildReceived(QObject* build)
{
    control.nextBuild = Build(build, control.buildSequence);
    control.buildSequence += 1;
    VLOG(1) << "Received playable build: " << control.nextBuild.getUniqueName();
    emit enterLoadNextBuild();
}

void FindNextBuildState::nothingPlayable()
{
    LOG(INFO) << "No playable builds.";
    control.idleImage.setVisible(true);
    control.activeSurface.deactivate();
    control.inactiveSurface.deactivate();
    retryTimer.start(kNothingPlayableRetry);
}

LoadNextBuildState::LoadNextBuildState(PlaybackControl& control)
    : PlaybackControlState(control, QStringLiteral("LOAD_NEXT_BUILD"))
{
    preloadTimer.setSingleShot(true);
    connect(&preloadTimer, &QTimer::timeout, this, &LoadNextBuildState::startLoadingNextBuild);
    loadTimeoutTimer.setSingleShot(true);
    connect(&loadTimeoutTimer, &QTimer::timeout, this, &LoadNextBuildState::processBuildLoadFailure);
    setUpSingleShot(retryTimer, this, [this] { emit enterFindNextBuild(); });
}

void LoadNextBuildState::entered()
{
    const qint64 delay = control.playlistUpdated
        ? 0
        : control.currentBuild.durationUntilPreload(control.activeSurface.remainingDuration());
    VLOG(1) << "Time to preload: " << delay << " ms";
    preloadTimer.stop();
    control.timeline.expectIn(delay, control.nextBuild.getUniqueName());
    preloadTimer.start(int(delay));
}

void LoadNextBuildState::onExit(QEvent* event)
{
    preloadTimer.stop();
    retryTimer.stop();
    PlaybackControlState::onExit(event);
}

void LoadNextBuildState::startLoadingNextBuild()
{
    VLOG(1) << "void LoadNextBuildState::startLoadingNextBuild()";
    control.timeline.markNow(QStringLiteral("prepare ") + control.nextBuild.getUniqueName());
    connect(control.inactiveSurface.qmlObject(), SIGNAL(cppStatusChanged(QString)), this,
            SLOT(processQmlLoadStatusChange(QString)));
    loadTimeoutTimer.start(kLoadTimeout);
    control.loadNextBuild();
}

void LoadNextBuildState::disconnectStatus()
{
    if (control.inactiveSurface.qmlObject())
        disconnect(control.inactiveSurface.qmlObject(), SIGNAL(cppStatusChanged(QString)), this,
                   SLOT(processQmlLoadStatusChange(QString)));
}

void LoadNextBuildState::processQmlLoadStatusChange(const QString& status)
{
    VLOG(1) << "void LoadNextBuildState::processQmlLoadStatusChange(const QString&)" << "Status: " << status;
    switch (BuildSurface::loadStatusFromString(status)) {
    case BuildSurface::Error:
        processBuildLoadFailure();
        break;
    case BuildSurface::Ready:
        loadTimeoutTimer.stop();
        disconnectStatus();
        emit enterStartPlayingNextBuildState();
        break;
    default:
        break;
    }
}

void LoadNextBuildState::processBuildLoadFailure()
{
    loadTimeoutTimer.stop();
    disconnectStatus();
    if (skipNextBuild(retryTimer))
        emit enterFindNextBuild();
}

StartPlayingNextBuildWhenReadyState::StartPlayingNextBuildWhenReadyState(PlaybackControl& control)
    : PlaybackControlState(control, QStringLiteral("START_PLAYING_NEXT_BUILD_WHEN_READY"))
{
    setUpSingleShot(playTimer, this, [this] { playNextBuild(); });
    // A coarse timer may fire up to 5 % early; the re-armed wait of at least 100 ms would
    // then keep the build on screen that much too long.
    playTimer.setTimerType(Qt::PreciseTimer);
    setUpSingleShot(retryTimer, this, [this] { emit enterFindNextBuild(); });
}

void StartPlayingNextBuildWhenReadyState::entered()
{
    VLOG(1) << "virtual void StartPlayingNextBuildWhenReadyState::onEntry(QEvent*)";
    playTimer.stop();
    watchedSurface = control.inactiveSurface.qmlObject();
    if (watchedSurface)
        connect(watchedSurface, SIGNAL(cppStatusChanged(QString)), this, SLOT(processQmlStatusChange(QString)));
    const qint64 remaining = control.activeSurface.remainingDuration();
    VLOG(1) << "Remaining duration: " << remaining;
    playTimer.start(int(std::max<qint64>(0, remaining - swapLeadMs)));
}

void StartPlayingNextBuildWhenReadyState::onExit(QEvent* event)
{
    playTimer.stop();
    retryTimer.stop();
    stopWatchingStatus();
    PlaybackControlState::onExit(event);
}

void StartPlayingNextBuildWhenReadyState::stopWatchingStatus()
{
    if (watchedSurface)
        disconnect(watchedSurface, SIGNAL(cppStatusChanged(QString)), this, SLOT(processQmlStatusChange(QString)));
    watchedSurface = nullptr;
}

void StartPlayingNextBuildWhenReadyState::processQmlStatusChange(const QString& status)
{
    if (BuildSurface::loadStatusFromString(status) != BuildSurface::Error)
        return;
    LOG(INFO) << "The prepared build failed before it was shown: " << control.nextBuild.getUniqueName();
    playTimer.stop();
    stopWatchingStatus();
    if (skipNextBuild(retryTimer))
        emit enterFindNextBuild();
}

void StartPlayingNextBuildWhenReadyState::playNextBuild()
{
    VLOG(1) << "void StartPlayingNextBuildWhenReadyState::playNextBuild()";
    QElapsedTimer work;
    work.start();
    const qint64 remaining = control.activeSurface.remainingDuration();
    if (remaining > swapLeadMs + kSwapSlackMs && !control.playlistUpdated) {
        VLOG(1) << "Current build is still playing. Wait again for: " << remaining << " ms";
        playTimer.start(int(std::max<qint64>(remaining, kMinimumPlayWait)));
        return;
    }

    // From here the prepared build is the one coming on screen.
    stopWatchingStatus();
    const bool swapsOut = !control.currentBuild.isEmpty();
    if (swapsOut) {
        const QString name = control.currentBuild.getUniqueName();
        control.timeline.markNow(QStringLiteral("stop ") + name);
        PlayedBuildInfo info = control.currentInfo;
        info.finishedAt = control.timeline.findLastEventTime(QStringLiteral("stop ") + name);
        info.screenshot = control.screenshotProvider.grabScreenshot();
        LOG(INFO) << "Played build:\n" << info;
        emit control.buildPlayed(info);
        control.playCounter += 1;
    }
    if (control.playlistUpdated) {
        LOG(INFO) << "Playlist was updated. Starting playing next build immediately.";
        control.playlistUpdated = false;
    }
    const QString playName = QStringLiteral("play ") + control.nextBuild.getUniqueName();
    control.timeline.markNow(playName);
    control.idleImage.setVisible(false);
    std::swap(control.activeSurface, control.inactiveSurface);
    control.playlist.markBuildNotUsedAnymore(control.currentBuild.qmlObject());
    control.currentBuild = control.nextBuild;
    control.currentInfo = startedBuildInfo(control.currentBuild, control.playCounter,
                                           control.timeline.findLastEventTime(playName));
    emit control.buildStarted(control.currentInfo);
    emit control.screenshotUpdated(control.playCounter);
    control.playNextBuild();
    if (swapsOut) {
        const qint64 spent = std::min(work.elapsed(), kMaximumSwapLeadMs);
        swapLeadMs = (3 * swapLeadMs + spent) / 4;
    }
    emit enterPlayBuildState();
}

PlayBuildState::PlayBuildState(PlaybackControl& control)
    : PlaybackControlState(control, QStringLiteral("PLAY_BUILD_STATE"))
{
    setUpSingleShot(recheckTimer, this, [this] { emit enterPlayBuildState(); });
}

void PlayBuildState::entered()
{
    const BuildSurface::State state = control.activeSurface.state();
    if (control.playlistUpdated) {
        control.activeSurface.stop();
        emit enterFindNextBuild();
        return;
    }
    if (control.currentBuild.isPlayable() && state == BuildSurface::Playing) {
        if (control.activeSurface.remainingDuration() > kFindNextBuildBeforeEnd) {
            recheckTimer.start(kRecheckInterval);
            return;
        }
        VLOG(1) << "Ready to find and preload next build";
        emit enterFindNextBuild();
        return;
    }
    control.activeSurface.stop();
    emit enterFindNextBuild();
}

void PlayBuildState::onExit(QEvent* event)
{
    recheckTimer.stop();
    PlaybackControlState::onExit(event);
}
