/*
 * Wires playback together: the constructor builds the five states that share this object, and
 * runStateMachine, once the window exists, finds the window's items by object name, links the
 * states with signal transitions and starts the machine. Surface status signals arrive in
 * surfaceStatusChanged, which ends a build that failed on screen. loadNextBuild and playNextBuild
 * hand the work of preparing and swapping surfaces to the QML functions object. A playlist update
 * either sets playlistUpdated, which the states read as a call to switch at once, or announces a
 * content switch.
 */
#include "playback/playbackcontrol.h"

#include "base/logging.h"
#include "playback/playbackcontrolstate.h"
#include "playlist/playlist.h"
#include "base/qmlfunctions.h"
#include "base/viewermetrics.h"
#include "playback/screenshotprovider.h"
#include "playback/timeline.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QVariant>

// Prints one field per line for the log, with the source passed through withEdgeAppIdsHidden like
// the other logged sources.
std::ostream& operator<<(std::ostream& stream, const PlayedBuildInfo& info)
{
    return stream << "Asset type: " << info.assetType << "\n"
                  << "Asset name: " << info.assetName << "\n"
                  << "Play counter: " << info.playCounter << "\n"
                  << "Started playing at: " << info.startedAt << " ms\n"
                  << "Finished playing at: " << info.finishedAt << " ms\n"
                  << "Source: " << withEdgeAppIdsHidden(info.source);
}

PlaybackControl::PlaybackControl(QQmlApplicationEngine& engine, Playlist& playlist, Timeline& timeline,
                                 ScreenshotProvider& screenshotProvider, QObject* parent)
    : QObject(parent)
    , engine(engine)
    , playlist(playlist)
    , timeline(timeline)
    , screenshotProvider(screenshotProvider)
    , initState(new InitState(*this))
    , loadNextBuildState(new LoadNextBuildState(*this))
    , findNextBuildState(new FindNextBuildState(*this))
    , startPlayingNextBuildWhenReadyState(new StartPlayingNextBuildWhenReadyState(*this))
    , playBuildState(new PlayBuildState(*this))
    , stateMachine(this)
    , nextBuild(nullptr, -1)
    , currentBuild(nullptr, -1)
{
    // Registered by name so PlayedBuildInfo can travel through queued signal connections and
    // QVariant.
    qRegisterMetaType<PlayedBuildInfo>("PlayedBuildInfo");
    // Every kind reads 0 before its first build.
    for (int type = 0; type <= int(AssetType::Unknown); ++type)
        viewermetrics::buildsPlayed(QString::fromLatin1(assetKind(AssetType(type))));
    // Only this is captured, so the body reaches the playlist as this->playlist rather than
    // through the constructor's parameter.
    connect(&playlist, &Playlist::updated, this, [this] {
        // An update starts a new skip round, so a build skipped before it is not taken as the
        // start of a full round.
        firstSkippedSincePlay.clear();
        // Another version's builds follow the one on screen once its time is out; one of
        // the old version prepared meanwhile is dropped. An edit in place takes over at once.
        if (this->playlist.lastReloadSwitchedContent()) {
            LOG(INFO) << "Content was switched; the build on screen plays its time out.";
            emit contentSwitched();
            return;
        }
        LOG(INFO) << "Playlist was updated.";
        // Nothing switches here: the states read this flag to preload without delay and swap at
        // once, and only the swap in StartPlayingNextBuildWhenReadyState clears it.
        playlistUpdated = true;
    });
}

void PlaybackControl::countStarted(const PlayedBuildInfo& info)
{
    const QString kind = QString::fromLatin1(assetKind(info.assetType));
    viewermetrics::buildsPlayed(kind).add();
    viewermetrics::onScreen().set({{"slide", info.slideName},
                                   {"build", QString::number(info.buildIndex)},
                                   {"kind", kind},
                                   {"asset", info.assetName}});
    if (info.content.isEmpty())
        viewermetrics::contentOnScreen().clear();
    else
        viewermetrics::contentOnScreen().set({{"version", info.content.version}, {"hash", info.content.hash}});
}

