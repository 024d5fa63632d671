// The viewer's model of what to play: the predicate registry, the slide list and the
// device metadata from playlist.json, the slide being compiled or played and the slides
// waiting to be freed. Playback asks it for the next build; a search machine answers.
#pragma once

#include "base/contentfolder.h"
#include "playlist/decrypter.h"
#include "playlist/kestrovametadata.h"
#include "playlist/missingcontentreport.h"
#include "playlist/playlistwatcher.h"
#include "playlist/predicatedatetime.h"
#include "playlist/slide.h"
#include "playlist/slideinfo.h"
#include "playlist/slidepredicate.h"

#include <QObject>
#include <QPointer>
#include <QQmlContext>
#include <QStateMachine>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

class QQmlEngine;
class PlaylistParser;
class ReadyState;
class FindNextPlayableBuildState;
class LoadNextSlideState;
class CheckIfSlideIsPlayableState;
class NoPlayableBuildsState;
class PlayableBuildReadyState;
class FinishedState;

class Playlist : public QObject {
    Q_OBJECT
public:
    using SlideIterator = std::vector<SlideInfo>::iterator;

    // Loads playlist.json from the content folder, starts watching it and starts the
    // search machine.
    Playlist(const QString& contentPath, QQmlEngine& engine, Decrypter decrypter);
    Playlist(const QString& contentPath, QQmlEngine& engine);
    ~Playlist() override;

    // Requests a search; the answer comes as nextPlayableBuildIsReady or noPlayableBuilds.
    // Requests made before the search starts are answered once.
    void prepareNextPlayableBuild();
    // A build has left the screen or failed to load.
    void markBuildNotUsedAnymore(QObject* build);
    // The context slide documents are created in (see SlideCompiler); the engine's root
    // context until one is given.
    void setSlideContext(QQmlContext* context) { m_slideContext = context; }
    // Two slides of the same name: playback retries differently after a failed build.
    bool hasOneIdenticalBuild() const;

    const KestrovaMetadata& kestrovaMetadata() const { return m_metadata; }
    const std::vector<SlidePredicate>& predicates() const { return m_predicates; }
    const std::vector<SlideInfo>& slides() const { return m_slides; }
    void dumpPlaylistToLogs() const;
    const std::vector<std::unique_ptr<Slide>>& getDeleteQueue() const { return m_deleteQueue; }

    // Evaluates one predicate and logs the answer.
    static bool evaluatePredicate(const SlidePredicate& predicate, PredicateDateTime time);
    // Evaluates the registry entry whose index is written as decimal text; "NULL" (a build
    // no slide assigned an index to), other text and indexes outside the registry give false.
    bool evaluatePredicate(const QString& predicate, PredicateDateTime time);
    // The same at the current moment.
    Q_INVOKABLE bool evaluatePredicate(const QString& predicate);

    // Whether the slide may play at `time` as far as its index list tells, without its
    // document: false only when it lists indexes and every one of them is false then (its
    // builds take their predicates from that list). A slide without indexes keeps the
    // predicates its document gives its builds, so it may play.
    static bool slideMayPlay(const std::vector<SlidePredicate>& predicates, const SlideInfo& slide,
                             PredicateDateTime time);
    // Whether some slide of the playlist may play now, by slideMayPlay.
    bool anySlideMayPlayNow();

    // Every index of every slide lies inside the registry.
    static bool validate(const std::vector<SlidePredicate>& predicates, const std::vector<SlideInfo>& slides);

    // Used by the states of the search machine.
    void advanceToTheNextSlide();
    // The longest the search passes over slides that may not play before the event loop
    // gets a turn (4 ms).
    void setSearchStretch(std::chrono::nanoseconds stretch) { m_searchStretch = stretch; }
    std::chrono::nanoseconds searchStretch() const { return m_searchStretch; }
    void markFirstNonPlayableSlide(SlideIterator it);
    void markPlaylistHasPlayableSlides();
    bool playlistHasNoPlayableSlides(SlideIterator it) const;
    void addToDeleteQueue(std::unique_ptr<Slide> slide);
    void processDeleteQueue();
    void runStateMachine();
    // The current slide may play now, by slideMayPlay: worth compiling.
    bool currentSlideMayPlayNow();
    // The first playlist waits for its secrets: no search starts before it is taken up.
    bool waitingForSecrets() const { return m_waitingForSecrets; }

