// The viewer's watchdogs, on a thread of their own so that they keep running when the
// GUI thread hangs: the web engine watchdog, the render watchdog and the affinity keeper.
// Keep-alives from the GUI thread reach them and, while the screen still renders, the
// service manager.
#pragma once

#include "shell/watchdognotifier.h"

#include <QObject>
#include <QThread>

class AffinityKeeper;
class QQuickWindow;
class RenderWatchdog;
class WebEngineWatchdog;

class WatchdogThread : public QObject {
    Q_OBJECT
public:
    // Sends the first keep-alive. Construct it before the GUI thread is pinned: the
    // affinity keeper takes the calling thread's CPUs as the ones to give back.
    explicit WatchdogThread(WatchdogNotifier notifier, QObject* parent = nullptr);
    ~WatchdogThread() override;

    // The window whose frames show that the screen is alive.
    void watchWindow(QQuickWindow* window);

public slots:
    // A keep-alive from the GUI thread, to the service manager and the web engine
    // watchdog. The service manager hears nothing while the watched window renders no
    // frames.
    void keepAlive();

private:
    WatchdogNotifier m_notifier;
    WebEngineWatchdog* m_webEngineWatchdog;
    RenderWatchdog* m_renderWatchdog;
    AffinityKeeper* m_affinityKeeper;
    QQuickWindow* m_window = nullptr;
    QThread m_thread;
};