void PlaybackControl::runStateMachine()
{
    // The first root object is taken as the main window; with none, every handle stays empty and
    // the screenshot provider gets null.
    const auto roots = engine.rootObjects();
    QObject* window = roots.isEmpty() ? nullptr : roots.first();
    screenshotProvider.setWindow(qobject_cast<QQuickWindow*>(window));
    if (window) {
        functionsForCpp = window->findChild<QObject*>(QStringLiteral("functionsForCpp"));
        // surface0 starts as the active surface and surface1 as the inactive one; the two handles
        // trade places on every swap.
        activeSurface = BuildSurface(window->findChild<QObject*>(QStringLiteral("surface0")));
        inactiveSurface = BuildSurface(window->findChild<QObject*>(QStringLiteral("surface1")));
        idleImage = IdleImage(window->findChild<QObject*>(QStringLiteral("idleImage")));
        // Both surfaces are connected because either may be the active one later, and
        // surfaceStatusChanged compares the sender with activeSurface at call time. The
        // string-based SIGNAL/SLOT form is used because the surface is reached only through the
        // meta-object system.
        for (const BuildSurface& surface : {activeSurface, inactiveSurface}) {
            if (surface.qmlObject())
                connect(surface.qmlObject(), SIGNAL(cppStatusChanged(QString)), this,
                        SLOT(surfaceStatusChanged(QString)));
        }
    }

    // Each state leaves by emitting one of its enter signals. A transition that targets its own
    // source, like enterFindNextBuild here and enterPlayBuildState below, exits and re-enters the
    // state, so entered() runs again.
    initState->addTransition(initState, &InitState::enterFindNextBuildState, findNextBuildState);
    findNextBuildState->addTransition(findNextBuildState, &FindNextBuildState::enterLoadNextBuild, loadNextBuildState);
    findNextBuildState->addTransition(findNextBuildState, &FindNextBuildState::enterFindNextBuild, findNextBuildState);
    loadNextBuildState->addTransition(loadNextBuildState, &LoadNextBuildState::enterStartPlayingNextBuildState,
                                      startPlayingNextBuildWhenReadyState);
    loadNextBuildState->addTransition(loadNextBuildState, &LoadNextBuildState::enterFindNextBuild, findNextBuildState);
    startPlayingNextBuildWhenReadyState->addTransition(startPlayingNextBuildWhenReadyState,
                                                       &StartPlayingNextBuildWhenReadyState::enterPlayBuildState,
                                                       playBuildState);
    startPlayingNextBuildWhenReadyState->addTransition(startPlayingNextBuildWhenReadyState,
                                                       &StartPlayingNextBuildWhenReadyState::enterFindNextBuild,
                                                       findNextBuildState);
    playBuildState->addTransition(playBuildState, &PlayBuildState::enterFindNextBuild, findNextBuildState);
    playBuildState->addTransition(playBuildState, &PlayBuildState::enterPlayBuildState, playBuildState);

    stateMachine.addState(initState);
    stateMachine.addState(findNextBuildState);
    stateMachine.addState(loadNextBuildState);
    stateMachine.addState(startPlayingNextBuildWhenReadyState);
    stateMachine.addState(playBuildState);
    stateMachine.setInitialState(initState);
    // Qt starts the machine asynchronously, so InitState is entered once control returns to the
    // event loop.
    stateMachine.start();
}

void PlaybackControl::surfaceStatusChanged(const QString& status)
{
    // The surface preparing the next build is watched by the states that prepare it.
    if (sender() != activeSurface.qmlObject() || currentBuild.isEmpty() || currentInfo.failed
        || BuildSurface::loadStatusFromString(status) != BuildSurface::Error)
        return;
    // Set first so that later Error reports from the same surface are ignored, and so that the
    // swap does not mark a second stop for this build.
    currentInfo.failed = true;
    // Its time on screen ends here, not when the next build replaces the failed one.
    timeline.markNow(QStringLiteral("stop ") + currentBuild.getUniqueName());
    LOG(WARNING) << "Build " << currentInfo.buildIndex << " of slide \"" << currentInfo.slideName << "\" (asset \""
                 << currentInfo.assetName << "\", source \"" << withEdgeAppIdsHidden(currentInfo.source)
                 << "\") failed on screen: " << withEdgeAppIdsHidden(activeSurface.failureReason())
                 << "; the next build follows now";
    // LoadNextBuildState and StartPlayingNextBuildWhenReadyState fire their pending waits at once
    // on this signal, and PlayBuildState cuts its one-second recheck short.
    emit currentBuildFailed();
}

void PlaybackControl::loadNextBuild()
{
    // Asks QML to prepare nextBuild on the inactive surface, passing the active surface alongside;
    // readiness is reported back through the inactive surface's cppStatusChanged.
    qmlfunctions::call(functionsForCpp, qmlfunctions::mainWindow::prepareInactiveBuild, Qt::AutoConnection,
                       QVariant::fromValue(inactiveSurface.qmlObject()), QVariant::fromValue(activeSurface.qmlObject()),
                       QVariant::fromValue(nextBuild.qmlObject()));
}

void PlaybackControl::playNextBuild()
{
    // This runs right after the state has swapped the two handles, so inactiveSurface is the
    // surface leaving the screen and activeSurface is the one just prepared.
    qmlfunctions::call(functionsForCpp, qmlfunctions::mainWindow::playNextBuild, Qt::AutoConnection,
                       QVariant::fromValue(inactiveSurface.qmlObject()),
                       QVariant::fromValue(activeSurface.qmlObject()));
}
