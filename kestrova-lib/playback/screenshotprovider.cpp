/*
 * Keeps the latest capture of the set window so that QML image requests can be served from it.
 * grabScreenshot must run before requestImage has anything real to return, and the window pointer
 * clears itself if that window is destroyed.
 */
#include "playback/screenshotprovider.h"

#include "base/logging.h"

#include <QQuickWindow>

ScreenshotProvider::ScreenshotProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

void ScreenshotProvider::setWindow(QQuickWindow* window)
{
    this->window = window;
}

QImage ScreenshotProvider::grabScreenshot()
{
    if (!window) {
        LOG(WARNING) << "Screenshot provider has no window";
        return QImage();
    }
    // The new capture replaces the kept one only on this path, so a call without a window leaves
    // the earlier capture in place.
    lastScreenshot = window->grabWindow();
    return lastScreenshot;
}

QImage ScreenshotProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    Q_UNUSED(id)
    if (lastScreenshot.isNull()) {
        LOG(WARNING) << "No screenshot set";
        QImage black(requestedSize, QImage::Format_RGBA8888);
        black.fill(Qt::black);
        return black;
    }
    if (size)
        *size = lastScreenshot.size();
    return lastScreenshot;
}
