/*
 * Implements the five playback states. Each acts on the PlaybackControl they share and moves to
 * another state only by emitting its enter signals. InitState clears the next build.
 * FindNextBuildState asks the playlist for a build and, when nothing may play, shows the idle
 * image and rechecks on interval boundaries. LoadNextBuildState waits until it is time to preload,
 * then has the inactive surface prepare the build within a timeout.
 * StartPlayingNextBuildWhenReadyState swaps the surfaces just before the current build runs out
 * and reports the build that left. PlayBuildState watches the current build until about five
 * seconds remain. Failures go through skipNextBuild, which either moves on at once or arms a retry
 * wait.
 */
#include "playback/playbackcontrolstate.h"

#include "base/logging.h"
#include "playback/playbackcontrol.h"
#include "playlist/playlist.h"
#include "playback/screenshotprovider.h"
#include "playback/timeline.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <functional>

namespace {
const char kLogPrefix[] = "[Playback] ";
// A check just past a slot's first millisecond finds its predicate true.
constexpr qint64 kRecheckPastBoundaryMs = 20;
// While nothing may play the log hears of it at most this often.
constexpr qint64 kNothingPlayableLogIntervalMs = 60000;
// Milliseconds a surface has to report Ready after preparing starts; the timeout message shows
// this as 60 s.
constexpr int kLoadTimeout = 60000;
// Milliseconds before asking again when the playlist reports hasOneIdenticalBuild after a skip.
constexpr int kIdenticalBuildRetry = 500;
// Every build the playlist offers failed: it is asked again after this pause, not in a loop
// that fills the log with the same skipped builds many times a second.
constexpr int kEverythingSkippedRetry = 10000;
// Floor in milliseconds for the re-armed swap wait, so a few remaining milliseconds do not cause a
// run of near-zero timer rounds.
constexpr int kMinimumPlayWait = 100;
// The swap may start this much before its lead; a timer that fires a little late or early
// must not cost a whole re-armed wait.
constexpr qint64 kSwapSlackMs = 8;
// More than this is no swap's usual work but a hiccup that should not move the next ones.
constexpr qint64 kMaximumSwapLeadMs = 50;
// Period in milliseconds of PlayBuildState's recheck of the build on screen.
constexpr int kRecheckInterval = 1000;
// PlayBuildState goes to find the next build once no more than this many milliseconds remain on
// screen.
constexpr qint64 kFindNextBuildBeforeEnd = 5000;

// The connection uses context, so the action is dropped together with the state that owns the
// timer.
void setUpSingleShot(QTimer& timer, QObject* context, const std::function<void()>& action)
{
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, context, action);
}
// What is known of a build as it comes on screen.
PlayedBuildInfo startedBuildInfo(const Build& build, int playCounter, qint64 startedAt)
{
    // finishedAt and screenshot keep their defaults until the build leaves the screen, and failed
    // starts false.
    PlayedBuildInfo info;
    info.assetType = build.assetType();
    info.assetName = build.assetName();
    info.source = build.buildSource();
    info.slideName = build.slideName();
    info.buildIndex = build.indexInSlide();
    info.content = build.content();
    info.hasAsset = build.hasAsset();
    info.playCounter = playCounter;
    info.startedAt = startedAt;
    return info;
}

// A wait before the playlist is asked again ends when the playlist changes: the new one may
// have something to play at once.
void endWaitOnPlaylistUpdate(Playlist& playlist, QTimer& wait, QObject* context, const std::function<void()>& search)
{
    // The wait is captured by reference. Every caller passes a timer that is a member of the state
    // given as context, so the timer lives as long as the connection. Only a running wait reacts;
    // an update at any other time does nothing here.
    QObject::connect(&playlist, &Playlist::updated, context, [&wait, search] {
        if (!wait.isActive())
            return;
        wait.stop();
        search();
    });
}
} // namespace

