// Slide documents of a content folder compiled as the viewer compiles them (its QML engine
// set-up, its Kestrova module from the resources, its slide compiler), and what they hold:
// builds, their animations and the assets of their layers, each with file and line.
#pragma once

#include "playlist/slideinfo.h"

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQmlError>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

class Viewer;

struct SlideAsset {
    QString kind;
    QString tag;
    QString source;
    QString entrypoint;
    QVariantMap fileTree;
    QVariantMap settings;
    bool readySignal = false;
    QString file; // relative to the content folder
    int line = 0;
};

// A layer that shows nothing: it has no asset and no items of its own. `unboundAsset`
// when an Asset was written inside the layer instead of bound to its `asset`; the place
// is then the Asset's.
struct SlideEmptyLayer {
    bool unboundAsset = false;
    QString file;
    int line = 0;
};

struct SlideBuild {
    QString predicate; // after the playlist's indexes were given out, as the viewer does
    int animations = 0;
    QString file;
    int line = 0;
    std::vector<SlideAsset> assets; // in the order the viewer's layers are flattened
    std::vector<SlideEmptyLayer> emptyLayers;
};

struct SlideDocument {
    bool compiled = false;
    bool missing = false;
    std::vector<SlideBuild> builds;
    QList<QQmlError> errors;   // why it did not compile or create
    QList<QQmlError> warnings; // what the engine said while creating it
};

class SlideDocuments : public QObject {
    Q_OBJECT
public:
    explicit SlideDocuments(const QString& contentPath, QObject* parent = nullptr);
    ~SlideDocuments() override;

    SlideDocument load(const SlideInfo& info);
    QQmlEngine& engine() { return m_engine; }
    // A place in the content folder as shown to people: relative when inside it.
    QString relativeName(const QUrl& url) const;
    // The file an asset's source names, resolved as the viewer's surfaces resolve it.
    QString assetPath(const QString& source) const;

private:
    void locate(QObject* object, QString* file, int* line);
    // Whether a layer without an asset shows nothing, and why.
    bool findEmptyLayer(QObject* layer, SlideEmptyLayer* empty);

    QString m_contentPath;
    QQmlEngine m_engine;
    std::unique_ptr<Viewer> m_viewer;
    QList<QQmlError>* m_collecting = nullptr;
};