    // The folder the playlist taken up was read from (the content path's links resolved)
    // and the content version it holds; its slides are compiled from there.
    const QString& playingFolder() const { return m_source.folder; }
    const ContentVersion& contentVersion() const { return m_source.version; }
    // Whether the last reload came from another folder or version (a sync's switch), not
    // from an edit of the playlist in place.
    bool lastReloadSwitchedContent() const { return m_switchedContent; }

public slots:
    // Reloads playlist.json; an invalid file is ignored and the previous playlist stays.
    void update();

signals:
    void nextPlayableBuildIsReady(QObject* build);
    void noPlayableBuilds();
    void updated();
    void metadataChanged(KestrovaMetadata metadata);

private:
    // Where one reading of the playlist came from.
    struct Source {
        QString folder;
        ContentVersion version;
    };
    Source currentSource() const;

    // A read playlist on its way in while its secrets are decrypted.
    struct Incoming {
        quint64 load = 0;
        Source source;
        std::vector<SlidePredicate> predicates;
        std::vector<SlideInfo> slides;
        KestrovaMetadata metadata;
        bool reload = false;
    };

    // m_now moved to the current moment.
    const PredicateDateTime& now();
    // Takes up a read playlist: at once, or, when its metadata has secrets, once a thread
    // of its own has decrypted them, so that the GUI thread never waits for them and the
    // lists and the metadata change together (no build of a new playlist starts without
    // the secrets it brings). A later load replaces one still on its way.
    void load(const PlaylistParser& parser, Source source, std::vector<SlidePredicate> predicates,
              std::vector<SlideInfo> slides, bool reload);
    void secretsDecrypted(quint64 load, const KestrovaMetadata::Secrets& secrets);
    void apply(Source source, std::vector<SlidePredicate> predicates, std::vector<SlideInfo> slides,
               KestrovaMetadata metadata, bool reload);

    friend class FindNextPlayableBuildState;
    friend class LoadNextSlideState;
    friend class CheckIfSlideIsPlayableState;

    std::vector<SlidePredicate> m_predicates;
    std::vector<SlideInfo> m_slides;
    SlideIterator m_currentSlideInfo;
    KestrovaMetadata m_metadata;
    std::unique_ptr<Slide> m_currentSlide;
    QString m_contentPath;
    Source m_source;
    bool m_switchedContent = false;
    QStateMachine m_stateMachine;
    QQmlEngine& m_engine;
    QPointer<QQmlContext> m_slideContext;
    PlaylistWatcher m_watcher;
    MissingContentReport m_missingContent;
    int m_firstNonPlayableSlideIndex = -1;
    // A quarter of a frame at 60 Hz.
    std::chrono::nanoseconds m_searchStretch{4000000};
    // Fixed to the system time zone when the playlist is made; moved to now on every call.
    PredicateDateTime m_now;
    ReadyState* m_readyState;
    FindNextPlayableBuildState* m_findNextPlayableBuildState;
    LoadNextSlideState* m_loadNextSlideState;
    CheckIfSlideIsPlayableState* m_checkIfSlideIsPlayableState;
    NoPlayableBuildsState* m_noPlayableBuildsState;
    PlayableBuildReadyState* m_playableBuildReadyState;
    FinishedState* m_finishedState;
    std::vector<std::unique_ptr<Slide>> m_deleteQueue;
    Decrypter m_decrypter;
    // Decryption, one at a time; a stale one is cancelled between two secrets.
    QThreadPool m_decryption;
    std::shared_ptr<std::atomic<bool>> m_cancelDecryption;
    quint64 m_loads = 0;
    Incoming m_incoming;
    bool m_waitingForSecrets = false;
};
