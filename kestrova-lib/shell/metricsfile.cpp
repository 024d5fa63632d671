#include "shell/metricsfile.h"

#include "base/logging.h"
#include "base/metrics.h"
#include "base/safefile.h"

MetricsFile::MetricsFile(const QString& path, std::function<void()> sample, QObject* parent)
    : QObject(parent)
    , m_path(path)
    , m_sample(std::move(sample))
{
    connect(&m_timer, &QTimer::timeout, this, &MetricsFile::write);
}

void MetricsFile::start(int intervalMs)
{
    m_intervalMs = intervalMs;
    write();
    m_timer.start(intervalMs);
}

bool MetricsFile::write()
{
    if (m_sample)
        m_sample();
    QString error;
    // The temporary file (".NAME.XXXXXX", which node_exporter never reads: it takes *.prom
    // only) gets the folder's group, so node_exporter's group may read it.
    const bool written =
        safefile::replace(m_path, metrics::Registry::instance().render(), safefile::kCreatedMode, true, &error);
    if (!written && !m_failing)
        LOG(WARNING) << "Unable to write metrics to " << m_path << ": " << error
                     << ". Playback goes on; writing is tried again every " << m_intervalMs / 1000 << " s.";
    else if (written && m_failing)
        LOG(INFO) << "Metrics are written to " << m_path << " again";
    m_failing = !written;
    return written;
}
