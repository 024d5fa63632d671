/*
 * Maps an asset kind to a compiled-in QML document, builds a QQuickItem from it in the factory's
 * engine, and keeps the item as a QObject child of the factory. Removal takes three steps.
 * destroySurface asks the surface to clean up. The surface's cleanupDone signal reaches
 * deleteSurfaceLater, which posts deleteLater after a short delay. The destroyed signal then
 * lowers the live count that createSurface raised. backendFromString and videoSurfaceName pick the
 * video document from the VIDEO_BACKEND value.
 */
#include "media/surfacefactory.h"

#include "base/logging.h"
#include "base/qmlfunctions.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>
#include <QtGlobal>

namespace {
// Gives a surface's last paint and signal handlers time to finish before it goes.
constexpr int kDeleteDelayMs = 100;

// Gives an untyped pointer so the log prints an address; a null item or parent is fine, since
// nothing is dereferenced.
const void* address(const QObject* object)
{
    return static_cast<const void*>(object);
}
} // namespace

// Matches exactly and with case, so VIDEO_BACKEND=gst or an empty value gives Default, which
// videoSurfaceName maps to the GStreamer document.
SurfaceFactory::VideoBackend backendFromString(const QString& value)
{
    VLOG(1) << "Using backend from string: " << value;
    if (value == QLatin1String("QT"))
        return SurfaceFactory::VideoBackend::Qt;
    if (value == QLatin1String("GST"))
        return SurfaceFactory::VideoBackend::Gst;
    VLOG(1) << "Default video backend is used.";
    return SurfaceFactory::VideoBackend::Default;
}

QString videoSurfaceName(SurfaceFactory::VideoBackend backend)
{
    if (backend == SurfaceFactory::VideoBackend::Qt)
        return QStringLiteral("MultimediaSurface.qml");
    return QStringLiteral("VideoSurface.qml");
}

SurfaceFactory::SurfaceFactory(QQmlEngine& engine, QObject* parent)
    : QObject(parent)
    , m_engine(engine)
{
}

QUrl SurfaceFactory::surfaceDocument(const QString& kind)
{
    QString name;
    if (kind == QLatin1String("web")) {
        name = QStringLiteral("WebSurface.qml");
    } else if (kind == QLatin1String("edge-app")) {
        name = QStringLiteral("EdgeAppSurface.qml");
    } else if (kind == QLatin1String("video")) {
        // Read on every creation, so a changed environment applies to the next video.
        const QString value = qEnvironmentVariable("VIDEO_BACKEND", QStringLiteral("default"));
        // An unset variable reads as "default", which matches neither "QT" nor "GST" and so gives
        // VideoSurface.qml.
        name = videoSurfaceName(backendFromString(value));
    } else if (kind == QLatin1String("image")) {
        name = QStringLiteral("ImageSurface.qml");
    } else if (kind == QLatin1String("screenshot")) {
        name = QStringLiteral("ScreenshotSurface.qml");
    } else if (kind == QLatin1String("audio")) {
        // QtMultimedia plays audio whatever serves video.
        name = QStringLiteral("MultimediaSurface.qml");
    } else if (kind == QLatin1String("intro")) {
        LOG(ERROR) << "Intro asset type is not supported for Qt 5";
        return {};
    } else if (kind == QLatin1String("animated-image")) {
        name = QStringLiteral("AnimatedImageSurface.qml");
    } else {
        LOG(WARNING) << "Unknown surface type: " << kind;
        return {};
    }
    return QUrl(QStringLiteral("qrc:///qml/") + name);
}

QQuickItem* SurfaceFactory::createSurface(const QString& kind, QQuickItem* surfaceParent)
{
    const QUrl document = surfaceDocument(kind);
    if (document.isEmpty())
        return nullptr;

    // Compiled-in documents load synchronously; nothing is kept between calls.
    QQmlComponent component(&m_engine, document);
    // create() returns null when the document has errors; any object it returns belongs to the
    // caller until setParent below.
    QObject* object = component.create();
    auto* surface = qobject_cast<QQuickItem*>(object);
    // A document whose root is not a visual item cannot be placed in the scene, so the object is
    // deleted here rather than kept.
    if (!surface) {
        if (object) {
            LOG(WARNING) << "Can't create surface: " << document.toString() << " is not an item";
            delete object;
        } else {
            LOG(WARNING) << "Can't create surface: " << component.errorString();
        }
        return nullptr;
    }

    surface->setParentItem(surfaceParent);
    // As a child of the factory the surface is never collected by the engine; it ends
    // through deleteSurfaceLater or with the factory.
    surface->setParent(this);
    // Each counted surface is connected here, so its destruction lowers the count once, whichever
    // path deletes it.
    connect(surface, &QObject::destroyed, this, &SurfaceFactory::surfaceDestroyed);
    ++m_surfaceCount;
    VLOG(1) << "Surface created. Total surfaces: " << m_surfaceCount;
    return surface;
}

void SurfaceFactory::setSurfaceParentItem(QQuickItem* item, QQuickItem* parent)
{
    VLOG(1) << "Setting item's " << address(item) << " parent to " << address(parent);
    if (item)
        item->setParentItem(parent);
}

void SurfaceFactory::destroySurface(QQuickItem* surface)
{
    if (!surface)
        return;
    // The surface decides when it is clean: most at once, a loading web page later.
    connect(surface, SIGNAL(cleanupDone(QQuickItem*)), this, SLOT(deleteSurfaceLater(QQuickItem*)));
    // The QML side's initiateCleanup starts the surface's own teardown; when it is done,
    // cleanupDone reaches deleteSurfaceLater through the connection just made.
    qmlfunctions::call(surface, qmlfunctions::surface::initiateCleanup, Qt::AutoConnection);
}

void SurfaceFactory::deleteSurfaceLater(QQuickItem* surface)
{
    VLOG(1) << "Deleting surface after " << kDeleteDelayMs << "ms. " << address(surface);
    // The guard turns null if the surface is deleted within the delay, so the timer never touches
    // a dead item; the raw pointer serves only the log. The factory as context drops the timer if
    // the factory goes first, taking its child surfaces with it.
    QPointer<QQuickItem> guard(surface);
    QTimer::singleShot(kDeleteDelayMs, this, [guard, surface] {
        VLOG(1) << "Posting to delete surface!" << address(surface);
        if (guard)
            guard->deleteLater();
    });
}

void SurfaceFactory::surfaceDestroyed()
{
    // Runs from QObject::destroyed of each surface createSurface made, matching its one increment.
    --m_surfaceCount;
    VLOG(1) << "Surface destroyed. Total surfaces: " << m_surfaceCount;
}