// Milliseconds until the next point 20 ms past a multiple of kNothingPlayableRecheckMs (call it
// N). At t = kN + 10 it returns 10, and at exactly kN + 20 it returns a full N, so the result lies
// in 1..N. Adding N before the second modulo keeps the remainder non-negative for times below the
// offset.
qint64 nothingPlayableRecheckDelay(qint64 msecsSinceEpoch)
{
    const qint64 intoInterval = ((msecsSinceEpoch - kRecheckPastBoundaryMs) % kNothingPlayableRecheckMs
                                 + kNothingPlayableRecheckMs)
        % kNothingPlayableRecheckMs;
    return kNothingPlayableRecheckMs - intoInterval;
}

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
    // Subclasses do their work in entered(), which runs after Qt's own entry handling and the
    // shared log line.
    entered();
}

void PlaybackControlState::onExit(QEvent* event)
{
    VLOG(2) << kLogPrefix << "Exited " << objectName() << " state.";
    QState::onExit(event);
}

// Returns true when the caller should ask for another build at once, and false once retryTimer is
// armed and the caller must wait. In both cases the failed build's surface is deactivated and the
// build is handed back to the playlist first.
bool PlaybackControlState::skipNextBuild(QTimer& retryTimer, const QString& reason, viewermetrics::SkipReason why)
{
    viewermetrics::buildsSkipped(why).add();
    const BuildSurface& surface = control.inactiveSurface;
    const Build& build = control.nextBuild;
    // An error of the content is the slide's to fix; a failed load may be the device's doing.
    // A page's address may carry an edge app's id, which no log line may show.
    const auto severity = surface.failureIsContentError() ? google::GLOG_ERROR : google::GLOG_WARNING;
    google::LogMessage(__FILE__, __LINE__, severity).stream()
        << "Skipping build " << build.indexInSlide() << " of slide \"" << build.slideName() << "\" (asset \""
        << build.assetName() << "\", source \"" << withEdgeAppIdsHidden(build.buildSource())
        << "\"): " << withEdgeAppIdsHidden(reason) << "; build surface " << surface.describe();
    // A key such as "A#2" for build 2 of slide A names the build across playlist answers. The
    // first skipped key is kept until a build plays or the playlist updates, and meeting that key
    // again means every offered build failed.
    const QString skipped = build.slideName() + QLatin1Char('#') + QString::number(build.indexInSlide());
    const bool wentRound = control.firstSkippedSincePlay == skipped;
    if (control.firstSkippedSincePlay.isEmpty())
        control.firstSkippedSincePlay = skipped;
    control.inactiveSurface.deactivate();
    control.playlist.markBuildNotUsedAnymore(control.nextBuild.qmlObject());
    if (wentRound) {
        LOG(INFO) << "Every build offered since the last one played was skipped; asking again in "
                  << kEverythingSkippedRetry / 1000 << " s";
        retryTimer.start(kEverythingSkippedRetry);
        return false;
    }
    // When the playlist reports hasOneIdenticalBuild, the idle image is shown and the next request
    // waits kIdenticalBuildRetry instead of coming straight back.
    if (control.playlist.hasOneIdenticalBuild()) {
        control.idleImage.setVisible(true);
        retryTimer.start(kIdenticalBuildRetry);
        return false;
    }
    // With an empty active handle nothing is on screen, so the idle image fills the gap.
    if (control.activeSurface.isEmpty())
        control.idleImage.setVisible(true);
    return true;
}

void PlaybackControlState::dropPreparedBuild(bool onSurface)
{
    // onSurface says whether the build has already reached the inactive surface. A build still
    // waiting for its preload time has nothing there to deactivate, but the playlist gets it back
    // in either case.
    LOG(INFO) << "Dropping build " << control.nextBuild.indexInSlide() << " of slide \"" << control.nextBuild.slideName()
              << "\" prepared from content version " << control.nextBuild.content().describe()
              << "; the new version's next build is prepared instead";
    if (onSurface && !control.inactiveSurface.isEmpty())
        control.inactiveSurface.deactivate();
    control.playlist.markBuildNotUsedAnymore(control.nextBuild.qmlObject());
}

