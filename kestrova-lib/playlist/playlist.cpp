/*
 * Builds the viewer's playlist model from the content folder, takes up reloaded playlists, and
 * drives the state machine that searches for the next build. The constructor and update() both
 * parse the resolved folder and check the slide indexes, then hand the result to load(). load()
 * applies it at once, or, when the metadata has secrets, after a one-thread pool decrypts them. A
 * load counter and a shared cancel flag make a newer load discard an older one that is still
 * decrypting. apply() replaces the lists and metadata together, and the predicate helpers evaluate
 * registry entries against a time that now() refreshes.
 */
#include "playlist/playlist.h"

#include "base/contentfolder.h"
#include "base/logging.h"
#include "base/logtext.h"
#include "base/threadplacement.h"
#include "base/viewermetrics.h"
#include "playlist/playlistparser.h"
#include "playlist/playliststate.h"

#include <QDir>
#include <QVariant>

#include <algorithm>
#include <sstream>
#include <utility>

#include <sys/time.h>

namespace {
const char kLogPrefix[] = "[Playlist] ";
} // namespace

Playlist::Playlist(const QString& contentPath, QQmlEngine& engine, Decrypter decrypter)
    : m_contentPath(contentPath)
    , m_stateMachine(this)
    , m_engine(engine)
    , m_missingContent(contentPath)
    , m_readyState(new ReadyState(*this))
    , m_findNextPlayableBuildState(new FindNextPlayableBuildState(*this))
    , m_loadNextSlideState(new LoadNextSlideState(*this))
    , m_checkIfSlideIsPlayableState(new CheckIfSlideIsPlayableState(*this))
    , m_noPlayableBuildsState(new NoPlayableBuildsState(*this))
    , m_playableBuildReadyState(new PlayableBuildReadyState(*this))
    , m_finishedState(new FinishedState)
    , m_decrypter(std::move(decrypter))
{
    // KestrovaMetadata travels by value through metadataChanged, so Qt must know the type before a
    // queued connection or QVariant can carry it.
    Slide::registerMetaType();
    qRegisterMetaType<KestrovaMetadata>("KestrovaMetadata");

    m_decryption.setMaxThreadCount(1);
    m_missingContent.check();
    Source source = currentSource();
    const PlaylistParser parser(source.folder, m_decrypter);
    std::vector<SlidePredicate> predicates = parser.predicates();
    std::vector<SlideInfo> slides = parser.slides();
    // Unlike update(), the first reading has no earlier playlist to fall back on, so an invalid
    // file starts the viewer with an empty one.
    if (!validate(predicates, slides)) {
        predicates.clear();
        slides.clear();
    }
    // m_slides is still empty here, so this iterator equals end(); it stays valid while load()
    // defers apply() for secrets, and currentSlideMayPlayNow() checks it against end().
    m_currentSlideInfo = m_slides.begin();
    load(parser, std::move(source), std::move(predicates), std::move(slides), false);

    connect(&m_watcher, &PlaylistWatcher::playlistFileChanged, this, &Playlist::update);
    m_watcher.watchFile(ContentFolder(m_contentPath).playlistFile());

    // Started after load(), so waitingForSecrets() is already true when the first playlist's
    // secrets are still pending.
    runStateMachine();
}

Playlist::Playlist(const QString& contentPath, QQmlEngine& engine)
    : Playlist(contentPath, engine, Decrypter())
{
}

Playlist::~Playlist()
{
    // Cancelling first lets a running decryption stop between two secrets instead of finishing all
    // of them before waitForDone() returns.
    if (m_cancelDecryption)
        m_cancelDecryption->store(true);
    m_decryption.waitForDone();
    // The pool has drained by now, and any result it queued for this object is dropped when the
    // QObject is destroyed.
    m_stateMachine.stop();
}

Playlist::Source Playlist::currentSource() const
{
    // Resolved once per reading: the parser, the version and every slide of this playlist
    // read the same folder, whatever link is switched meanwhile.
    const ContentFolder folder(ContentFolder(m_contentPath).resolved());
    return {folder.path(), folder.contentVersion()};
}

