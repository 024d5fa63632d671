/*
 * Implements the states of the playlist's search machine, which all work on the one Playlist they
 * are given: its slide list, current slide info, current Slide and delete queue. On entry each
 * state logs, then runs entered(), which does its step and asks for the next state by emitting one
 * of its enter…State signals. READY polls until a build is requested. FIND_NEXT_PLAYABLE_BUILD
 * takes the next build from the current slide, and queues the slide for deletion once it has none
 * left. LOAD_NEXT_SLIDE passes over slides that may not play, in time-limited stretches, and
 * compiles the next one asynchronously. CHECK_IF_SLIDE_IS_PLAYABLE then ends the search through
 * PLAYABLE_BUILD_READY or NO_PLAYABLE_BUILDS, each of which emits a Playlist signal before
 * FINISHED.
 */
#include "playlist/playliststate.h"

#include "base/logging.h"
#include "playlist/playlist.h"
#include "playlist/slidecompiler.h"

#include <QMetaObject>
#include <QTimer>

#include <sstream>

namespace {
const char kLogPrefix[] = "[Playlist] ";
// Milliseconds between READY's re-entries while no build is requested.
constexpr int kReadyPollInterval = 200;
// With re-entries every 200 ms, one logged entry in 100 is one log line per 20 seconds.
constexpr quint64 kReadyEntriesPerLogLine = 100;
} // namespace

PlaylistState::PlaylistState(Playlist& playlist, const QString& name, QState* parent)
    : QState(parent)
    , playlist(playlist)
{
    setObjectName(name);
}

void PlaylistState::onEntry(QEvent* event)
{
    // entered() runs only after QState's own entry handling, so the transition it asks for starts
    // from a fully entered state.
    if (logThisEntry())
        VLOG(2) << kLogPrefix << "Entered " << objectName() << " state.";
    QState::onEntry(event);
    entered();
}

void PlaylistState::onExit(QEvent* event)
{
    VLOG(2) << kLogPrefix << "Exited " << objectName() << " state.";
    QState::onExit(event);
}

ReadyState::ReadyState(Playlist& playlist)
    : PlaylistState(playlist, QStringLiteral("READY"))
{
}

bool ReadyState::logThisEntry()
{
    // Post-increment logs entries 0, 100, 200 and so on; the very first entry is always logged.
    return m_entries++ % kReadyEntriesPerLogLine == 0;
}

void ReadyState::entered()
{
    // While the playlist waits for secrets the request stays set, so a later poll starts the
    // search.
    if (nextBuildRequested && !playlist.waitingForSecrets()) {
        nextBuildRequested = false;
        emit enterFindNextPlayableBuildState();
        return;
    }
    // Polls the request flag until playback asks for a build.
    QTimer::singleShot(kReadyPollInterval, this, [this] { emit enterReadyState(); });
}

FindNextPlayableBuildState::FindNextPlayableBuildState(Playlist& playlist)
    : PlaylistState(playlist, QStringLiteral("FIND_NEXT_PLAYABLE_BUILD"))
{
}

void FindNextPlayableBuildState::entered()
{
    // An empty playlist still walks LOAD_NEXT_SLIDE and CHECK_IF_SLIDE_IS_PLAYABLE, which ends in
    // NO_PLAYABLE_BUILDS.
    if (playlist.m_slides.empty()) {
        emit enterLoadNextSlideState();
        return;
    }
    if (!playlist.m_currentSlide) {
        LOG(INFO) << kLogPrefix << "No slides are loaded.";
        emit enterLoadNextSlideState();
        return;
    }
    // buildReady carries the build out before the transition to the state that reports it.
    if (QObject* build = playlist.m_currentSlide->advanceToAndGetNextBuild()) {
        emit buildReady(build);
        emit enterPlayableBuildReadyState();
        return;
    }
    VLOG(1) << kLogPrefix << "Iterated over all playable builds in the current slide.";
    // The exhausted slide goes to the delete queue because builds it handed out may still be on
    // screen.
    playlist.addToDeleteQueue(std::move(playlist.m_currentSlide));
    playlist.advanceToTheNextSlide();
    emit enterLoadNextSlideState();
}

LoadNextSlideState::LoadNextSlideState(Playlist& playlist)
    : PlaylistState(playlist, QStringLiteral("LOAD_NEXT_SLIDE"))
    , resume(new QTimer(this))
{
    // A zero-interval single shot fires at the next turn of the event loop, after the GUI thread
    // has handled pending events.
    resume->setSingleShot(true);
    resume->setInterval(0);
    connect(resume, &QTimer::timeout, this, [this] {
        // The search resumes only if the machine is still in this state; otherwise a stale timeout
        // would start it again.
        if (active())
            emit enterLoadNextSlideState();
    });
}

