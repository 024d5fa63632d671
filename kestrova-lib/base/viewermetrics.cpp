/*
 * Names and meanings of the viewer's health series, each reached through an accessor that looks
 * its series up in the shared metrics registry. Accessors for series without labels, and for the
 * edge-request counters, keep the result in a function-local static, so the registry is searched
 * only on the first call. Accessors for series with labels look up the series on every call.
 * registerAll calls every accessor whose label values are fixed, so a scraper sees those series at
 * zero before any event.
 */
#include "base/viewermetrics.h"

#include <array>

namespace viewermetrics {

namespace {

// A series without labels is looked up once and kept: some are counted on busy paths (a
// journal that falls behind drops entries by the thousand), and a lookup takes the
// registry's lock.
metrics::Registry& registry()
{
    return metrics::Registry::instance();
}

// This one table drives both label mappings and the skipped-build series that registerAll creates
// in advance. A SkipReason value without a row here is labelled "load_error" and is never
// registered ahead of time.
const struct {
    SkipReason reason;
    const char* label;
} kSkipReasons[] = {
    {SkipReason::LoadTimeout, "load_timeout"},
    {SkipReason::LoadError, "load_error"},
    {SkipReason::AssetFailed, "asset_failed"},
    {SkipReason::ReadySignalMissing, "ready_signal_missing"},
};

// These are the "how" values registered in advance. Any other text passed to webRendererEnds makes
// a new series on its first count.
const char* const kRendererEnds[] = {"crashed", "killed", "abnormal"};

} // namespace

const char* skipReasonLabel(SkipReason reason)
{
    for (const auto& entry : kSkipReasons) {
        if (entry.reason == reason)
            return entry.label;
    }
    // Reached only for a reason with no row in the table. Such a reason is counted under the
    // load-error label.
    return "load_error";
}

SkipReason skipReasonFromLabel(const QString& label)
{
    for (const auto& entry : kSkipReasons) {
        // The match is exact and case-sensitive: "Load_Timeout" or " load_timeout" falls through
        // to LoadError.
        if (label == QLatin1String(entry.label))
            return entry.reason;
    }
    return SkipReason::LoadError;
}

metrics::Counter& buildsPlayed(const QString& kind)
{
    // The kind is not known in advance, so no series exists for it until its first play. Every
    // call takes the registry lookup.
    return registry().counter("kestrova_builds_played_total", "Builds that came on screen, by the kind of their asset.",
                              {{"kind", kind}});
}

metrics::Counter& buildsSkipped(SkipReason reason)
{
    return registry().counter("kestrova_builds_skipped_total", "Builds skipped instead of shown, by reason.",
                              {{"reason", QString::fromLatin1(skipReasonLabel(reason))}});
}

metrics::Histogram& buildReadySeconds()
{
    // The bucket bounds are in seconds, from 0.1 to 60. A build that takes longer than 60 s falls
    // only into the histogram's overflow.
    static auto& metric =
        registry().histogram("kestrova_build_ready_seconds",
                             "Time from the start of a build's preparation until it was ready to show.",
                             {0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60});
    return metric;
}

metrics::Counter& playlistReloads(bool accepted)
{
    return registry().counter("kestrova_playlist_reloads_total",
                              "Changes of the playlist file, by whether the new playlist was taken.",
                              {{"result", accepted ? QStringLiteral("accepted") : QStringLiteral("ignored_invalid")}});
}

metrics::Counter& renderStalls()
{
    static auto& metric = registry().counter("kestrova_render_stalls_total",
                                             "Times the render thread stopped drawing frames.");
    return metric;
}

metrics::Counter& webRendererEnds(const char* how)
{
    return registry().counter("kestrova_web_renderer_ends_total",
                              "Render processes of web pages that ended abnormally, by how.",
                              {{"how", QString::fromLatin1(how)}});
}

metrics::Counter& webRendererKills()
{
    static auto& metric = registry().counter("kestrova_web_renderer_kills_total",
                                             "Web render processes ended by the viewer's watchdog.");
    return metric;
}

metrics::Counter& edgeRequests(int httpStatus)
{
    // Looked up once: the edge server counts every request, thousands a second under load,
    // and a lookup takes the registry's lock and builds labels.
    static const std::array<metrics::Counter*, 5> byClass = [] {
        // The five counters for 1xx to 5xx are made once, in index order 0 to 4. The static's
        // initialisation runs on one thread only, even if the first calls race.
        std::array<metrics::Counter*, 5> counters{};
        for (int statusClass = 1; statusClass <= 5; ++statusClass) {
            counters[size_t(statusClass - 1)] = &registry().counter(
                "kestrova_edge_requests_total", "Requests the edge app server answered, by status class.",
                {{"code", QString::number(statusClass) + QStringLiteral("xx")}});
        }
        return counters;
    }();
    // For example, 404 gives class 4 and index 3, the "4xx" counter. A status outside 100–599 (0,
    // 99, 600, a negative number) is counted as 5xx, so the index always stays in 0–4.
    const int statusClass = httpStatus >= 100 && httpStatus < 600 ? httpStatus / 100 : 5;
    return *byClass[size_t(statusClass - 1)];
}

metrics::Counter& notificationsShown()
{
    static auto& metric = registry().counter("kestrova_notifications_shown_total",
                                             "On-screen notifications handed to the screen.");
    return metric;
}

metrics::Counter& keepAlivesSent()
{
    static auto& metric = registry().counter("kestrova_keepalives_sent_total",
                                             "Keep-alive pings sent to the systemd watchdog.");
    return metric;
}

metrics::Counter& journalEntriesDropped()
{
    static auto& metric = registry().counter("kestrova_journal_entries_dropped_total",
                                             "Log entries dropped because the journal fell behind.");
    return metric;
}

metrics::Gauge& proofOfPlayLinesWaiting()
{
    static auto& metric = registry().gauge("kestrova_proof_of_play_lines_waiting",
                                           "Proof-of-play lines not yet written to their file.");
    return metric;
}

metrics::Gauge& residentMemoryBytes()
{
    static auto& metric = registry().gauge("kestrova_resident_memory_bytes", "Resident memory of the viewer process.");
    return metric;
}

metrics::Gauge& openFileDescriptors()
{
    static auto& metric = registry().gauge("kestrova_open_fds", "Open file descriptors of the viewer process.");
    return metric;
}

metrics::Gauge& uptimeSeconds()
{
    static auto& metric = registry().gauge("kestrova_uptime_seconds", "Time since the viewer started.");
    return metric;
}

metrics::Gauge& playableNow()
{
    static auto& metric = registry().gauge("kestrova_playable",
                                           "1 while some slide may play now, 0 while every predicate is false.");
    return metric;
}

metrics::Info& onScreen()
{
    static auto& metric = registry().info("kestrova_on_screen_info",
                                          "The build on screen: its slide, build index, kind and asset.");
    return metric;
}

metrics::Info& contentOnScreen()
{
    static auto& metric = registry().info("kestrova_content_info",
                                          "The content version on screen: its version and the SHA-256 of its manifest.");
    return metric;
}

void registerAll()
{
    for (const auto& entry : kSkipReasons)
        buildsSkipped(entry.reason);
    buildReadySeconds();
    // Both results are registered, so "accepted" and "ignored_invalid" each read 0 from the start.
    playlistReloads(true);
    playlistReloads(false);
    renderStalls();
    for (const char* how : kRendererEnds)
        webRendererEnds(how);
    webRendererKills();
    for (int statusClass = 1; statusClass <= 5; ++statusClass)
        edgeRequests(statusClass * 100);
    notificationsShown();
    keepAlivesSent();
    journalEntriesDropped();
    proofOfPlayLinesWaiting();
    residentMemoryBytes();
    openFileDescriptors();
    uptimeSeconds();
    playableNow();
    onScreen();
    contentOnScreen();
}

} // namespace viewermetrics
