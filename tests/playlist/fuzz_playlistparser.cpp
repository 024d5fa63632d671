// libFuzzer target over the playlist parser and predicate construction. The first byte
// chooses: even, the rest is a playlist file; odd, the rest is one predicate definition.
#include "playlist/kestrovametadata.h"
#include "playlist/playlist.h"
#include "playlist/playlistparser.h"

#include <QByteArray>
#include <QDateTime>

#include <glog/logging.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Logging goes to stderr, so fuzzing never leaves log files behind; raising the minimum level
    // to FATAL also keeps the parser's warnings on malformed input from flooding the run.
    FLAGS_logtostderr = true; // never log files
    FLAGS_minloglevel = google::GLOG_FATAL;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no selector byte, so there is nothing to choose from.
    if (size < 1)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    // One fixed UTC moment and one default-constructed, invalid QDateTime, so that every predicate
    // is also evaluated against a moment that has no valid date.
    const PredicateDateTime moments[] = {
        PredicateDateTime(QDateTime(QDate(2026, 12, 9), QTime(10, 0), Qt::UTC)),
        PredicateDateTime(QDateTime()),
    };

    if (data[0] & 1) {
        const SlidePredicate predicate(QString::fromUtf8(input));
        for (const auto& moment : moments)
            Playlist::evaluatePredicate(predicate, moment);
        return 0;
    }

    const PlaylistParser::RawPlaylist raw = PlaylistParser::splitPlaylist(input);
    const std::vector<SlidePredicate> predicates = PlaylistParser::parsePredicates(raw.predicates);
    const std::vector<SlideInfo> slides = PlaylistParser::parsePlaylistSlides(raw.slides);
    // Slide indexes are used as registry positions only for a playlist that validate accepts.
    if (Playlist::validate(predicates, slides)) {
        for (const SlideInfo& slide : slides)
            for (const int index : slide.predicates)
                Playlist::evaluatePredicate(predicates.at(size_t(index)), moments[0]);
    }
    // The metadata is built with a default Decrypter, so any secrets in the input are attempted
    // with that decrypter before the headers and the JSON view are read.
    const KestrovaMetadata metadata(raw.metadata, raw.cipherData, Decrypter());
    metadata.getHeaders();
    metadata.json();
    return 0;
}
