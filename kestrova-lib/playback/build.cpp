/*
 * Gives C++ small handles onto player objects living in QML, read and driven through named
 * properties and QML function calls. Build follows its object's layer to the asset to report kind,
 * name and source, finds its slide through a parentSlide handle, and decides how long to wait
 * before the next build preloads. BuildSurface queries and stops the surface a build plays on and
 * turns its status and state texts into enums. IdleImage only shows or hides an image. Asset
 * kinds, AssetType values and display names come from one table, so the three stay aligned.
 */
#include "playback/build.h"

#include "base/logging.h"
#include "base/qmlfunctions.h"
#include "playlist/slide.h"

#include <QVariant>
#include <QVariantList>

#include <algorithm>

namespace {

// One row ties the enum value to the text of an asset's "kind" property and to the name used in
// logs.
struct KindName {
    AssetType type;
    const char* kind;
    const char* name;
};

// Lookups walk this table in order; a type absent from it reads as "unknown" or "Unknown", and an
// unknown kind as AssetType::Unknown.
const KindName kKindNames[] = {
    {AssetType::AnimatedImage, "animated-image", "AnimatedImage"},
    {AssetType::Image, "image", "Image"},
    {AssetType::Video, "video", "Video"},
    {AssetType::Web, "web", "Web"},
    {AssetType::Screenshot, "screenshot", "Screenshot"},
    {AssetType::Audio, "audio", "Audio"},
    {AssetType::EdgeApp, "edge-app", "EdgeApp"},
    {AssetType::Intro, "intro", "Intro"},
};

// How close to the end of a build the next one starts loading by default.
constexpr qint64 kPreloadLeadMs = 5000;

// assetType() and assetName() report a missing link alike.
const char kNoBuildForType[] = "No build to get asset type from";
const char kNoLayerForType[] = "Build has no layer to get asset type from";
const char kNoAssetForType[] = "Layer has no asset to get asset type from";

QObject* objectProperty(const QObject* object, const char* name)
{
    // A property that is missing or does not hold an object also yields null.
    return object ? object->property(name).value<QObject*>() : nullptr;
}

// Properties are read by name; a value that is not text becomes text when it can, else
// the result is empty.
QString textProperty(const QObject* object, const char* name)
{
    const QVariant value = object->property(name);
    return value.canConvert<QString>() ? value.toString() : QString();
}

// Whether the layer or any of its sublayers, however deep, has an asset.
bool layerHasAsset(const QObject* layer)
{
    if (!layer)
        return false;
    if (objectProperty(layer, "asset"))
        return true;
    // A layer with no sublayers gives an empty list and thus false; an entry that is not an object
    // converts to null and counts as no asset.
    const QVariantList sublayers = layer->property("sublayers").toList();
    return std::any_of(sublayers.begin(), sublayers.end(),
                       [](const QVariant& sublayer) { return layerHasAsset(sublayer.value<QObject*>()); });
}

// The handle of the slide that handed the build out; null once it is released.
const Slide* parentSlide(const QObject* build)
{
    // A build with no parentSlide property, or one holding no Slide, also gives null, so the
    // callers below fall back to empty values.
    return build ? build->property("parentSlide").value<Slide*>() : nullptr;
}

} // namespace

AssetType assetTypeFromKind(const QString& kind)
{
    for (const KindName& entry : kKindNames) {
        // Exact, case-sensitive match against the table: "video" gives Video, "Video" gives
        // Unknown.
        if (kind == QLatin1String(entry.kind))
            return entry.type;
    }
    return AssetType::Unknown;
}

const char* assetKind(AssetType type)
{
    for (const KindName& entry : kKindNames) {
        if (entry.type == type)
            return entry.kind;
    }
    return "unknown";
}

const char* assetTypeName(AssetType type)
{
    for (const KindName& entry : kKindNames) {
        if (entry.type == type)
            return entry.name;
    }
    return "Unknown";
}

std::ostream& operator<<(std::ostream& stream, AssetType type)
{
    return stream << assetTypeName(type);
}

Build::Build(QObject* qmlObject, int index)
    : m_qmlObject(qmlObject)
    , m_index(index)
{
}

bool Build::isPlayable() const
{
    // Qt::DirectConnection asks the QML function on the calling thread; any answer that is not a
    // bool is read through QVariant::toBool.
    return qmlfunctions::call(m_qmlObject, qmlfunctions::build::isPlayable, Qt::DirectConnection).toBool();
}

// The caller supplies the texts so the log says which lookup broke; a missing build or layer is
// logged as an error, a missing asset only at verbose level.
QObject* Build::asset(const AssetErrors& errors) const
{
    if (!m_qmlObject) {
        LOG(ERROR) << errors.noBuild;
        return nullptr;
    }
    QObject* layer = objectProperty(m_qmlObject, "layer");
    if (!layer) {
        LOG(ERROR) << errors.noLayer;
        return nullptr;
    }
    QObject* asset = objectProperty(layer, "asset");
    // A root layer may draw on its own (text, shapes) without an asset: no fault.
    if (!asset)
        VLOG(1) << errors.noAsset;
    return asset;
}

AssetType Build::assetType() const
{
    // assetType() and assetName() share their error texts, so each failure logs identical lines
    // from both.
    const QObject* found = asset({kNoBuildForType, kNoLayerForType, kNoAssetForType});
    return found ? assetTypeFromKind(textProperty(found, "kind")) : AssetType::Unknown;
}

QString Build::assetName() const
{
    const QObject* found = asset({kNoBuildForType, kNoLayerForType, kNoAssetForType});
    return found ? textProperty(found, "name") : QString();
}

