/*
 * Compiles a slide document through the viewer's slide compiler on an engine prepared as the
 * viewer prepares its own, then walks the result to record builds, animation counts, empty layers
 * and assets with their source places. `load` runs the compiler and waits on a local event loop
 * for its success or failure signal. Engine warnings go to whichever list `m_collecting` points
 * at. `load` points it at the document's warnings while compiling, and `locate` briefly swaps in
 * its own list to read one object's file and line. The `Viewer` made in the constructor is exposed
 * to documents and also resolves asset paths.
 */
#include "slidedocuments.h"

#include "base/contentfolder.h"
#include "playlist/slide.h"
#include "playlist/slidecompiler.h"
#include "media/viewer.h"

#include <QDir>
#include <QEventLoop>
#include <QJSValue>
#include <QQmlContext>
#include <QQmlInfo>
#include <QQmlListReference>
#include <QQuickItem>
#include <QTimer>
#include <QUrl>

namespace {

// If neither compiler signal comes within 30 seconds, the loop quits with no item, and the slide
// counts as not compiled.
constexpr int kCompileTimeoutMs = 30000;

QVariant plain(QVariant value)
{
    // Values coming from QML may arrive as QJSValue. Converting them lets toList and toMap see
    // their contents.
    return value.canConvert<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
}

QVariantList callList(QObject* object, const char* function)
{
    QVariant result;
    // A null object, or one without that method, gives an empty list, so such a build counts no
    // animations and no assets.
    if (!object || !QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result)))
        return {};
    return plain(result).toList();
}

// Whether `object` could be bound to the property: its type or one derived from it.
bool fitsProperty(const QObject* object, const QMetaProperty& property)
{
    // The property type name is compared without its pointer star ("Foo*" becomes "Foo") against
    // each class up the object's superclass chain.
    const QByteArray wanted = QByteArray(property.typeName()).replace('*', "");
    for (const QMetaObject* type = object->metaObject(); type; type = type->superClass()) {
        if (wanted == type->className())
            return true;
    }
    return false;
}

} // namespace

SlideDocuments::SlideDocuments(const QString& contentPath, QObject* parent)
    : QObject(parent)
    , m_contentPath(contentPath)
{
    // As the viewer sets its engine up: the Kestrova module from the resources, and the
    // Viewer object that slide documents may bind to (rotation).
    m_engine.addImportPath(QStringLiteral("qrc:///"));
    m_engine.setOutputWarningsToStandardError(false);
    // Warnings are kept only while a collector is set. With standard-error output turned off, any
    // others are dropped.
    connect(&m_engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& warnings) {
        if (m_collecting)
            *m_collecting += warnings;
    });
    Slide::registerMetaType();
    m_viewer = std::make_unique<Viewer>(contentPath);
    m_engine.rootContext()->setContextProperty(QStringLiteral("Viewer"), m_viewer.get());
}

SlideDocuments::~SlideDocuments() = default;

QString SlideDocuments::relativeName(const QUrl& url) const
{
    if (!url.isLocalFile())
        return url.toString();
    // A local file outside the content folder gets a relative path that climbs out with "..".
    return QDir(m_contentPath).relativeFilePath(url.toLocalFile());
}

QString SlideDocuments::assetPath(const QString& source) const
{
    return m_viewer->resolvePathToAsset(source).toLocalFile();
}

// The engine knows where each object of a document was written; a QML warning about the
// object carries that place, which is how it is read here.
void SlideDocuments::locate(QObject* object, QString* file, int* line)
{
    QList<QQmlError> found;
    QList<QQmlError>* outer = m_collecting;
    m_collecting = &found;
    qmlWarning(object) << "located"; // the engine adds the place only to a non-empty text
    // Restoring the outer collector keeps the "located" warning out of the document's warnings
    // while `load` is still collecting.
    m_collecting = outer;
    // When the engine gave no place, `file` and `line` keep their previous values.
    if (found.isEmpty())
        return;
    *file = relativeName(found.first().url());
    *line = found.first().line();
}

