// Writes the viewer's metrics in Prometheus' text format to a file, for node_exporter's
// textfile collector: every 15 s the whole text goes to a new temporary file beside it
// (created exclusively under a name of its own, so nothing planted there is opened), which
// is synced and then renamed over it: a reader never finds half a file, and after a power
// cut the file is whole or the one before. A file that cannot be written costs one
// WARNING, never playback.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class MetricsFile : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 15000;

    // `sample` brings the figures read rather than counted (memory, uptime ...) up to
    // date before each writing.
    MetricsFile(const QString& path, std::function<void()> sample, QObject* parent = nullptr);

    // Writes now, then every interval.
    void start(int intervalMs = kIntervalMs);
    // One writing; false when the file could not be written.
    bool write();

private:
    const QString m_path;
    std::function<void()> m_sample;
    QTimer m_timer;
    int m_intervalMs = kIntervalMs;
    bool m_failing = false;
};
