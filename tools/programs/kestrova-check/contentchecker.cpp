/*
 * Checks a content folder as the viewer would play it. run calls checkPlaylist, which reads
 * playlist.json with the viewer's reader and parser, turns their log lines into problems, tries
 * each registry predicate, validates each slide, then loads every slide document and walks their
 * builds in playback order to check assets, takeovers between consecutive builds, the predicate
 * indexes builds name, whether each used predicate ever holds, and times when nothing may play.
 * Line numbers come from finding the JSON-encoded names in the raw playlist text in order. Probe
 * verdicts are cached per file, so a file used many times is probed once while its error is
 * reported at each use.
 */
#include "contentchecker.h"

#include "assetprobe.h"
#include "logcollector.h"
#include "schedulepreview.h"

#include "base/contentfolder.h"
#include "playlist/playlist.h"
#include "playlist/playlistparser.h"
#include "playlist/slidepredicate.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <map>

namespace {

// Relative name used as the file of every problem about the playlist itself.
const QString kPlaylist = ContentFolder::playlistFileName();

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// The viewer's log lines as problems, without their subsystem prefix ("[Playlist] ") and
// the object addresses that mean nothing outside one run.
// `refusal`: whatever the log level, the viewer will not play what the line is about.
void reportLog(const LogCollector& log, CheckReport& report, const QString& file, int line, const QString& prefix,
               bool refusal = false)
{
    // Compiled once for all calls. "[Playlist] slide 0x7f12ab skipped" becomes "slide skipped".
    static const QRegularExpression subsystem(QStringLiteral("^\\[[A-Za-z]+\\] "));
    static const QRegularExpression address(QStringLiteral(" 0x[0-9a-f]+"));
    for (const LogCollector::Line& entry : log.lines()) {
        QString message = entry.message;
        message.remove(subsystem).remove(address);
        // A line logged as an error, or any line when refusal is set, becomes an error; the rest
        // become warnings.
        report.add(entry.error || refusal ? CheckProblem::Error : CheckProblem::Warning, file, line, prefix + message);
    }
}

bool isInside(const QString& path, const QString& folder)
{
    // The added '/' keeps a sibling such as "assets2/x" from counting as inside "assets"; the
    // folder itself is not inside either.
    return path.startsWith(folder + QLatin1Char('/'));
}

QString buildName(const QString& slide, int index)
{
    // For example "build 2 of slide 'news'".
    return QStringLiteral("build %1 of slide %2").arg(index).arg(quoted(slide));
}

// A build's predicate as an index into the registry; -1 when it is none ("NULL", not a
// number, out of range).
int registryIndex(const QString& predicate, size_t registrySize)
{
    // "3" with a registry of 5 gives 3; "5", "-1", "NULL" and "x" all give -1.
    bool numeric = false;
    const int index = predicate.toInt(&numeric, 10);
    return numeric && index >= 0 && size_t(index) < registrySize ? index : -1;
}

// Files of an edge app that may call into kestrova.js: its scripts and pages.
bool isScriptOrPage(const QString& path)
{
    // Matches only at the end of the name and in any case, so "app.HTM" counts and "app.js.map"
    // does not.
    static const QRegularExpression kinds(QStringLiteral("\\.(js|mjs|html?)$"), QRegularExpression::CaseInsensitiveOption);
    return kinds.match(path).hasMatch();
}

} // namespace

ContentChecker::ContentChecker(const QString& contentPath)
    : m_contentPath(contentPath)
    , m_documents(contentPath)
{
}

int ContentChecker::lineAt(const QByteArray& text, int offset)
{
    return int(text.left(std::max(offset, 0)).count('\n')) + 1;
}

int ContentChecker::jsonLine(const QString& value, int* from) const
{
    // Serialising a one-element array and cutting off its brackets gives the value as it would be
    // written in the file, quotes and escapes included: a"b becomes "a\"b".
    const QByteArray needle = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    const int at = m_playlistText.indexOf(needle, *from);
    if (at < 0)
        return 0;
    *from = at + needle.size();
    return lineAt(m_playlistText, at);
}

// checkPlaylist's result is not used: a stopped check has already put its reason in the report.
CheckReport ContentChecker::run()
{
    CheckReport report;
    checkPlaylist(report);
    return report;
}