QString PlaybackControlState::surfaceFailure() const
{
    const QString said = control.inactiveSurface.failureReason();
    // A surface that gave no reason still yields a readable skip reason.
    return said.isEmpty() ? QStringLiteral("it failed to load") : said;
}

viewermetrics::SkipReason PlaybackControlState::surfaceSkipReason() const
{
    return viewermetrics::skipReasonFromLabel(control.inactiveSurface.failureCause());
}

InitState::InitState(PlaybackControl& control)
    : PlaybackControlState(control, QStringLiteral("INIT"))
{
}

void InitState::entered()
{
    // The handle is cleared before the first search; currentBuild is left unchanged.
    control.nextBuild = Build(nullptr, -1);
    emit enterFindNextBuildState();
}

FindNextBuildState::FindNextBuildState(PlaybackControl& control)
    : PlaybackControlState(control, QStringLiteral("FIND_NEXT_BUILD"))
{
    // Replies to prepareNextPlayableBuild arrive through these two signals, which stay connected
    // for the state's whole life.
    connect(&control.playlist, &Playlist::nextPlayableBuildIsReady, this, &FindNextBuildState::buildReceived);
    connect(&control.playlist, &Playlist::noPlayableBuilds, this, &FindNextBuildState::nothingPlayable);
    // The retry timer serves only the nothing-playable wait. A playlist update during that wait
    // re-enters this state, which then asks the playlist again.
    setUpSingleShot(retryTimer, this, [this] { recheckNothingPlayable(); });
    endWaitOnPlaylistUpdate(control.playlist, retryTimer, this, [this] { emit enterFindNextBuild(); });
}

void FindNextBuildState::entered()
{
    VLOG(1) << "virtual void FindNextBuildState::onEntry(QEvent*)";
    // The answer arrives later, as nextPlayableBuildIsReady or noPlayableBuilds.
    control.playlist.prepareNextPlayableBuild();
}

void FindNextBuildState::onExit(QEvent* event)
{
    // Stopping the timer here keeps a pending nothing-playable recheck from firing after another
    // state has taken over.
    retryTimer.stop();
    PlaybackControlState::onExit(event);
}

void FindNextBuildState::buildReceived(QObject* build)
{
    // A found build ends the quiet period, so the next stretch with nothing playable logs its line
    // at once.
    sinceNothingPlayableLine.invalidate();
    // Each received build takes the next sequence number, starting at 0.
    control.nextBuild = Build(build, control.buildSequence);
    control.buildSequence += 1;
    VLOG(1) << "Received playable build: " << control.nextBuild.getUniqueName();
    emit enterLoadNextBuild();
}

void FindNextBuildState::nothingPlayable()
{
    viewermetrics::onScreen().clear();
    viewermetrics::contentOnScreen().clear();
    // The idle image is shown and both surfaces are deactivated, so nothing from earlier stays
    // visible while no slide may play.
    control.idleImage.setVisible(true);
    control.activeSurface.deactivate();
    control.inactiveSurface.deactivate();
    waitWhileNothingPlayable();
}

void FindNextBuildState::recheckNothingPlayable()
{
    // The anySlideMayPlayNow check comes first, and the state is re-entered to ask for an actual
    // build only when that check says yes.
    if (control.playlist.anySlideMayPlayNow())
        emit enterFindNextBuild();
    else
        waitWhileNothingPlayable();
}

void FindNextBuildState::waitWhileNothingPlayable()
{
    // The timer is re-armed on every call, but the log line is throttled. An invalid
    // sinceNothingPlayableLine (the first time, or after a build was found) logs at once;
    // otherwise the line appears at most once per kNothingPlayableLogIntervalMs.
    retryTimer.start(int(nothingPlayableRecheckDelay(QDateTime::currentMSecsSinceEpoch())));
    if (sinceNothingPlayableLine.isValid() && sinceNothingPlayableLine.elapsed() < kNothingPlayableLogIntervalMs)
        return;
    sinceNothingPlayableLine.start();
    LOG(INFO) << "Nothing may play now; checking again every " << kNothingPlayableRecheckMs / 1000
              << " s and when the playlist changes";
}