bool LoadNextSlideState::stretchIsOver()
{
    // An invalid timer means a new stretch: the first call of each event-loop turn starts it and
    // always returns false.
    if (!stretch.isValid()) {
        stretch.start();
        // Runs at the next turn of the event loop, which ends the stretch.
        QMetaObject::invokeMethod(this, [this] { stretch.invalidate(); }, Qt::QueuedConnection);
        return false;
    }
    // Below the allowed stretch, the search keeps going without a break.
    if (stretch.nsecsElapsed() < playlist.searchStretch().count())
        return false;
    // The GUI thread gets back to its frames before the search goes on.
    resume->start();
    return true;
}

bool LoadNextSlideState::passOverSlidesThatMayNotPlay()
{
    const PredicateDateTime& now = playlist.now();
    // One moment, computed once above, is used for every slide checked in this pass.
    while (!Playlist::slideMayPlay(playlist.m_predicates, *playlist.m_currentSlideInfo, now)) {
        // Round the whole playlist without finding one: the check ends the search.
        if (playlist.playlistHasNoPlayableSlides(playlist.m_currentSlideInfo))
            return true;
        playlist.markFirstNonPlayableSlide(playlist.m_currentSlideInfo);
        playlist.advanceToTheNextSlide();
        // On a false return, the current slide info already points at the next slide to check, so
        // re-entry continues from there.
        if (stretchIsOver())
            return false;
    }
    return true;
}

void LoadNextSlideState::entered()
{
    if (playlist.m_slides.empty()) {
        emit enterCheckIfSlideIsPlayableState();
        return;
    }
    // On the first call in a stretch this only starts the timer; it returns true only once the
    // allowed time is used up.
    if (stretchIsOver())
        return;
    playlist.processDeleteQueue();
    if (playlist.m_currentSlide) {
        // One whose builds are still on screen waits in the delete queue like any other.
        VLOG(1) << kLogPrefix << "Slide " << playlist.m_currentSlide->name
                << " is still current when the next one is loaded";
        // A slide with no builds in use is destroyed right away by the reset below rather than
        // queued.
        if (!playlist.m_currentSlide->noBuildsInUse())
            playlist.addToDeleteQueue(std::move(playlist.m_currentSlide));
        playlist.m_currentSlide.reset();
    }
    // Off their schedule, slides cost no document, no QML objects and no log line.
    if (!passOverSlidesThatMayNotPlay())
        return;
    const SlideInfo& info = *playlist.m_currentSlideInfo;
    // The new Slide starts with loadState 0, which isPlayable() treats as not playable.
    playlist.m_currentSlide = std::make_unique<Slide>(info.name, info.predicates);
    // None may play: left unloaded, the check finds this one not playable and ends the
    // search.
    if (!playlist.currentSlideMayPlayNow()) {
        VLOG(1) << kLogPrefix << "Slide " << info.name << " may not play now; not compiled";
        emit enterCheckIfSlideIsPlayableState();
        return;
    }

    // Any earlier compiler is disconnected first, so a late result of its own cannot reach
    // slideLoaded or slideFailed.
    releaseCompiler();
    compiler = new SlideCompiler(playlist.m_engine, playlist.m_slideContext);
    connect(compiler, &SlideCompiler::failedToLoadSlide, this, &LoadNextSlideState::slideFailed);
    connect(compiler, &SlideCompiler::slideLoaded, this, &LoadNextSlideState::slideLoaded);
    // loadState 1 marks compilation under way; if the compiler fails, it stays there.
    playlist.m_currentSlide->loadState = 1;
    playlist.m_currentSlide->content = playlist.m_source.version;
    // May emit slideLoaded or failedToLoadSlide before it returns.
    compiler->load(playlist.m_source.folder, info.name);
}

void LoadNextSlideState::releaseCompiler()
{
    if (compiler) {
        // deleteLater rather than delete, because this often runs inside the compiler's own signal
        // emission.
        compiler->disconnect(this);
        compiler->deleteLater();
        compiler = nullptr;
    }
}

void LoadNextSlideState::slideFailed()
{
    // The slide stays in loading state, so the check finds it not playable.
    releaseCompiler();
    emit enterCheckIfSlideIsPlayableState();
}