void Playlist::load(const PlaylistParser& parser, Source source, std::vector<SlidePredicate> predicates,
                    std::vector<SlideInfo> slides, bool reload)
{
    // Each load gets a number, and secretsDecrypted() only takes the latest one. Example: load 3
    // is decrypting when update() starts load 4, so load 3's result arrives with 3 != 4 and is
    // discarded.
    const quint64 load = ++m_loads;
    // The older job is cancelled even when this load has no secrets, since the counter would
    // discard its result anyway.
    if (m_cancelDecryption) {
        m_cancelDecryption->store(true);
        m_cancelDecryption.reset();
    }
    const int secrets = parser.secretCount();
    if (secrets == 0) {
        // A reload without secrets also releases a first playlist that was still waiting, because
        // this one replaces it.
        m_waitingForSecrets = false;
        apply(std::move(source), std::move(predicates), std::move(slides), parser.metadata(), reload);
        return;
    }
    LOG(INFO) << kLogPrefix << "Decrypting " << secrets << " secrets; the "
              << (reload ? "reloaded playlist is taken up" : "playlist starts") << " once they are ready";
    // Only the first load blocks the search; a reload keeps the old playlist playing unless the
    // first one never arrived.
    m_waitingForSecrets = m_waitingForSecrets || !reload;
    // Held until the worker answers; secretsDecrypted() adds the secrets to this metadata.
    m_incoming = {load, std::move(source), std::move(predicates), std::move(slides), parser.metadataWithoutSecrets(),
                  reload};
    // Each load gets its own flag, shared with its worker, so resetting m_cancelDecryption later
    // does not free the flag the worker is reading.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_cancelDecryption = cancel;
    // Not the GUI thread's real-time priority and CPU, should the pool start a thread.
    const NormalPlacementScope normal(QStringLiteral("secret decryption"));
    // The worker captures copies of the cipher data and the decrypter, because the parser is a
    // local of the caller and is gone once load() returns.
    m_decryption.start([this, load, cipherData = parser.cipherData(), decrypter = m_decrypter, cancel] {
        std::optional<KestrovaMetadata::Secrets> secrets =
            KestrovaMetadata::decryptSecrets(cipherData, decrypter, cancel.get());
        // The destructor waits for this thread, so the playlist is still there; the call
        // is dropped if it goes before the call is delivered.
        if (secrets)
            QMetaObject::invokeMethod(
                this, [this, load, secrets = std::move(*secrets)] { secretsDecrypted(load, secrets); },
                Qt::QueuedConnection);
    });
}

void Playlist::secretsDecrypted(quint64 load, const KestrovaMetadata::Secrets& secrets)
{
    if (load != m_loads)
        return; // a later load replaced this one
    // This job is finished, so a later load has nothing to cancel.
    m_cancelDecryption.reset();
    m_waitingForSecrets = false;
    // exchange leaves m_incoming empty, so the vectors it held are not kept alive twice.
    Incoming incoming = std::exchange(m_incoming, Incoming());
    incoming.metadata.setSecrets(secrets);
    apply(std::move(incoming.source), std::move(incoming.predicates), std::move(incoming.slides),
          std::move(incoming.metadata), incoming.reload);
}

void Playlist::apply(Source source, std::vector<SlidePredicate> predicates, std::vector<SlideInfo> slides,
                     KestrovaMetadata metadata, bool reload)
{
    // Only a reload can switch content. A reload from the same folder with the same version is an
    // edit in place and gives false.
    m_switchedContent = reload && (source.folder != m_source.folder || source.version != m_source.version);
    // Logged when a reload switches content, or when the first playlist has a known version.
    if (m_switchedContent || (!reload && !source.version.isEmpty()))
        LOG(INFO) << kLogPrefix << "Content version " << source.version.describe() << " from " << source.folder
                  << (reload ? " takes over after the build on screen" : " plays");
    m_source = std::move(source);
    // The search goes on with the new lists; a slide compiled from the old ones waits in
    // the delete queue until its builds are off screen.
    if (m_currentSlide)
        addToDeleteQueue(std::move(m_currentSlide));
    m_predicates = std::move(predicates);
    m_slides = std::move(slides);
    // The marker is an index into the old list, so it must not carry over to the new one.
    m_firstNonPlayableSlideIndex = -1;
    // Moving in the new vector invalidates the old iterator, so the search restarts at the first
    // slide.
    m_currentSlideInfo = m_slides.begin();
    m_metadata = std::move(metadata);
    if (reload) {
        viewermetrics::playlistReloads(true).add();
        emit updated();
    } else {
        LOG(INFO) << kLogPrefix << "Playlist has " << m_slides.size() << " slides and " << m_predicates.size()
                  << " predicates.";
    }
    emit metadataChanged(m_metadata);
}

