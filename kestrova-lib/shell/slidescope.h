// What slide documents reach of the viewer. Slides are compiled in a context of their own,
// a child of the engine's root context: there the names of the objects only the window and
// the surfaces use (the edge apps' server, the WiFi and notification controls, playback,
// the web logger, the timeline) read as undefined, and the three that Layer and Build use
// are narrow stand-ins that offer only what a slide may do anyway by declaring layers:
// make, move and drop the surface of an asset, set up its page, test a predicate.
//
// Layer and Build are composite types instantiated inside the slide's documents, so their
// scripts look names up through the slide's context: the stand-ins carry the names they
// use ("surfaceFactory", "webSettings", "playlist"). Surfaces are made by the factory in
// the root context and see the window's objects; the root context has no factory and no
// playlist, which nothing but slides use.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

class Playlist;
class QQmlContext;
class QQmlEngine;
class QQuickItem;
class SurfaceFactory;
class WebSettings;

// "surfaceFactory" as slides see it.
class SlideSurfaces : public QObject {
    Q_OBJECT
public:
    SlideSurfaces(SurfaceFactory& factory, QObject* parent);
    Q_INVOKABLE QQuickItem* createSurface(const QString& kind, QQuickItem* surfaceParent);
    Q_INVOKABLE void setSurfaceParentItem(QQuickItem* item, QQuickItem* parent);
    Q_INVOKABLE void destroySurface(QQuickItem* surface);

private:
    SurfaceFactory& m_factory;
};

// "webSettings" as slides see it.
class SlideWebSettings : public QObject {
    Q_OBJECT
public:
    SlideWebSettings(WebSettings& settings, QObject* parent);
    Q_INVOKABLE void setupWebSettings(QQuickItem* webSurface);
    Q_INVOKABLE void installRequestInterceptor(QQuickItem* webSurface, const QString& url,
                                               const QVariantMap& headersQml, bool includeMetadata);

private:
    WebSettings& m_settings;
};

// "playlist" as slides see it.
class SlidePredicates : public QObject {
    Q_OBJECT
public:
    SlidePredicates(Playlist& playlist, QObject* parent);
    Q_INVOKABLE bool evaluatePredicate(const QString& predicate);

private:
    Playlist& m_playlist;
};

class SlideScope : public QObject {
    Q_OBJECT
public:
    SlideScope(QQmlEngine& engine, SurfaceFactory& surfaces, WebSettings& webSettings, Playlist& playlist,
               QObject* parent = nullptr);

    // Sets a root context property for the window and the surfaces, hidden from slides.
    void setWindowProperty(const QString& name, QObject* object);
    // The context slides are created in.
    QQmlContext* context() const { return m_context; }

private:
    QQmlEngine& m_engine;
    QQmlContext* m_context;
};
