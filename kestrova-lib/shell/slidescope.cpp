/*
 * Builds a narrower QML context for slides, a child of the engine's root context. In it,
 * "surfaceFactory", "webSettings" and "playlist" are small wrappers that forward only a few calls
 * to the real objects. The root context keeps the full WebSettings for the pages' own surfaces.
 * The wrappers hold plain references, so the surface factory, web settings and playlist must
 * outlive the scope. Window properties are set on the root context and hidden in the slide
 * context.
 */
#include "shell/slidescope.h"

#include "media/surfacefactory.h"
#include "playlist/playlist.h"
#include "web/websettings.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

// Keeps only a reference, so the factory must outlive the wrapper.
SlideSurfaces::SlideSurfaces(SurfaceFactory& factory, QObject* parent)
    : QObject(parent)
    , m_factory(factory)
{
}

QQuickItem* SlideSurfaces::createSurface(const QString& kind, QQuickItem* surfaceParent)
{
    return m_factory.createSurface(kind, surfaceParent);
}

void SlideSurfaces::setSurfaceParentItem(QQuickItem* item, QQuickItem* parent)
{
    m_factory.setSurfaceParentItem(item, parent);
}

void SlideSurfaces::destroySurface(QQuickItem* surface)
{
    m_factory.destroySurface(surface);
}

SlideWebSettings::SlideWebSettings(WebSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
}

// Both calls pass through unchanged; the wrapper is what limits what a slide can reach of
// WebSettings.
void SlideWebSettings::setupWebSettings(QQuickItem* webSurface)
{
    m_settings.setupWebSettings(webSurface);
}

void SlideWebSettings::installRequestInterceptor(QQuickItem* webSurface, const QString& url,
                                                 const QVariantMap& headersQml, bool includeMetadata)
{
    m_settings.installRequestInterceptor(webSurface, url, headersQml, includeMetadata);
}

SlidePredicates::SlidePredicates(Playlist& playlist, QObject* parent)
    : QObject(parent)
    , m_playlist(playlist)
{
}

// Predicate evaluation is the only part of the playlist a slide can reach.
bool SlidePredicates::evaluatePredicate(const QString& predicate)
{
    return m_playlist.evaluatePredicate(predicate);
}

SlideScope::SlideScope(QQmlEngine& engine, SurfaceFactory& surfaces, WebSettings& webSettings, Playlist& playlist,
                       QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_context(new QQmlContext(engine.rootContext(), this))
{
    // The wrappers are parented to the scope and die with it.
    m_context->setContextProperty(QStringLiteral("surfaceFactory"), new SlideSurfaces(surfaces, this));
    m_context->setContextProperty(QStringLiteral("webSettings"), new SlideWebSettings(webSettings, this));
    m_context->setContextProperty(QStringLiteral("playlist"), new SlidePredicates(playlist, this));
    // The pages' own surfaces need all of it (the certificate setting, the edge apps'
    // interceptors); the factory and the playlist serve slides only.
    m_engine.rootContext()->setContextProperty(QStringLiteral("webSettings"), &webSettings);
}

void SlideScope::setWindowProperty(const QString& name, QObject* object)
{
    // Set on the root, where the window's own QML sees it.
    m_engine.rootContext()->setContextProperty(name, object);
    // Undefined, not null: a slide's "typeof name" reads as if it did not exist.
    m_context->setContextProperty(name, QVariant());
}
