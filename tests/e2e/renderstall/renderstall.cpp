/*
 * A QML item that, once it is placed in a window, waits afterMs milliseconds, arms itself and asks
 * for a frame, then sleeps stallMs on the render thread right after that frame is drawn; the
 * plugin registers it for QML as RenderStall 1.0.
 */
#include "renderstall.h"

#include <QQmlExtensionPlugin>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml>

#include <chrono>
#include <thread>

RenderStall::RenderStall(QQuickItem* parent)
    : QQuickItem(parent)
{
    connect(this, &QQuickItem::windowChanged, this, &RenderStall::watch);
}

void RenderStall::watch(QQuickWindow* window)
{
    if (!window)
        return;
    // After the frame is drawn the GUI thread is free again: only the render thread hangs.
    connect(window, &QQuickWindow::afterRendering, this, [this] {
        // exchange both reads and clears the flag, so each arming stalls exactly one frame and
        // later frames pass straight through.
        if (!m_armed.exchange(false))
            return;
        qInfo("Render thread blocked for %d ms", m_stallMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(m_stallMs));
        qInfo("Render thread unblocked");
    }, Qt::DirectConnection);
    QTimer::singleShot(m_afterMs, window, [this, window] {
        m_armed = true;
        window->update();
    });
}

class RenderStallPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char* uri) override { qmlRegisterType<RenderStall>(uri, 1, 0, "RenderStall"); }
};

#include "renderstall.moc"