void Playlist::update()
{
    LOG(INFO) << kLogPrefix << "Updating playlist";
    // Runs before parsing, so missing content is reported even when the new file is later
    // rejected.
    m_missingContent.check();
    Source source = currentSource();
    const PlaylistParser parser(source.folder, m_decrypter);
    // A file caught half-written by a sync must not replace the playlist on screen; the
    // write that completes it brings another change notification. A refused file was told
    // about already.
    if (parser.isMalformed()) {
        if (!parser.isRefused())
            LOG(WARNING) << kLogPrefix << "Playlist is invalid. Ignoring it.";
        viewermetrics::playlistReloads(false).add();
        return;
    }
    std::vector<SlidePredicate> predicates = parser.predicates();
    std::vector<SlideInfo> slides = parser.slides();
    // One bad index rejects the whole new playlist, and the old one keeps playing.
    if (!validate(predicates, slides)) {
        LOG(WARNING) << kLogPrefix << "Playlist is invalid. Ignoring it.";
        viewermetrics::playlistReloads(false).add();
        return;
    }
    load(parser, std::move(source), std::move(predicates), std::move(slides), true);
}

void Playlist::prepareNextPlayableBuild()
{
    VLOG(1) << kLogPrefix << "void Playlist::prepareNextPlayableBuild()";
    m_readyState->setNextBuildRequested();
}

void Playlist::markBuildNotUsedAnymore(QObject* build)
{
    if (!build)
        return;
    // A build whose property is already cleared by an earlier release yields nullptr here, so a
    // second release of the same build logs this warning.
    Slide* slide = build->property("parentSlide").value<Slide*>();
    if (!slide) {
        LOG(WARNING) << "Parent slide can't be nullptr.";
        return;
    }
    slide->markBuildNotUsed(build);
    // A released build no longer names its slide, which may be freed before the build
    // object itself is deleted.
    build->setProperty("parentSlide", QVariant());
}

bool Playlist::hasOneIdenticalBuild() const
{
    // Exactly two entries with one name, e.g. ["a","a"]; ["a","a","a"] gives false.
    return m_slides.size() == 2 && m_slides[0].name == m_slides[1].name;
}

void Playlist::dumpPlaylistToLogs() const
{
    if (m_slides.empty()) {
        LOG(INFO) << "Empty playlist";
        return;
    }
    // Slide details appear only at verbose level 1, while the empty case logs at INFO.
    for (const SlideInfo& slide : m_slides) {
        std::ostringstream indexes;
        for (const int index : slide.predicates)
            indexes << index << " ";
        VLOG(1) << slide.name << " predicates=[" << indexes.str() << "]";
    }
}

void Playlist::advanceToTheNextSlide()
{
    // On an empty list begin() equals end(), and incrementing it would step past the end.
    if (m_slides.empty())
        return;
    // Wraps around: with 3 slides, stepping from index 2 reaches end() and returns to index 0.
    ++m_currentSlideInfo;
    if (m_currentSlideInfo == m_slides.end())
        m_currentSlideInfo = m_slides.begin();
}

void Playlist::markFirstNonPlayableSlide(SlideIterator it)
{
    // Only the first slide that fails is recorded; later failures keep it until
    // markPlaylistHasPlayableSlides() or apply() clears it.
    if (m_firstNonPlayableSlideIndex == -1)
        m_firstNonPlayableSlideIndex = int(it - m_slides.begin());
}

void Playlist::markPlaylistHasPlayableSlides()
{
    m_firstNonPlayableSlideIndex = -1;
}

bool Playlist::playlistHasNoPlayableSlides(SlideIterator it) const
{
    // True when the search has come back round to the first slide it failed on, with no playable
    // slide in between. Example: marked at 2 of 5 slides, true again once the iterator is at 2.
    return m_firstNonPlayableSlideIndex != -1 && m_firstNonPlayableSlideIndex == int(it - m_slides.begin());
}