LoadNextBuildState::LoadNextBuildState(PlaybackControl& control)
    : PlaybackControlState(control, QStringLiteral("LOAD_NEXT_BUILD"))
{
    preloadTimer.setSingleShot(true);
    connect(&preloadTimer, &QTimer::timeout, this, &LoadNextBuildState::startLoadingNextBuild);
    loadTimeoutTimer.setSingleShot(true);
    // A build that reports neither Ready nor Error within kLoadTimeout is skipped with the
    // LoadTimeout reason.
    connect(&loadTimeoutTimer, &QTimer::timeout, this, [this] {
        processBuildLoadFailure(QStringLiteral("not ready within %1 s").arg(kLoadTimeout / 1000),
                                viewermetrics::SkipReason::LoadTimeout);
    });
    // After a skip, retryTimer leads back to FindNextBuildState when it fires, or sooner on a
    // playlist update.
    setUpSingleShot(retryTimer, this, [this] { emit enterFindNextBuild(); });
    endWaitOnPlaylistUpdate(control.playlist, retryTimer, this, [this] { emit enterFindNextBuild(); });
    // The build on screen ended early: the next one is prepared now.
    connect(&control, &PlaybackControl::currentBuildFailed, this, [this] {
        // Only the wait before preloading is cut short; a build that is already loading keeps its
        // own pace.
        if (preloadTimer.isActive())
            preloadTimer.start(0);
    });
    // A wait after a skip ends on the playlist's update by itself.
    connect(&control, &PlaybackControl::contentSwitched, this, [this] {
        if (!active() || retryTimer.isActive())
            return;
        // A stopped preload timer while this state is active means loading has already started on
        // the inactive surface, so that surface is deactivated as well.
        const bool loading = !preloadTimer.isActive();
        preloadTimer.stop();
        preparing.invalidate();
        loadTimeoutTimer.stop();
        disconnectStatus();
        dropPreparedBuild(loading);
        emit enterFindNextBuild();
    });
}

void LoadNextBuildState::entered()
{
    // After a playlist update the build is prepared at once; otherwise the build on screen sets
    // the wait from its remaining time.
    const qint64 delay = control.playlistUpdated
        ? 0
        : control.currentBuild.durationUntilPreload(control.activeSurface.remainingDuration());
    VLOG(1) << "Time to preload: " << delay << " ms";
    preloadTimer.stop();
    // The timeline records when preparing is expected, under the build's unique name, before the
    // timer starts.
    control.timeline.expectIn(delay, control.nextBuild.getUniqueName());
    preloadTimer.start(int(delay));
}

void LoadNextBuildState::onExit(QEvent* event)
{
    // The load timeout is not stopped here; every shown path out of this state has already stopped
    // it, on Ready, on a failure or on a content switch.
    preloadTimer.stop();
    retryTimer.stop();
    PlaybackControlState::onExit(event);
}

void LoadNextBuildState::startLoadingNextBuild()
{
    VLOG(1) << "void LoadNextBuildState::startLoadingNextBuild()";
    control.timeline.markNow(QStringLiteral("prepare ") + control.nextBuild.getUniqueName());
    // The status connection is made before loadNextBuild, so a status the surface reports during
    // that call already reaches this state.
    connect(control.inactiveSurface.qmlObject(), SIGNAL(cppStatusChanged(QString)), this,
            SLOT(processQmlLoadStatusChange(QString)));
    loadTimeoutTimer.start(kLoadTimeout);
    // preparing measures the time until Ready for the buildReadySeconds metric.
    preparing.start();
    control.loadNextBuild();
}

void LoadNextBuildState::disconnectStatus()
{
    // The handle can be empty when the window had no such surface. Disconnecting matters because
    // this surface becomes the active one after the swap.
    if (control.inactiveSurface.qmlObject())
        disconnect(control.inactiveSurface.qmlObject(), SIGNAL(cppStatusChanged(QString)), this,
                   SLOT(processQmlLoadStatusChange(QString)));
}