// Returns false when the file stops the viewer from playing anything; the later checks then do not
// run.
bool ContentChecker::checkPlaylist(CheckReport& report)
{
    // As the viewer reads it: a regular file within the bound, no link at its name.
    QString error;
    // Read with the playlist size bound; when readFile leaves no error text, a missing file is
    // assumed in the message.
    const std::optional<QByteArray> text =
        ContentFolder::readFile(QDir(m_contentPath).filePath(kPlaylist), ContentFolder::kMaxPlaylistBytes, &error);
    if (!text) {
        report.error(kPlaylist, 0,
                     QStringLiteral("cannot be read: %1; the viewer plays nothing")
                         .arg(error.isEmpty() ? QStringLiteral("No such file or directory") : error));
        return false;
    }
    m_playlistText = *text;

    // Read by the viewer's own parser; its refusals come back as its log lines.
    std::vector<SlidePredicate> registry;
    std::vector<SlideInfo> slides;
    PlaylistParser::RawPlaylist raw;
    {
        // Each block has its own collector, read right after the call, so its lines belong to that
        // call alone.
        LogCollector log;
        raw = PlaylistParser::splitPlaylist(m_playlistText);
        // The document is parsed again only for the error text and its offset; when it parses
        // without error, the top level was not an object and no line is given.
        if (raw.malformed) {
            QJsonParseError error{};
            QJsonDocument::fromJson(m_playlistText, &error);
            const QString why = error.error != QJsonParseError::NoError ? error.errorString()
                                                                         : QStringLiteral("the top level is not an object");
            report.error(kPlaylist, error.error != QJsonParseError::NoError ? lineAt(m_playlistText, error.offset) : 0,
                         QStringLiteral("not valid JSON (%1); the viewer refuses the file").arg(why));
            return false;
        }
        // Any line the parser logs here means the viewer refuses the file, so it is reported as
        // errors and the check stops.
        if (!log.lines().empty()) {
            reportLog(log, report, kPlaylist, 0, QString(), true);
            return false;
        }
    }

    // The registry, entry by entry, so that each problem points at its entry.
    std::vector<RegistryEntry> entries;
    // The search for entry lines starts at the "predicates" key, or at the start when the key is
    // not found.
    int searchFrom = std::max(m_playlistText.indexOf("\"predicates\""), 0);
    for (int i = 0; i < raw.predicates.size(); ++i) {
        const QJsonValue entry = raw.predicates.at(i);
        const int line = entry.isString() ? jsonLine(entry.toString(), &searchFrom) : 0;
        const QString prefix = QStringLiteral("predicate %1: ").arg(i);
        if (!entry.isString())
            report.warn(kPlaylist, line, prefix + QStringLiteral("is not text; the viewer treats it as always true"));
        LogCollector log;
        // A non-text entry is parsed as an empty string so the registry keeps one slot per entry
        // and indexes stay aligned with the file.
        std::vector<SlidePredicate> one = PlaylistParser::parsePredicates(QJsonArray{entry.isString() ? entry : QJsonValue(QString())});
        // A program that loads may still fault when it runs: try it at every hour of a
        // week, stopping at the first fault.
        const QDateTime start(QDate::currentDate(), QTime(0, 0));
        // 168 hourly tries from today's midnight, stopping as soon as anything is logged, so one
        // fault gives one report.
        for (int hour = 0; hour < 7 * 24 && log.lines().empty(); ++hour)
            one.front().evaluate(PredicateDateTime(start.addSecs(hour * 3600)));
        if (entry.isString())
            reportLog(log, report, kPlaylist, line, prefix);
        // refused is true when parsing or running logged anything; checkPredicatesHold leaves such
        // entries out.
        entries.push_back(RegistryEntry{entry.toString(), line, !log.lines().empty()});
        registry.push_back(std::move(one.front()));
    }
    slides = PlaylistParser::parsePlaylistSlides(raw.slides);
    // Slides with no registry can never play a build, so only that combination warns.
    if (registry.empty() && !slides.empty())
        report.warn(kPlaylist, 0, QStringLiteral("the predicate registry is empty: no build can play"));
    if (slides.empty())
        report.warn(kPlaylist, 0, QStringLiteral("there are no slides: the viewer shows its idle picture"));

    // Where each slide's name stands in the file, in order.
    std::vector<int> slideLines;
    // Slide names are searched for from the "slides" key onward, one after another.
    searchFrom = std::max(m_playlistText.indexOf("\"slides\""), 0);
    bool valid = true;
    for (const SlideInfo& info : slides) {
        slideLines.push_back(jsonLine(info.name, &searchFrom));
        LogCollector log;
        // Each slide is validated alone against the full registry, so its log lines are reported
        // at that slide's line; one failure refuses the whole file.
        if (!Playlist::validate(registry, {info})) {
            valid = false;
            reportLog(log, report, kPlaylist, slideLines.back(), QString(), true);
        }
    }
    if (!valid) {
        report.error(kPlaylist, 0, QStringLiteral("a predicate index out of range makes the viewer refuse the whole file"));
        return false;
    }

    std::vector<SlideDocument> documents;
    // PlacedBuild keeps a pointer into a document's builds, and checkSlide adds at most one
    // document per slide, so this reserve keeps the vector from reallocating and those pointers
    // valid.
    documents.reserve(slides.size());
    std::vector<PlacedBuild> sequence;
    for (size_t i = 0; i < slides.size(); ++i) {
        // Progress counts from 1, e.g. 1 of 3 for the first slide.
        if (m_progress)
            m_progress(int(i) + 1, int(slides.size()), slides[i].name);
        checkSlide(slides[i], slideLines[i], report, sequence, documents);
    }
    // sequence now holds every build of every compiled slide in playback order.
    checkTakeovers(sequence, report);

    // Builds point at the registry; what they point at must be there.
    for (const PlacedBuild& placed : sequence) {
        const QString& predicate = placed.build->predicate;
        // "NULL" means the slide gives no index, which is only a warning; any other unusable
        // predicate is an error.
        if (predicate == QLatin1String("NULL")) {
            report.warn(placed.build->file, placed.build->line,
                        buildName(placed.slide, placed.index)
                            + QStringLiteral(" has no predicate (the slide gives no index in playlist.json): it never plays"));
        } else if (registryIndex(predicate, registry.size()) < 0) {
            report.error(placed.build->file, placed.build->line,
                         buildName(placed.slide, placed.index)
                             + QStringLiteral(" names predicate %1, which is not in the registry: it never plays").arg(quoted(predicate)));
        }
    }
    checkPredicatesHold(registry, entries, sequence, report);
    // The dark-time preview needs at least one slide to have anything to show.
    if (!slides.empty())
        checkDarkTimes(registry, sequence, report);
    return true;
}

