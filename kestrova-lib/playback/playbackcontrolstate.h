// The five states of the playback machine. Each state's entry action does its work and
// emits the signal that leads to the next state.
#pragma once

#include "base/viewermetrics.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QState>
#include <QString>
#include <QTimer>

class PlaybackControl;

// While nothing may play the playlist is asked again at every wall-clock multiple of this,
// so a slot that starts on a whole minute (as schedules write them) plays at once.
constexpr qint64 kNothingPlayableRecheckMs = 10000;
// Milliseconds from `msecsSinceEpoch` to the next check while nothing may play: just past
// the next multiple of kNothingPlayableRecheckMs, never more than that interval away.
qint64 nothingPlayableRecheckDelay(qint64 msecsSinceEpoch);

class PlaybackControlState : public QState {
    Q_OBJECT
public:
    PlaybackControlState(PlaybackControl& control, const QString& name);

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;
    virtual void entered() = 0;
    // Drops the build being prepared, which failed for `reason`, with a line naming the
    // build; the build on screen plays on. True when the next build is to be searched at
    // once; otherwise `retryTimer` is started, since with one build that is all the playlist
    // has the search would fail it again straight away.
    // `why` is counted in the skipped builds' metric.
    bool skipNextBuild(QTimer& retryTimer, const QString& reason, viewermetrics::SkipReason why);
    // Drops the next build, prepared from a content version no longer current (on the
    // inactive surface once its loading started); the build on screen plays on.
    void dropPreparedBuild(bool onSurface);
    // Why the prepared build failed, as its surface said.
    QString surfaceFailure() const;
    viewermetrics::SkipReason surfaceSkipReason() const;

    PlaybackControl& control;
};

class InitState : public PlaybackControlState {
    Q_OBJECT
public:
    explicit InitState(PlaybackControl& control);

signals:
    void enterFindNextBuildState();

protected:
    void entered() override;
};

class FindNextBuildState : public PlaybackControlState {
    Q_OBJECT
public:
    explicit FindNextBuildState(PlaybackControl& control);

signals:
    void enterLoadNextBuild();
    void enterFindNextBuild();

protected:
    void entered() override;
    void onExit(QEvent* event) override;

private:
    void buildReceived(QObject* build);
    void nothingPlayable();
    // While nothing may play: searches again once a slide may, else waits for the next check.
    void recheckNothingPlayable();
    // Waits for the next check, and says so in the log at most once a minute.
    void waitWhileNothingPlayable();

    // The next check while nothing may play. Asking the playlist whether a slide may play
    // costs no slide document; only a slide that may play is compiled, by a new search.
    QTimer retryTimer;
    // Since the last line saying nothing may play; invalid while something plays.
    QElapsedTimer sinceNothingPlayableLine;
};

class LoadNextBuildState : public PlaybackControlState {
    Q_OBJECT
public:
    explicit LoadNextBuildState(PlaybackControl& control);

signals:
    void enterFindNextBuild();
    void enterStartPlayingNextBuildState();

protected:
    void entered() override;
    void onExit(QEvent* event) override;

private slots:
    void startLoadingNextBuild();
    void processQmlLoadStatusChange(const QString& status);
    void processBuildLoadFailure(const QString& reason, viewermetrics::SkipReason why);

private:
    void disconnectStatus();

    QTimer preloadTimer;
    QTimer loadTimeoutTimer;
    // Since the preparation of the build started.
    QElapsedTimer preparing;
    QTimer retryTimer;
};

class StartPlayingNextBuildWhenReadyState : public PlaybackControlState {
    Q_OBJECT
public:
    explicit StartPlayingNextBuildWhenReadyState(PlaybackControl& control);

signals:
    void enterPlayBuildState();
    void enterFindNextBuild();

protected:
    void entered() override;
    void onExit(QEvent* event) override;

private slots:
    // The prepared build waits out of sight and may still fail (a page that dies after it
    // loaded); it is then skipped as a build that failed to load.
    void processQmlStatusChange(const QString& status);

private:
    void playNextBuild();
    void stopWatchingStatus();

    QTimer playTimer;
    QTimer retryTimer;
    QPointer<QObject> watchedSurface;
    // How long the swap's own work takes (screenshot, report, surfaces), as a running
    // average: the timer fires that much before the current build's time is up, so the
    // next one is on screen when it is.
    qint64 swapLeadMs = 0;
};

class PlayBuildState : public PlaybackControlState {
    Q_OBJECT
public:
    explicit PlayBuildState(PlaybackControl& control);

signals:
    void enterFindNextBuild();
    void enterPlayBuildState();

protected:
    void entered() override;
    void onExit(QEvent* event) override;

private:
    // Checks the playing build again every second.
    QTimer recheckTimer;
};