void LoadNextBuildState::processQmlLoadStatusChange(const QString& status)
{
    VLOG(1) << "void LoadNextBuildState::processQmlLoadStatusChange(const QString&)" << "Status: " << status;
    // Null and Loading are ignored; only Error and Ready end the wait.
    switch (BuildSurface::loadStatusFromString(status)) {
    case BuildSurface::Error:
        processBuildLoadFailure(surfaceFailure(), surfaceSkipReason());
        break;
    case BuildSurface::Ready:
        if (preparing.isValid())
            viewermetrics::buildReadySeconds().observe(double(preparing.elapsed()) / 1000.0);
        // The connection is dropped before the transition, so later status changes of this
        // surface, once it is on screen, reach only surfaceStatusChanged.
        preparing.invalidate();
        loadTimeoutTimer.stop();
        disconnectStatus();
        emit enterStartPlayingNextBuildState();
        break;
    default:
        break;
    }
}

void LoadNextBuildState::processBuildLoadFailure(const QString& reason, viewermetrics::SkipReason why)
{
    // The timeout and the status connection are ended first, so this build cannot be failed a
    // second time.
    preparing.invalidate();
    loadTimeoutTimer.stop();
    disconnectStatus();
    // If skipNextBuild armed its retry, the state stays here until retryTimer or a playlist update
    // leads back to FindNextBuildState.
    if (skipNextBuild(retryTimer, reason, why))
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
    endWaitOnPlaylistUpdate(control.playlist, retryTimer, this, [this] { emit enterFindNextBuild(); });
    // The build on screen ended early: the prepared one comes on screen now.
    connect(&control, &PlaybackControl::currentBuildFailed, this, [this] {
        // Only a pending swap wait is fired; playNextBuild still checks the remaining time before
        // it swaps.
        if (playTimer.isActive())
            playTimer.start(0);
    });
    connect(&control, &PlaybackControl::contentSwitched, this, [this] {
        // Acts only while a swap is pending. The prepared build sits on the inactive surface, so
        // that surface is deactivated when the build is dropped.
        if (!active() || !playTimer.isActive())
            return;
        playTimer.stop();
        stopWatchingStatus();
        dropPreparedBuild(true);
        emit enterFindNextBuild();
    });
}

void StartPlayingNextBuildWhenReadyState::entered()
{
    VLOG(1) << "virtual void StartPlayingNextBuildWhenReadyState::onEntry(QEvent*)";
    playTimer.stop();
    // The prepared surface is watched for Error while it waits. The object itself is kept because
    // the handles swap before the watch ends.
    watchedSurface = control.inactiveSurface.qmlObject();
    if (watchedSurface)
        connect(watchedSurface, SIGNAL(cppStatusChanged(QString)), this, SLOT(processQmlStatusChange(QString)));
    const qint64 remaining = control.activeSurface.remainingDuration();
    VLOG(1) << "Remaining duration: " << remaining;
    // Fires swapLeadMs early to allow for the swap's own work. With 3000 ms left and a 12 ms lead
    // it fires after 2988 ms; with less time left than the lead it fires at once.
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
    // Only an Error matters here; the surface already reported Ready before this state was
    // entered.
    if (BuildSurface::loadStatusFromString(status) != BuildSurface::Error)
        return;
    playTimer.stop();
    stopWatchingStatus();
    // The added words let the log tell a failure while waiting apart from one during loading.
    if (skipNextBuild(retryTimer, surfaceFailure() + QStringLiteral(" while it waited to be shown"),
                      surfaceSkipReason()))
        emit enterFindNextBuild();
}

