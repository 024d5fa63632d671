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
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kCompileTimeoutMs = 30000;

QVariantList callList(QObject* object, const char* function)
{
    QVariant result;
    if (!object || !QMetaObject::invokeMethod(object, function, Q_RETURN_ARG(QVariant, result)))
        return {};
    if (result.canConvert<QJSValue>())
        result = result.value<QJSValue>().toVariant();
    return result.toList();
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
    m_collecting = outer;
    if (found.isEmpty())
        return;
    *file = relativeName(found.first().url());
    *line = found.first().line();
}

SlideDocument SlideDocuments::load(const SlideInfo& info)
{
    SlideDocument document;
    SlideCompiler compiler(m_engine);
    QEventLoop loop;
    QObject* item = nullptr;
    bool done = false;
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
    m_collecting = nullptr;

    const QString path = ContentFolder(m_contentPath).slideDocument(info.name);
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
            QObject* asset = layerValue.value<QObject*>() ? layerValue.value<QObject*>()->property("asset").value<QObject*>()
                                                           : nullptr;
            if (!asset)
                continue;
            SlideAsset a;
            a.kind = asset->property("kind").toString();
            a.tag = asset->property("tag").toString();
            a.source = asset->property("source").toString();
            a.entrypoint = asset->property("entrypoint").toString();
            QVariant tree = asset->property("file_tree");
            if (tree.canConvert<QJSValue>())
                tree = tree.value<QJSValue>().toVariant();
            a.fileTree = tree.toMap();
            locate(asset, &a.file, &a.line);
            entry.assets.push_back(a);
        }
        document.builds.push_back(entry);
    }
    return document;
}