void Playlist::addToDeleteQueue(std::unique_ptr<Slide> slide)
{
    m_deleteQueue.push_back(std::move(slide));
}

void Playlist::processDeleteQueue()
{
    // Null entries are dropped as well; a slide stays queued while any of its builds is still in
    // use.
    const auto freeable = [](const std::unique_ptr<Slide>& slide) { return !slide || slide->noBuildsInUse(); };
    m_deleteQueue.erase(std::remove_if(m_deleteQueue.begin(), m_deleteQueue.end(), freeable), m_deleteQueue.end());
}

void Playlist::runStateMachine()
{
    // Each transition fires on a signal of its own source state. The self-transitions leave and
    // re-enter the state, which runs its entry work again.
    m_findNextPlayableBuildState->addTransition(m_findNextPlayableBuildState,
                                                &FindNextPlayableBuildState::enterLoadNextSlideState,
                                                m_loadNextSlideState);
    m_findNextPlayableBuildState->addTransition(m_findNextPlayableBuildState,
                                                &FindNextPlayableBuildState::enterFindNextPlayableBuildState,
                                                m_findNextPlayableBuildState);
    m_findNextPlayableBuildState->addTransition(m_findNextPlayableBuildState,
                                                &FindNextPlayableBuildState::enterPlayableBuildReadyState,
                                                m_playableBuildReadyState);
    m_loadNextSlideState->addTransition(m_loadNextSlideState, &LoadNextSlideState::enterCheckIfSlideIsPlayableState,
                                        m_checkIfSlideIsPlayableState);
    m_loadNextSlideState->addTransition(m_loadNextSlideState, &LoadNextSlideState::enterLoadNextSlideState,
                                        m_loadNextSlideState);
    m_checkIfSlideIsPlayableState->addTransition(m_checkIfSlideIsPlayableState,
                                                 &CheckIfSlideIsPlayableState::enterFindNextPlayableBuildState,
                                                 m_findNextPlayableBuildState);
    m_checkIfSlideIsPlayableState->addTransition(m_checkIfSlideIsPlayableState,
                                                 &CheckIfSlideIsPlayableState::enterLoadNextSlideState,
                                                 m_loadNextSlideState);
    m_checkIfSlideIsPlayableState->addTransition(m_checkIfSlideIsPlayableState,
                                                 &CheckIfSlideIsPlayableState::enterNoPlayableBuildsState,
                                                 m_noPlayableBuildsState);
    m_readyState->addTransition(m_readyState, &ReadyState::enterFindNextPlayableBuildState,
                                m_findNextPlayableBuildState);
    m_readyState->addTransition(m_readyState, &ReadyState::enterReadyState, m_readyState);
    m_noPlayableBuildsState->addTransition(m_noPlayableBuildsState, &NoPlayableBuildsState::enterFinishedState,
                                           m_finishedState);
    m_playableBuildReadyState->addTransition(m_playableBuildReadyState, &PlayableBuildReadyState::enterFinishedState,
                                             m_finishedState);
    // The build found by the search is handed to the ready state, which is the one that hands it
    // on.
    connect(m_findNextPlayableBuildState, &FindNextPlayableBuildState::buildReady, m_playableBuildReadyState,
            &PlayableBuildReadyState::setBuild);

    m_stateMachine.addState(m_readyState);
    m_stateMachine.addState(m_findNextPlayableBuildState);
    m_stateMachine.addState(m_loadNextSlideState);
    m_stateMachine.addState(m_checkIfSlideIsPlayableState);
    m_stateMachine.addState(m_noPlayableBuildsState);
    m_stateMachine.addState(m_playableBuildReadyState);
    m_stateMachine.addState(m_finishedState);
    // Each search ends in m_finishedState, and the finished handler below restarts the machine
    // here.
    m_stateMachine.setInitialState(m_readyState);

    // Queued: the machine has fully stopped by the time it is started again.
    connect(
        &m_stateMachine, &QStateMachine::finished, this,
        [this] {
            VLOG(1) << "Finished";
            m_stateMachine.start();
        },
        Qt::QueuedConnection);
    m_stateMachine.start();
}