QString Build::buildSource() const
{
    const QObject* found = asset(
        {"No build to get source from", "Build has no layer to get source from", "Layer has no asset to get source from"});
    return found ? textProperty(found, "source") : QString();
}

bool Build::hasAsset() const
{
    // Unlike asset(), this searches sublayers too and logs nothing, so it can be true while
    // assetType() is Unknown.
    return layerHasAsset(objectProperty(m_qmlObject, "layer"));
}

QString Build::slideName() const
{
    const Slide* slide = parentSlide(m_qmlObject);
    return slide ? slide->name : QString();
}

ContentVersion Build::content() const
{
    const Slide* slide = parentSlide(m_qmlObject);
    return slide ? slide->content : ContentVersion();
}

int Build::indexInSlide() const
{
    const Slide* slide = parentSlide(m_qmlObject);
    // Minus one when the slide handle is gone.
    return slide ? slide->indexOf(m_qmlObject) : -1;
}

QString Build::getUniqueName() const
{
    // The pointer is padded to 16 hex digits: an object at 0x1234 with index 2 gives "Build:
    // 0x0000000000001234 2".
    const auto address = static_cast<qulonglong>(reinterpret_cast<quintptr>(m_qmlObject));
    return QStringLiteral("Build: 0x%1 %2").arg(address, 16, 16, QLatin1Char('0')).arg(m_index);
}

// Returns how long to wait before the next build preloads: with 20000 ms left, an image gives 0, a
// video 5000 and a web page 15000; with under 5000 ms left every kind gives 0.
qint64 Build::durationUntilPreload(qint64 remainingMs) const
{
    if (isEmpty() || remainingMs < kPreloadLeadMs)
        return 0;
    switch (assetType()) {
    case AssetType::AnimatedImage:
    case AssetType::Image:
    case AssetType::Screenshot:
    case AssetType::Intro:
        // Cheap to load: get the next build ready right away.
        return 0;
    case AssetType::Video:
        // Decoding the next video right at the start would compete with this one; a
        // short, fixed wait lets this one settle first.
        return kPreloadLeadMs;
    case AssetType::Web:
    case AssetType::Audio:
    case AssetType::EdgeApp:
    case AssetType::Unknown:
        break;
    }
    // Loads the next build so that it starts about kPreloadLeadMs before this one ends.
    return remainingMs - kPreloadLeadMs;
}

BuildSurface::BuildSurface(QObject* qmlObject)
    : m_qmlObject(qmlObject)
{
}

qint64 BuildSurface::remainingDuration() const
{
    const QVariant remaining =
        qmlfunctions::call(m_qmlObject, qmlfunctions::buildSurface::getRemainingDuration, Qt::DirectConnection);
    // A negative answer, or one that is not a number and so converts to 0, gives zero remaining
    // time.
    return qMax<qint64>(0, remaining.toLongLong());
}

void BuildSurface::deactivate() const
{
    if (!m_qmlObject) {
        LOG(WARNING) << "Trying to deactivate empty BuildSurface";
        return;
    }
    qmlfunctions::call(m_qmlObject, qmlfunctions::buildSurface::deactivate, Qt::DirectConnection);
}

void BuildSurface::stop() const
{
    if (!m_qmlObject) {
        LOG(WARNING) << "Trying to stop empty BuildSurface";
        return;
    }
    qmlfunctions::call(m_qmlObject, qmlfunctions::buildSurface::stop, Qt::DirectConnection);
}

BuildSurface::State BuildSurface::state() const
{
    // A surface with no object reports Stopped, as callers see nothing playing.
    if (!m_qmlObject)
        return Stopped;
    return stateFromString(textProperty(m_qmlObject, "state"));
}

QString BuildSurface::describe() const
{
    if (!m_qmlObject)
        return QStringLiteral("no surface");
    return QStringLiteral("status %1, state %2")
        .arg(textProperty(m_qmlObject, "status"), textProperty(m_qmlObject, "state"));
}

QString BuildSurface::failureReason() const
{
    return m_qmlObject ? textProperty(m_qmlObject, "failureReason") : QString();
}

bool BuildSurface::failureIsContentError() const
{
    return m_qmlObject && m_qmlObject->property("failureIsContentError").toBool();
}

QString BuildSurface::failureCause() const
{
    return m_qmlObject ? textProperty(m_qmlObject, "failureCause") : QString();
}

BuildSurface::LoadStatus BuildSurface::loadStatusFromString(const QString& text)
{
    // The status texts carry a numeric prefix and must match exactly.
    static const struct {
        const char* text;
        LoadStatus status;
    } kStatuses[] = {
        {"00 Null", Null},
        {"01 Loading", Loading},
        {"02 Error", Error},
        {"03 Ready", Ready},
    };
    for (const auto& entry : kStatuses) {
        if (text == QLatin1String(entry.text))
            return entry.status;
    }
    // Any other text is logged and treated as Null, the not-loaded status.
    LOG(INFO) << "Unknown status: " << text;
    return Null;
}

BuildSurface::State BuildSurface::stateFromString(const QString& text)
{
    if (text == QLatin1String("PLAYING"))
        return Playing;
    if (text == QLatin1String("STOPPED"))
        return Stopped;
    LOG(INFO) << "Unknown state: " << text;
    // Only "PLAYING" counts as playing; any other state is logged and reads as Stopped.
    return Stopped;
}

IdleImage::IdleImage(QObject* qmlObject)
    : m_qmlObject(qmlObject)
{
}

void IdleImage::setVisible(bool visible) const
{
    if (!m_qmlObject) {
        LOG(ERROR) << "Trying to change the visibility of empty IdleImage";
        return;
    }
    // Sets the QML "visible" property directly by name.
    m_qmlObject->setProperty("visible", visible);
}