void ContentChecker::checkSlide(const SlideInfo& info, int slideLine, CheckReport& report,
                                std::vector<PlacedBuild>& sequence, std::vector<SlideDocument>& documents)
{
    const QString documentName = ContentFolder::slideDocumentName(info.name);
    // A nameless slide gets no document and no builds.
    if (info.name.isEmpty()) {
        report.error(kPlaylist, slideLine, QStringLiteral("a slide has no name"));
        return;
    }
    // Document kept in the caller's vector; the builds added to sequence below point into it.
    documents.push_back(m_documents.load(info));
    const SlideDocument& document = documents.back();
    if (document.missing) {
        report.error(kPlaylist, slideLine,
                     QStringLiteral("slide %1: %2 does not exist").arg(quoted(info.name), documentName));
        return;
    }
    // QML errors are reported against their own file, which may be another document than the
    // slide's.
    for (const QQmlError& error : document.errors)
        report.error(m_documents.relativeName(error.url()), error.line(), error.description());
    // An uncompiled slide with no error text still gets one generic error; either way its builds
    // are not checked.
    if (!document.compiled) {
        if (document.errors.isEmpty())
            report.error(documentName, 0, QStringLiteral("does not compile"));
        return;
    }
    for (const QQmlError& warning : document.warnings)
        report.warn(m_documents.relativeName(warning.url()), warning.line(), warning.description());
    if (document.builds.empty())
        report.warn(documentName, 0, QStringLiteral("the slide has no builds"));

    for (size_t b = 0; b < document.builds.size(); ++b) {
        const SlideBuild& build = document.builds[b];
        // b is the build's index within its slide, which checkDarkTimes uses to tell where a slide
        // starts.
        sequence.push_back(PlacedBuild{info.name, int(b), &build});
        if (build.animations == 0) {
            report.warn(build.file, build.line,
                        QStringLiteral("build %1 has no animations: it ends as soon as it is shown, whatever its duration")
                            .arg(b));
        }
        const QString name = buildName(info.name, int(b));
        for (const SlideEmptyLayer& layer : build.emptyLayers) {
            // unboundAsset separates an asset written without being bound to its layer from a
            // layer that has nothing at all.
            report.error(layer.file, layer.line,
                         layer.unboundAsset
                             ? name + QStringLiteral(": the asset is not bound to its layer, which shows nothing; "
                                                     "write asset: Asset { \u2026 }")
                             : name + QStringLiteral(": a layer has no asset and nothing else to show"));
        }
        for (const SlideAsset& asset : build.assets)
            checkAsset(asset, name, report);
    }
}