bool Playlist::evaluatePredicate(const SlidePredicate& predicate, PredicateDateTime time)
{
    const bool result = predicate.evaluate(time);
    VLOG(3) << "Evaluated " << predicate << " to " << (result ? 1 : 0);
    return result;
}

bool Playlist::evaluatePredicate(const QString& predicate, PredicateDateTime time)
{
    // "NULL" is rejected before parsing, so it is logged as a missing index rather than as bad
    // text.
    if (predicate == QLatin1String("NULL")) {
        LOG(WARNING) << "Trying to evaluate NULL predicate " << predicate;
        return false;
    }
    bool ok = false;
    // Decimal only, e.g. "3" gives 3 and "x3" fails; "-1" parses but is caught by the range check
    // below.
    const int index = predicate.toInt(&ok, 10);
    if (!ok) {
        LOG(ERROR) << "Predicate should be an integer index into the predicate registry of the playlist. Received "
                   << cutForLog(predicate);
        return false;
    }
    VLOG(3) << "Should evaluate predicate #" << index;
    if (index < 0 || size_t(index) >= m_predicates.size()) {
        LOG(ERROR) << "Predicate index " << index << " is outside the predicate registry of "
                   << m_predicates.size() << " entries";
        return false;
    }
    return evaluatePredicate(m_predicates[size_t(index)], time);
}

const PredicateDateTime& Playlist::now()
{
    // Milliseconds since the epoch, e.g. tv_sec 1 and tv_usec 999999 give 1999. The returned
    // reference stays valid until the next call moves m_now.
    timeval now{};
    gettimeofday(&now, nullptr);
    m_now.setMSecsSinceEpoch(qint64(now.tv_sec) * 1000 + now.tv_usec / 1000);
    return m_now;
}

bool Playlist::evaluatePredicate(const QString& predicate)
{
    return evaluatePredicate(predicate, now());
}

bool Playlist::slideMayPlay(const std::vector<SlidePredicate>& predicates, const SlideInfo& slide,
                            PredicateDateTime time)
{
    // A slide without indexes is not limited by its list.
    if (slide.predicates.empty())
        return true;
    return std::any_of(slide.predicates.begin(), slide.predicates.end(), [&](int index) {
        // An index outside the registry counts as false for this slide rather than as an error.
        return index >= 0 && size_t(index) < predicates.size() && evaluatePredicate(predicates[size_t(index)], time);
    });
}

bool Playlist::anySlideMayPlayNow()
{
    const PredicateDateTime& time = now();
    // Slides share their predicates: each one runs at most once, however many slides name
    // it, so a playlist of thousands of scheduled-off slides is answered in a few runs.
    std::vector<signed char> holds(m_predicates.size(), -1);
    const auto predicateHolds = [&](int index) {
        if (index < 0 || size_t(index) >= m_predicates.size())
            return false;
        signed char& known = holds[size_t(index)];
        if (known < 0)
            known = evaluatePredicate(m_predicates[size_t(index)], time) ? 1 : 0;
        return known == 1;
    };
    return std::any_of(m_slides.begin(), m_slides.end(), [&](const SlideInfo& slide) {
        // Same rule as slideMayPlay, but cached. Example: 1000 slides that all name predicate 0,
        // which is false, cost one evaluation and give false.
        return slide.predicates.empty() || std::any_of(slide.predicates.begin(), slide.predicates.end(), predicateHolds);
    });
}

bool Playlist::currentSlideMayPlayNow()
{
    // The end() check covers an empty playlist and the time before the first apply().
    return m_currentSlideInfo != m_slides.end() && slideMayPlay(m_predicates, *m_currentSlideInfo, now());
}

bool Playlist::validate(const std::vector<SlidePredicate>& predicates, const std::vector<SlideInfo>& slides)
{
    for (const SlideInfo& slide : slides) {
        for (const int index : slide.predicates) {
            // With a registry of 3 entries, index 3 or -1 fails; registryIndex turns values
            // outside the int range into -1 so that they land here.
            if (index < 0 || size_t(index) >= predicates.size()) {
                LOG(WARNING) << "Slide " << slide.name << " is invalid due to an out of bounds predicate index: "
                             << index;
                return false;
            }
        }
    }
    return true;
}
