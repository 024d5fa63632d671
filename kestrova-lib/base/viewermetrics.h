// The viewer's own health figures, one place for their names and meanings. Each subsystem
// counts where the event happens; the metrics file and the status call read them all.
#pragma once

#include "base/metrics.h"

#include <QString>

namespace viewermetrics {

// Why a build was skipped instead of shown.
enum class SkipReason { LoadTimeout, LoadError, AssetFailed, ReadySignalMissing };

// The reason as a label value: "load_timeout", "load_error", "asset_failed",
// "ready_signal_missing". A surface's own failure cause in that form maps back to it;
// any other text is a load error.
const char* skipReasonLabel(SkipReason reason);
SkipReason skipReasonFromLabel(const QString& label);

metrics::Counter& buildsPlayed(const QString& kind);
metrics::Counter& buildsSkipped(SkipReason reason);
// From the start of a build's preparation until its surface reported ready.
metrics::Histogram& buildReadySeconds();
metrics::Counter& playlistReloads(bool accepted);
metrics::Counter& renderStalls();
// Render processes of web pages that ended abnormally, by how: "crashed", "killed" or
// "abnormal" (any other end but a normal one).
metrics::Counter& webRendererEnds(const char* how);
// Render processes the web engine watchdog ended.
metrics::Counter& webRendererKills();
// Edge server answers by status class ("2xx" ...).
metrics::Counter& edgeRequests(int httpStatus);
metrics::Counter& notificationsShown();
metrics::Counter& keepAlivesSent();
metrics::Counter& journalEntriesDropped();
metrics::Gauge& proofOfPlayLinesWaiting();
metrics::Gauge& residentMemoryBytes();
metrics::Gauge& openFileDescriptors();
metrics::Gauge& uptimeSeconds();
// 1 while at least one slide's predicate holds, 0 while none does.
metrics::Gauge& playableNow();
// The build on screen: labels slide, build, kind and asset.
metrics::Info& onScreen();
// The content version on screen (the manifest's version and the SHA-256 of its bytes); no
// series while nothing plays or the content came without a version.
metrics::Info& contentOnScreen();

// Registers every series whose labels are known in advance, so that a counter reads 0
// from the start rather than appearing with its first event.
void registerAll();

} // namespace viewermetrics