void ContentChecker::checkAsset(const SlideAsset& asset, const QString& build, CheckReport& report)
{
    const QString& kind = asset.kind;
    // Each kind goes to its own check; "screenshot" needs nothing and passes, while "intro" and
    // unknown kinds are errors.
    if (kind == QLatin1String("image") || kind == QLatin1String("animated-image"))
        checkPicture(asset, report);
    else if (kind == QLatin1String("video") || kind == QLatin1String("audio"))
        checkMedia(asset, report);
    else if (kind == QLatin1String("web"))
        checkWebUrl(asset, asset.source, report);
    else if (kind == QLatin1String("edge-app"))
        checkEdgeApp(asset, build, report);
    else if (kind == QLatin1String("intro"))
        report.error(asset.file, asset.line, QStringLiteral("asset kind 'intro' is not supported: the layer shows nothing"));
    else if (kind != QLatin1String("screenshot"))
        report.error(asset.file, asset.line, QStringLiteral("unknown asset kind %1: the layer shows nothing").arg(quoted(kind)));
}

void ContentChecker::checkPicture(const SlideAsset& asset, CheckReport& report)
{
    if (asset.source.isEmpty()) {
        report.error(asset.file, asset.line, QStringLiteral("%1 asset without a source").arg(asset.kind));
        return;
    }
    // Pictures are cached by path alone, so the same file used as image and as animated-image is
    // probed once.
    const QString path = m_documents.assetPath(asset.source);
    // Only the first use of a file probes it and records its detail; an empty verdict means the
    // file is fine.
    if (!m_fileVerdicts.contains(path)) {
        QString verdict;
        if (!QFileInfo(path).isFile()) {
            verdict = QStringLiteral("%1 does not exist").arg(quoted(asset.source));
        } else {
            const PictureProbe picture = assetprobe::probePicture(path);
            if (!picture.ok)
                verdict = QStringLiteral("%1 does not decode: %2").arg(quoted(asset.source), picture.error);
            // The detail is recorded even when decoding fails, with whatever the header gave.
            report.addDetail(QJsonObject{{QStringLiteral("source"), asset.source},
                                         {QStringLiteral("kind"), asset.kind},
                                         {QStringLiteral("format"), picture.format},
                                         {QStringLiteral("width"), picture.size.width()},
                                         {QStringLiteral("height"), picture.size.height()},
                                         {QStringLiteral("frames"), picture.frames}});
        }
        m_fileVerdicts.insert(path, verdict);
    }
    const QString verdict = m_fileVerdicts.value(path);
    if (!verdict.isEmpty())
        report.error(asset.file, asset.line, verdict);
}