void StartPlayingNextBuildWhenReadyState::playNextBuild()
{
    VLOG(1) << "void StartPlayingNextBuildWhenReadyState::playNextBuild()";
    QElapsedTimer work;
    work.start();
    const qint64 remaining = control.activeSurface.remainingDuration();
    // Still too early: with a 12 ms lead and 8 ms slack, 25 ms left re-arms the timer for max(25,
    // 100) = 100 ms, while 20 ms or less goes ahead. A pending playlist update always goes ahead.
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
        // A build that failed on screen stopped when it failed.
        if (!control.currentInfo.failed)
            control.timeline.markNow(QStringLiteral("stop ") + name);
        PlayedBuildInfo info = control.currentInfo;
        // finishedAt is the time of the last stop event: the one just marked, or the one
        // surfaceStatusChanged marked when the build failed.
        info.finishedAt = control.timeline.findLastEventTime(QStringLiteral("stop ") + name);
        // Grabbed before the surfaces swap, so the screenshot shows the build that is leaving.
        info.screenshot = control.screenshotProvider.grabScreenshot();
        LOG(INFO) << "Played build:\n" << info;
        emit control.buildPlayed(info);
        // The new build's info and screenshotUpdated below both take the counter after this
        // increment.
        control.playCounter += 1;
    }
    if (control.playlistUpdated) {
        LOG(INFO) << "Playlist was updated. Starting playing next build immediately.";
        // The flag is cleared only once the new build is on its way, so every state between the
        // update and this point treated the update as a call to hurry.
        control.playlistUpdated = false;
    }
    const QString playName = QStringLiteral("play ") + control.nextBuild.getUniqueName();
    control.timeline.markNow(playName);
    control.firstSkippedSincePlay.clear();
    control.idleImage.setVisible(false);
    // After the swap, activeSurface holds the prepared build and inactiveSurface the leaving one,
    // which control.playNextBuild relies on.
    std::swap(control.activeSurface, control.inactiveSurface);
    // The old current build goes back to the playlist; on the first swap currentBuild is empty and
    // its null object is passed.
    control.playlist.markBuildNotUsedAnymore(control.currentBuild.qmlObject());
    control.currentBuild = control.nextBuild;
    control.currentInfo = startedBuildInfo(control.currentBuild, control.playCounter,
                                           control.timeline.findLastEventTime(playName));
    control.countStarted(control.currentInfo);
    emit control.buildStarted(control.currentInfo);
    emit control.screenshotUpdated(control.playCounter);
    control.playNextBuild();
    if (swapsOut) {
        // A moving average weighted 3:1 toward the old lead, with each sample capped at 50 ms. A
        // 12 ms lead and 20 ms of work give (36 + 20) / 4 = 14; 200 ms of work counts as 50 and
        // gives 86 / 4 = 21. Only swaps that reported a leaving build are counted.
        const qint64 spent = std::min(work.elapsed(), kMaximumSwapLeadMs);
        swapLeadMs = (3 * swapLeadMs + spent) / 4;
    }
    emit enterPlayBuildState();
}

PlayBuildState::PlayBuildState(PlaybackControl& control)
    : PlaybackControlState(control, QStringLiteral("PLAY_BUILD_STATE"))
{
    // The recheck re-enters this state, so entered() runs again.
    setUpSingleShot(recheckTimer, this, [this] { emit enterPlayBuildState(); });
    // The build on screen ended early: the next one is looked for now.
    connect(&control, &PlaybackControl::currentBuildFailed, this, [this] {
        // Acts only during the one-second recheck wait; re-entering then judges the build again at
        // once.
        if (!recheckTimer.isActive())
            return;
        recheckTimer.stop();
        emit enterPlayBuildState();
    });
}

void PlayBuildState::entered()
{
    const BuildSurface::State state = control.activeSurface.state();
    // playlistUpdated stays set, so LoadNextBuildState prepares with no delay and
    // StartPlayingNextBuildWhenReadyState swaps without waiting.
    if (control.playlistUpdated) {
        control.activeSurface.stop();
        emit enterFindNextBuild();
        return;
    }
    // A build that is no longer playable, or a surface that stopped, ends the build's time now. A
    // playing build is rechecked each second until no more than 5000 ms remain, and then the next
    // build is looked for while it plays on.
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