bool SlideDocuments::findEmptyLayer(QObject* layer, SlideEmptyLayer* empty)
{
    if (layer->property("asset").value<QObject*>())
        return false;
    const QMetaProperty assetProperty = layer->metaObject()->property(layer->metaObject()->indexOfProperty("asset"));
    // Objects written inside the layer without being bound land in its `resources` list.
    QQmlListReference resources(layer, "resources", &m_engine);
    for (int i = 0; i < resources.count(); ++i) {
        QObject* resource = resources.at(i);
        // The first resource that could be bound as the asset decides the case, and its place is
        // reported instead of the layer's.
        if (resource && fitsProperty(resource, assetProperty)) {
            empty->unboundAsset = true;
            locate(resource, &empty->file, &empty->line);
            return true;
        }
    }
    // Items of its own (sublayers, text) show something without an asset.
    const auto* item = qobject_cast<QQuickItem*>(layer);
    if (item && !item->childItems().isEmpty())
        return false;
    locate(layer, &empty->file, &empty->line);
    return true;
}

SlideDocument SlideDocuments::load(const SlideInfo& info)
{
    SlideDocument document;
    SlideCompiler compiler(m_engine);
    QEventLoop loop;
    QObject* item = nullptr;
    bool done = false;
    // `done` is checked after `load` because a signal that fired within `load` itself must not
    // lead to waiting on the loop.
    connect(&compiler, &SlideCompiler::slideLoaded, &loop, [&](const QString&, QObject* slide) {
        item = slide;
        done = true;
        loop.quit();
    });
    connect(&compiler, &SlideCompiler::failedToLoadSlide, &loop, [&] {
        done = true;
        loop.quit();
    });
    m_collecting = &document.warnings;
    compiler.load(m_contentPath, info.name);
    if (!done) {
        QTimer::singleShot(kCompileTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Cleared after compiling so that warnings raised later by `locate` or by walking the item are
    // not counted as creation warnings.
    m_collecting = nullptr;

    const QString path = ContentFolder(m_contentPath).slideDocument(info.name);
    // `missing` is worked out from the file system independently of whether compiling succeeded.
    document.missing = !QFileInfo::exists(path);
    if (!item) {
        document.errors = compiler.errors();
        return document;
    }
    document.compiled = true;

    // The viewer's own handle gives the builds their predicates from the playlist.
    Slide slide(info.name, info.predicates);
    slide.setQmlItem(item);
    QQmlListReference builds(item, "builds", &m_engine);
    for (int i = 0; i < builds.count(); ++i) {
        QObject* build = builds.at(i);
        SlideBuild entry;
        entry.predicate = build->property("predicate").toString();
        locate(build, &entry.file, &entry.line);
        QObject* root = build->property("layer").value<QObject*>();
        entry.animations = callList(root, "getAnimations").size();
        for (const QVariant& layerValue : callList(root, "getLayersFlatten")) {
            QObject* layer = layerValue.value<QObject*>();
            if (!layer)
                continue;
            SlideEmptyLayer empty;
            // An empty layer is recorded and then skipped by the asset check below, since it has
            // no asset.
            if (findEmptyLayer(layer, &empty))
                entry.emptyLayers.push_back(empty);
            QObject* asset = layer->property("asset").value<QObject*>();
            if (!asset)
                continue;
            SlideAsset a;
            a.kind = asset->property("kind").toString();
            a.tag = asset->property("tag").toString();
            a.source = asset->property("source").toString();
            a.entrypoint = asset->property("entrypoint").toString();
            a.fileTree = plain(asset->property("file_tree")).toMap();
            a.settings = plain(asset->property("settings")).toMap();
            a.readySignal = asset->property("ready_signal").toBool();
            locate(asset, &a.file, &a.line);
            entry.assets.push_back(a);
        }
        document.builds.push_back(entry);
    }
    return document;
}