void ContentChecker::checkMedia(const SlideAsset& asset, CheckReport& report)
{
    if (asset.source.isEmpty()) {
        report.error(asset.file, asset.line, QStringLiteral("%1 asset without a source").arg(asset.kind));
        return;
    }
    const QString path = m_documents.assetPath(asset.source);
    // The kind is part of the key, so "video:/c/assets/a.mp4" and "audio:/c/assets/a.mp4" are
    // checked separately: one file may have a video stream but no sound.
    const QString key = asset.kind + QLatin1Char(':') + path;
    if (m_fileVerdicts.contains(key)) {
        const QString verdict = m_fileVerdicts.value(key);
        if (!verdict.isEmpty())
            report.error(asset.file, asset.line, verdict);
        return;
    }
    QString verdict;
    if (!QFileInfo(path).isFile()) {
        verdict = QStringLiteral("%1 does not exist").arg(quoted(asset.source));
    } else {
        const MediaProbe media = assetprobe::probeMedia(path);
        if (!media.ok) {
            verdict = QStringLiteral("%1 does not decode: %2").arg(quoted(asset.source), media.error);
            if (!media.missingPlugins.isEmpty())
                verdict += QStringLiteral(" (missing: %1)").arg(media.missingPlugins.join(QStringLiteral(", ")));
        } else if (asset.kind == QLatin1String("video") && media.videoCodec.isEmpty()) {
            verdict = QStringLiteral("%1 has no video stream").arg(quoted(asset.source));
        } else if (asset.kind == QLatin1String("audio") && media.audioCodec.isEmpty()) {
            verdict = QStringLiteral("%1 has no sound stream").arg(quoted(asset.source));
        } else {
            // Heaviness and unknown duration are warnings outside the cached verdict, so only the
            // first use of a file reports them.
            const QString heavy = asset.kind == QLatin1String("video") ? assetprobe::tooHeavy(media) : QString();
            if (!heavy.isEmpty()) {
                report.warn(asset.file, asset.line,
                            QStringLiteral("%1 (%2): %3, more than the device plays smoothly")
                                .arg(quoted(asset.source), media.videoCodec, heavy));
            }
            if (media.durationMs <= 0)
                report.warn(asset.file, asset.line, QStringLiteral("%1 has no known duration").arg(quoted(asset.source)));
        }
        // durationMs goes in as a number, -1 when unknown; video facts are added only when there
        // is a video stream.
        QJsonObject detail{{QStringLiteral("source"), asset.source},
                           {QStringLiteral("kind"), asset.kind},
                           {QStringLiteral("container"), media.container},
                           {QStringLiteral("audioCodec"), media.audioCodec},
                           {QStringLiteral("durationMs"), double(media.durationMs)}};
        if (!media.videoCodec.isEmpty()) {
            detail.insert(QStringLiteral("videoCodec"), media.videoCodec);
            detail.insert(QStringLiteral("width"), media.size.width());
            detail.insert(QStringLiteral("height"), media.size.height());
            detail.insert(QStringLiteral("framesPerSecond"), media.framesPerSecond);
        }
        report.addDetail(detail);
    }
    // Cached before reporting so later uses take the early return above.
    m_fileVerdicts.insert(key, verdict);
    if (!verdict.isEmpty())
        report.error(asset.file, asset.line, verdict);
}

void ContentChecker::checkWebUrl(const SlideAsset& asset, const QString& text, CheckReport& report)
{
    if (text.isEmpty()) {
        report.error(asset.file, asset.line, QStringLiteral("%1 asset without a URL").arg(asset.kind));
        return;
    }
    // StrictMode makes characters that are not allowed an error instead of being corrected.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    QString why;
    if (!url.isValid())
        why = url.errorString();
    else if (url.isRelative())
        why = QStringLiteral("not an absolute URL (Qt.resolvedUrl() makes one for a file beside the slide)");
    else if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (url.host().isEmpty())
            why = QStringLiteral("no host");
    } else if (scheme == QLatin1String("file")) {
        // A file URL must name an existing regular file; qrc and data URLs are accepted without
        // looking further.
        if (!QFileInfo(url.toLocalFile()).isFile())
            why = QStringLiteral("the file does not exist");
    } else if (scheme != QLatin1String("qrc") && scheme != QLatin1String("data")) {
        why = QStringLiteral("the scheme %1 is not one a page loads from").arg(quoted(scheme));
    }
    if (!why.isEmpty())
        report.error(asset.file, asset.line, QStringLiteral("URL %1: %2").arg(quoted(text), why));
}