void LoadNextSlideState::slideLoaded(const QString& name, QObject* item)
{
    // The playlist was emptied while compiling: the finished item is dropped and the search starts
    // over.
    if (playlist.m_slides.empty()) {
        item->deleteLater();
        releaseCompiler();
        emit enterLoadNextSlideState();
        return;
    }
    Slide* slide = playlist.m_currentSlide.get();
    // Guards against a result for a slide that is no longer current, for example after the slide
    // list changed.
    if (!slide || slide->isLoaded() || slide->name != name) {
        LOG(INFO) << "Current slide changed while it was compiling";
        item->deleteLater();
        releaseCompiler();
        emit enterLoadNextSlideState();
        return;
    }
    std::ostringstream indexes;
    for (const int index : slide->predicateIndexes)
        indexes << index << " ";
    VLOG(1) << kLogPrefix << "Loaded slide: " << slide->name << " " << indexes.str();
    // Slides passed over, or whose document is missing or broken, have no line of their
    // own at this level: this names the one the search stopped at.
    LOG(INFO) << kLogPrefix << "Advanced to slide: " << slide->name;
    // The Slide takes ownership of the item and becomes loaded (loadState 2).
    slide->setQmlItem(item);
    // m_currentSlideInfo is an iterator into m_slides, so the difference is the slide's zero-based
    // index.
    slide->setDebugNames(int(playlist.m_currentSlideInfo - playlist.m_slides.begin()));
    releaseCompiler();
    emit enterCheckIfSlideIsPlayableState();
}

CheckIfSlideIsPlayableState::CheckIfSlideIsPlayableState(Playlist& playlist)
    : PlaylistState(playlist, QStringLiteral("CHECK_IF_SLIDE_IS_PLAYABLE"))
{
}

void CheckIfSlideIsPlayableState::entered()
{
    if (playlist.m_slides.empty()) {
        emit enterNoPlayableBuildsState();
        return;
    }
    if (!playlist.m_currentSlide) {
        emit enterLoadNextSlideState();
        return;
    }
    if (playlist.m_currentSlide->isPlayable()) {
        VLOG(1) << kLogPrefix << "And the slide is playable.";
        playlist.markPlaylistHasPlayableSlides();
        emit enterFindNextPlayableBuildState();
        return;
    }
    // A slide found not playable has handed out nothing: it goes at once, and a later
    // search compiles it afresh.
    playlist.m_currentSlide.reset();
    // After a full round without a playable slide, the search still advances, so the next search
    // starts from the following slide.
    if (playlist.playlistHasNoPlayableSlides(playlist.m_currentSlideInfo)) {
        playlist.advanceToTheNextSlide();
        emit enterNoPlayableBuildsState();
        return;
    }
    playlist.markFirstNonPlayableSlide(playlist.m_currentSlideInfo);
    VLOG(1) << kLogPrefix << "But it is not playable. Advancing to the next slide";
    playlist.advanceToTheNextSlide();
    emit enterLoadNextSlideState();
}


NoPlayableBuildsState::NoPlayableBuildsState(Playlist& playlist)
    : PlaylistState(playlist, QStringLiteral("NO_PLAYABLE_BUILDS"))
{
}

void NoPlayableBuildsState::entered()
{
    emit playlist.noPlayableBuilds();
    // Runs after the report, so the next search does not start out treating the playlist as
    // unplayable.
    playlist.markPlaylistHasPlayableSlides();
    emit enterFinishedState();
}

PlayableBuildReadyState::PlayableBuildReadyState(Playlist& playlist)
    : PlaylistState(playlist, QStringLiteral("PLAYABLE_BUILD_READY_STATE"))
{
}

void PlayableBuildReadyState::entered()
{
    VLOG(1) << kLogPrefix << "Playable build is ready. Emitting the result";
    // The build must have been set through setBuild before this state is entered; LOG(FATAL)
    // aborts otherwise.
    if (!build)
        LOG(FATAL) << "Assert failed: build != nullptr";
    emit playlist.nextPlayableBuildIsReady(build);
    // Cleared so a later entry cannot emit the same build twice.
    build = nullptr;
    emit enterFinishedState();
}

FinishedState::FinishedState(QState* parent)
    : QFinalState(parent)
{
}

void FinishedState::onEntry(QEvent* event)
{
    // Logged at level 1, unlike the other states' entries at level 2.
    VLOG(1) << kLogPrefix << "Entered FINISHED state";
    QFinalState::onEntry(event);
}
