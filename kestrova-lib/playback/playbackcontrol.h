// Drives what is on screen: asks the playlist for the next playable build, has the main
// window prepare it invisibly on the inactive build surface while the current build plays,
// then swaps the two surfaces in one step and reports the build that left the screen.
#pragma once

#include "playback/build.h"

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QStateMachine>
#include <QString>

#include <ostream>

class Playlist;
class QQmlApplicationEngine;
class ScreenshotProvider;
class Timeline;
class InitState;
class FindNextBuildState;
class LoadNextBuildState;
class StartPlayingNextBuildWhenReadyState;
class PlayBuildState;

// What playback reports about a build: once it has come on screen (without its end and
// screenshot yet) and once it has left the screen.
struct PlayedBuildInfo {
    qint64 startedAt = 0;  // timeline ms of its last "play" event
    qint64 finishedAt = 0; // timeline ms of its last "stop" event
    AssetType assetType = AssetType::Unknown;
    QString assetName;
    int playCounter = 0;
    QString source;
    QString slideName;   // the playlist's name of its slide
    int buildIndex = -1; // its place among its slide's builds
    bool hasAsset = false; // false: none of its layers had anything to show
    bool failed = false;   // it failed on screen (a page given up), which ended it then
    ContentVersion content; // the content version it came from
    QImage screenshot; // the window as it looked when the build left the screen
};

std::ostream& operator<<(std::ostream& stream, const PlayedBuildInfo& info);

Q_DECLARE_METATYPE(PlayedBuildInfo)

class PlaybackControl : public QObject {
    Q_OBJECT
public:
    PlaybackControl(QQmlApplicationEngine& engine, Playlist& playlist, Timeline& timeline,
                    ScreenshotProvider& screenshotProvider, QObject* parent = nullptr);

    // Finds the window's items and starts the machine; called once the window is loaded.
    void runStateMachine();

    // Has the main window prepare the next build on the inactive surface.
    void loadNextBuild();
    // Has the main window swap in the prepared surface.
    void playNextBuild();

signals:
    // A build came on screen; its finishedAt is not known yet.
    void buildStarted(PlayedBuildInfo buildInfo);
    void buildPlayed(PlayedBuildInfo buildInfo);
    void screenshotUpdated(int id);
    // The build on screen failed: the states that wait for its end stop waiting.
    void currentBuildFailed();
    // The playlist now comes from another content version: a build prepared from the old
    // one is dropped, the one on screen plays on.
    void contentSwitched();

private slots:
    // A build surface's status; an error of the one on screen ends its build.
    void surfaceStatusChanged(const QString& status);

private:
    friend class PlaybackControlState;
    friend class InitState;
    friend class FindNextBuildState;
    friend class LoadNextBuildState;
    friend class StartPlayingNextBuildWhenReadyState;
    friend class PlayBuildState;

    // Counts a build that came on screen and names it as the one on screen.
    static void countStarted(const PlayedBuildInfo& info);

    QQmlApplicationEngine& engine;
    Playlist& playlist;
    Timeline& timeline;
    ScreenshotProvider& screenshotProvider;
    QObject* functionsForCpp = nullptr;
    InitState* initState;
    LoadNextBuildState* loadNextBuildState;
    FindNextBuildState* findNextBuildState;
    StartPlayingNextBuildWhenReadyState* startPlayingNextBuildWhenReadyState;
    PlayBuildState* playBuildState;
    QStateMachine stateMachine;
    Build nextBuild;
    Build currentBuild;
    // What is known of the current build since it came on screen.
    PlayedBuildInfo currentInfo;
    BuildSurface activeSurface;
    BuildSurface inactiveSurface;
    IdleImage idleImage;
    int playCounter = 0;
    int buildSequence = 0;
    bool playlistUpdated = false;
    // "<slide>#<build index>" of the first build skipped since one came on screen or the
    // playlist changed; empty when none was.
    QString firstSkippedSincePlay;
};
