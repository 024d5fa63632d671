// Reads playlist.json once and converts its parts on request: the predicate registry,
// the slide list and the device metadata. Every accessor call builds new objects.
#pragma once

#include "playlist/decrypter.h"
#include "playlist/kestrovametadata.h"
#include "playlist/slideinfo.h"
#include "playlist/slidepredicate.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <vector>

class PlaylistParser {
public:
    // The four raw parts of a playlist file; all empty when it is missing or refused.
    // `malformed` marks a file that exists but is no JSON object: empty, cut short or
    // broken, as a sync that rewrites the file in place leaves it for a moment.
    struct RawPlaylist {
        QJsonArray predicates;
        QJsonArray slides;
        QJsonObject metadata;
        QJsonObject cipherData;
        bool malformed = false;
        // The file is there but not read: not a regular file (a FIFO, a device, a link at
        // its name) or larger than ContentFolder::kMaxPlaylistBytes. Told in one WARNING.
        bool refused = false;
    };

    PlaylistParser(const QString& contentPath, Decrypter decrypter);

    RawPlaylist readPlaylist() const;
    // Splits the text of a playlist file into its raw parts.
    static RawPlaylist splitPlaylist(const QByteArray& text);

    std::vector<SlidePredicate> predicates() const { return parsePredicates(m_predicates); }
    static std::vector<SlidePredicate> parsePredicates(const QJsonArray& predicates);
    std::vector<SlideInfo> slides() const { return parsePlaylistSlides(m_slides); }
    static std::vector<SlideInfo> parsePlaylistSlides(const QJsonArray& slides);
    KestrovaMetadata metadata() const { return parseMetadata(m_metadata, m_cipherData); }
    KestrovaMetadata parseMetadata(const QJsonObject& metadata, const QJsonObject& cipherData) const;
    // The metadata with its secrets left to decryptSecrets(), and how many they are.
    KestrovaMetadata metadataWithoutSecrets() const { return KestrovaMetadata(m_metadata, m_decrypter); }
    int secretCount() const { return KestrovaMetadata::secretCount(m_metadata, m_cipherData); }
    const QJsonObject& cipherData() const { return m_cipherData; }
    // The file was there but held no JSON object, or was refused; a reload keeps the last
    // good playlist.
    bool isMalformed() const { return m_malformed || m_refused; }
    bool isRefused() const { return m_refused; }

private:
    QString m_contentPath;
    QJsonArray m_predicates;
    QJsonArray m_slides;
    QJsonObject m_metadata;
    QJsonObject m_cipherData;
    Decrypter m_decrypter;
    bool m_malformed = false;
    bool m_refused = false;
};