void ContentChecker::checkEdgeApp(const SlideAsset& asset, const QString& build, CheckReport& report)
{
    // A missing name is reported, but the rest of the app is still checked.
    if (asset.source.isEmpty())
        report.error(asset.file, asset.line, QStringLiteral("edge app without a name (source)"));
    // Without an entry point the app starts at index.html; an http or https entry point is a
    // remote app and is checked as a URL only.
    const QString entrypoint = asset.entrypoint.isEmpty() ? QStringLiteral("index.html") : asset.entrypoint;
    if (entrypoint.startsWith(QLatin1String("http://")) || entrypoint.startsWith(QLatin1String("https://"))) {
        checkWebUrl(asset, entrypoint, report);
        return;
    }
    // Local app: the server answers a tree name with assets/<stored name>.
    const QString assets = QDir::cleanPath(QDir(ContentFolder(m_contentPath).assetsFolder()).absolutePath());
    // The canonical path resolves links and is empty when the folder does not exist, which turns
    // off the link check below.
    const QString realAssets = QFileInfo(assets).canonicalFilePath();
    if (asset.fileTree.isEmpty())
        report.error(asset.file, asset.line, QStringLiteral("local edge app %1 has an empty file tree").arg(quoted(asset.source)));
    else if (!asset.fileTree.contains(entrypoint))
        report.error(asset.file, asset.line,
                     QStringLiteral("entry point %1 is not in the file tree of edge app %2").arg(quoted(entrypoint), quoted(asset.source)));
    // Each entry must name a file, stay inside assets both as text and through links, and exist:
    // "../playlist.json" is cleaned to a path outside assets and is an error.
    for (auto it = asset.fileTree.cbegin(); it != asset.fileTree.cend(); ++it) {
        const QString stored = it.value().toString();
        const QString path = QDir::cleanPath(assets + QLatin1Char('/') + stored);
        const QString real = QFileInfo(path).canonicalFilePath();
        const QString entry = QStringLiteral("file tree entry %1 -> %2").arg(quoted(it.key()), quoted(stored));
        // The server joins the folder and the stored name as text: "/x" is assets//x.
        if (stored.isEmpty())
            report.error(asset.file, asset.line, entry + QStringLiteral(" names no file"));
        else if (!isInside(path, assets) || (!real.isEmpty() && !realAssets.isEmpty() && !isInside(real, realAssets)))
            report.error(asset.file, asset.line, entry + QStringLiteral(" resolves outside the assets folder"));
        else if (real.isEmpty() || !QFileInfo(real).isFile())
            report.error(asset.file, asset.line, entry + QStringLiteral(": assets/%1 does not exist").arg(stored));
    }
    checkReadySignal(asset, build, report);
}

void ContentChecker::checkReadySignal(const SlideAsset& asset, const QString& build, CheckReport& report)
{
    // The server keeps a local app hidden until it signals, unless ready_signal shows it
    // once loaded. It reads the setting as JSON text: the string "1", not the number.
    const QJsonValue waits = QJsonValue::fromVariant(asset.settings.value(QStringLiteral("kestrova_render_notification")));
    // Only the string "1" asks to wait: a JSON number 1 gives an empty toString and is skipped, as
    // is an app whose readySignal is set.
    if (asset.readySignal || waits.toString() != QLatin1String("1"))
        return;
    const QString assets = ContentFolder(m_contentPath).assetsFolder();
    // Only entries whose tree name or stored name looks like a script or page are read; a file
    // that cannot be opened is skipped, and the first one naming the call ends the check quietly.
    for (auto it = asset.fileTree.cbegin(); it != asset.fileTree.cend(); ++it) {
        const QString stored = it.value().toString();
        if (!isScriptOrPage(it.key()) && !isScriptOrPage(stored))
            continue;
        QFile file(QDir::cleanPath(assets + QLatin1Char('/') + stored));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains("signalReadyForRendering"))
            return;
    }
    report.warn(asset.file, asset.line,
                build + QStringLiteral(": edge app %1 asks to be waited for (kestrova_render_notification \"1\") but none "
                                       "of its files calls signalReadyForRendering(): the build waits and fails every time")
                            .arg(quoted(asset.source)));
}

void ContentChecker::checkDarkTimes(const std::vector<SlidePredicate>& registry, const std::vector<PlacedBuild>& sequence,
                                    CheckReport& report) const
{
    // The slides in playback order, each with its builds' predicates.
    SchedulePreview preview(m_from, m_days);
    // A slide's builds are grouped until the slide name changes or a build with index 0 comes, so
    // a slide listed twice in a row forms two groups.
    for (size_t i = 0; i < sequence.size();) {
        const QString& slide = sequence[i].slide;
        QStringList predicates;
        for (; i < sequence.size() && sequence[i].slide == slide && (predicates.isEmpty() || sequence[i].index > 0); ++i)
            predicates << sequence[i].build->predicate;
        // A predicate that is "NULL" or out of range never holds, so such builds count as dark.
        preview.addSlide(slide, true, predicates, [&registry](const QString& predicate, const PredicateDateTime& moment) {
            const int index = registryIndex(predicate, registry.size());
            return index >= 0 && registry[size_t(index)].evaluate(moment);
        });
    }
    // Empty when some slide may play at every time of the preview.
    const QString dark = preview.darkSummary();
    if (!dark.isEmpty()) {
        report.warn(kPlaylist, 0,
                    dark + QStringLiteral(" (no slide may play then; %1 day(s) from %2)").arg(m_days).arg(m_from.toString(Qt::ISODate)));
    }
}

