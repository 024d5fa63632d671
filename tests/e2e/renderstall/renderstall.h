// A test-only item that blocks the render thread once, for a set time, a while after it
// is shown in a window (at once when that while is 0): a hanging GL driver as the viewer
// sees it.
#pragma once

#include <QQuickItem>

#include <atomic>

class RenderStall : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(int stallMs MEMBER m_stallMs)
    Q_PROPERTY(int afterMs MEMBER m_afterMs)
public:
    explicit RenderStall(QQuickItem* parent = nullptr);

private:
    void watch(QQuickWindow* window);

    int m_stallMs = 0;
    int m_afterMs = 0;
    std::atomic<bool> m_armed{false};
};
