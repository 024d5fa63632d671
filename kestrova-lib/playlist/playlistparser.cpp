/*
 * Reads playlist.json from a content folder and converts it into the predicate registry, the slide
 * list and the device metadata. The constructor reads the file once through readPlaylist(), which
 * tells a missing file apart from a refused one and hands the text to splitPlaylist().
 * splitPlaylist() marks text that is no JSON object as malformed, and gives empty parts without
 * any flag when the registry key is absent. The static parse functions turn the raw JSON parts
 * into objects each time an accessor is called; the metadata also receives the decrypter.
 */
#include "playlist/playlistparser.h"

#include "base/contentfolder.h"
#include "base/logging.h"

#include <QDir>
#include <QJsonDocument>

#include <climits>
#include <cmath>

namespace {

const char kLogPrefix[] = "[Playlist] ";

// A registry index: a number with an integral value; anything else counts as 0. An
// integral value beyond the int range becomes -1, so that validation rejects the file
// instead of silently pointing the slide at entry 0.
int registryIndex(const QJsonValue& value)
{
    // Examples: 3.0 gives 3, 2.5 gives 0, the string "3" gives 0, NaN gives 0, and 3e10 gives -1.
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::floor(number))
        return 0;
    if (number < double(INT_MIN) || number > double(INT_MAX))
        return -1;
    return int(number);
}

} // namespace

PlaylistParser::PlaylistParser(const QString& contentPath, Decrypter decrypter)
    : m_contentPath(contentPath)
    , m_decrypter(std::move(decrypter))
{
    RawPlaylist raw = readPlaylist();
    m_predicates = raw.predicates;
    m_slides = raw.slides;
    m_metadata = raw.metadata;
    m_cipherData = raw.cipherData;
    m_malformed = raw.malformed;
    m_refused = raw.refused;
}

PlaylistParser::RawPlaylist PlaylistParser::readPlaylist() const
{
    const QString path = ContentFolder(m_contentPath).playlistFile();
    QString error;
    const std::optional<QByteArray> text = ContentFolder::readFile(path, ContentFolder::kMaxPlaylistBytes, &error);
    // No text and no error is taken to mean the file is missing. The parts stay empty with no flag
    // set, so a reload takes up an empty playlist.
    if (!text && error.isEmpty()) {
        VLOG(1) << kLogPrefix << "Playlist file does not exist";
        return {};
    }
    // The refused flag makes isMalformed() true, so update() keeps the previous playlist instead.
    if (!text) {
        LOG(WARNING) << kLogPrefix << "Playlist file " << path << " is not read: " << error;
        RawPlaylist raw;
        raw.refused = true;
        return raw;
    }
    return splitPlaylist(*text);
}

PlaylistParser::RawPlaylist PlaylistParser::splitPlaylist(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // Covers empty or truncated text and valid JSON of another kind, such as an array.
    if (!document.isObject()) {
        if (error.error != QJsonParseError::NoError)
            LOG(WARNING) << kLogPrefix << "Playlist file is not valid JSON: " << error.errorString() << " at offset "
                         << error.offset << " of " << text.size() << " bytes";
        else
            LOG(WARNING) << kLogPrefix << "Playlist file holds no JSON object";
        LOG(WARNING) << kLogPrefix
                     << "Playlist is missing a predicate registry and is likely an older version. Refusing to load it.";
        RawPlaylist raw;
        raw.malformed = true;
        return raw;
    }
    const QJsonObject root = document.object();
    // Not marked malformed: such a file passes update() and loads as an empty playlist.
    if (!root.contains(QStringLiteral("predicates"))) {
        LOG(WARNING) << kLogPrefix
                     << "Playlist is missing a predicate registry and is likely an older version. Refusing to load it.";
        return {};
    }
    if (!root.contains(QStringLiteral("slides")))
        VLOG(1) << kLogPrefix << "Playlist file has no slides";
    if (!root.contains(QStringLiteral("metadata")))
        VLOG(1) << kLogPrefix << "Playlist file has no metadata";

    RawPlaylist raw;
    // An absent key gives an empty array or object, e.g. no "slides" gives zero slides.
    raw.predicates = root.value(QStringLiteral("predicates")).toArray();
    raw.slides = root.value(QStringLiteral("slides")).toArray();
    raw.metadata = root.value(QStringLiteral("metadata")).toObject();
    raw.cipherData = root.value(QStringLiteral("cipher_data")).toObject();
    return raw;
}

std::vector<SlidePredicate> PlaylistParser::parsePredicates(const QJsonArray& predicates)
{
    std::vector<SlidePredicate> registry;
    registry.reserve(size_t(predicates.size()));
    for (const QJsonValue& definition : predicates)
        registry.emplace_back(definition.toString()); // not a string: empty, always true
    return registry;
}

std::vector<SlideInfo> PlaylistParser::parsePlaylistSlides(const QJsonArray& slides)
{
    std::vector<SlideInfo> result;
    result.reserve(size_t(slides.size()));
    for (const QJsonValue& element : slides) {
        // A non-object element becomes a slide with an empty name and no indexes, and slideMayPlay
        // treats a slide without indexes as playable.
        const QJsonObject slide = element.toObject();
        SlideInfo info;
        const QJsonArray indexes = slide.value(QStringLiteral("predicates")).toArray();
        for (const QJsonValue& index : indexes)
            info.predicates.push_back(registryIndex(index));
        info.name = slide.value(QStringLiteral("name")).toString();
        result.push_back(std::move(info));
    }
    return result;
}

KestrovaMetadata PlaylistParser::parseMetadata(const QJsonObject& metadata, const QJsonObject& cipherData) const
{
    return KestrovaMetadata(metadata, cipherData, m_decrypter);
}