void ContentChecker::checkPredicatesHold(const std::vector<SlidePredicate>& registry,
                                         const std::vector<RegistryEntry>& entries,
                                         const std::vector<PlacedBuild>& sequence, CheckReport& report) const
{
    // The predicates builds use, with their slides. Constant ones and those the viewer
    // refuses or cannot run were reported already.
    std::map<int, QStringList> users;
    // Builds using a program-less predicate or a refused entry are skipped, since those were
    // reported already.
    for (const PlacedBuild& placed : sequence) {
        const int index = registryIndex(placed.build->predicate, registry.size());
        if (index < 0 || !registry[size_t(index)].hasProgram() || entries[size_t(index)].refused)
            continue;
        QStringList& slides = users[index];
        // Each slide is listed once per predicate even when several of its builds use it.
        if (!slides.contains(quoted(placed.slide)))
            slides << quoted(placed.slide);
    }
    // One pass over the minutes; a predicate leaves the pass at its first minute that
    // holds, and the pass ends once none is left.
    std::vector<int> pending;
    for (const auto& user : users)
        pending.push_back(user.first);
    {
        // The predicates' own logging is silenced during this pass.
        const LogSilence quiet;
        // Returning false ends the walk early, so a registry whose used predicates all hold soon
        // costs only a few minutes of evaluation.
        predicate::ScheduleListing::forEachMinute(m_from, kLookAheadDays, [&](const QDate&, int, const PredicateDateTime& moment) {
            pending.erase(std::remove_if(pending.begin(), pending.end(),
                                         [&](int index) { return registry[size_t(index)].evaluate(moment); }),
                          pending.end());
            return !pending.empty();
        });
    }
    // What is left never held in the look-ahead window; the label names it, or the definition when
    // it has none.
    for (const int index : pending) {
        const RegistryEntry& entry = entries[size_t(index)];
        const QString label = registry[size_t(index)].getLabel();
        report.warn(kPlaylist, entry.line,
                    QStringLiteral("predicate %1 %2 holds at no minute of the %3 days from %4: the builds of slide(s) %5 that use it never play")
                        .arg(index)
                        .arg(quoted(label.isEmpty() ? entry.definition : label))
                        .arg(kLookAheadDays)
                        .arg(m_from.toString(Qt::ISODate), users[index].join(QStringLiteral(", "))));
    }
}

void ContentChecker::checkTakeovers(const std::vector<PlacedBuild>& sequence, CheckReport& report)
{
    // Consecutive in playback: inside a slide and across to the next slide, and from the
    // last build round to the first.
    if (sequence.size() < 2)
        return;
    for (size_t i = 0; i < sequence.size(); ++i) {
        const SlideBuild& previous = *sequence[i].build;
        // The modulo wraps the last build round to the first.
        const SlideBuild& next = *sequence[(i + 1) % sequence.size()].build;
        // A build is never compared with itself.
        if (&previous == &next)
            continue;
        for (const SlideAsset& asset : next.assets) {
            // Assets without a source and screenshots take nothing over.
            if (asset.source.isEmpty() || asset.kind == QLatin1String("screenshot"))
                continue;
            for (const SlideAsset& before : previous.assets) {
                // The same tag on another asset takes nothing over; that warning ends the search
                // for this asset.
                if (!asset.tag.isEmpty() && before.tag == asset.tag
                    && (before.kind != asset.kind || before.source != asset.source)) {
                    report.warn(asset.file, asset.line,
                                QStringLiteral("tag %1 stands for %2 %3 in the build before (%4:%5): another asset, so "
                                               "nothing is taken over; give this one a tag of its own")
                                    .arg(quoted(asset.tag), before.kind, quoted(before.source), before.file)
                                    .arg(before.line));
                    break;
                }
                if (before.kind != asset.kind || before.source != asset.source)
                    continue;
                // Both tagged, even with different tags, is left alone; only when one side is
                // untagged does the same asset load again.
                if (!asset.tag.isEmpty() && !before.tag.isEmpty())
                    continue;
                report.warn(asset.file, asset.line,
                            QStringLiteral("untagged %1 asset %2 follows the same asset in the build before (%3:%4): "
                                           "it loads again instead of continuing; give both the same tag")
                                .arg(asset.kind, quoted(asset.source), before.file)
                                .arg(before.line));
                // One warning per asset is enough, even if several earlier assets match.
                break;
            }
        }
    }
}
