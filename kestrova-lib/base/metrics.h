// Health figures in Prometheus' text format. Counters, gauges and histograms are plain
// atomics, so any thread (the GUI thread, the edge server's, the watchdogs') updates them
// without a lock; only registering a series and rendering take the registry's lock. A
// series' labels are fixed when it is registered, except for an info metric, which names
// what it describes in labels that change.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace metrics {

// Label name and value, in the order they are rendered.
using Labels = std::vector<std::pair<QByteArray, QString>>;

class Counter {
public:
    void add(quint64 count = 1) { m_value.fetch_add(count, std::memory_order_relaxed); }
    // For a total that another part keeps; it never goes down.
    void raiseTo(quint64 total);
    quint64 value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<quint64> m_value{0};
};

class Gauge {
public:
    void set(double value) { m_value.store(value, std::memory_order_relaxed); }
    double value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<double> m_value{0};
};

class Histogram {
public:
    // Upper bounds in ascending order; the +Inf bucket comes on top.
    explicit Histogram(std::vector<double> bounds);
    void observe(double value);

    const std::vector<double>& bounds() const { return m_bounds; }
    // Observations at or below each bound, the last for +Inf (cumulative, as rendered).
    std::vector<quint64> cumulativeCounts() const;
    quint64 count() const { return m_count.load(std::memory_order_relaxed); }
    double sum() const { return m_sum.load(std::memory_order_relaxed); }

private:
    const std::vector<double> m_bounds;
    std::unique_ptr<std::atomic<quint64>[]> m_buckets; // one per bound plus +Inf, not cumulative
    std::atomic<quint64> m_count{0};
    std::atomic<double> m_sum{0};
};

// A gauge of value 1 whose labels say what is, e.g. the slide on screen; none while the
// labels are empty.
class Info {
public:
    void set(Labels labels);
    void clear() { set({}); }
    Labels labels() const;

private:
    mutable std::mutex m_mutex;
    Labels m_labels;
};

class Registry {
public:
    // The registry of the process, which the viewer's subsystems count into.
    static Registry& instance();

    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The series of that name and labels, made on first use. Names follow Prometheus'
    // conventions ("_total" for counters, base units such as "_seconds" and "_bytes");
    // a name keeps the type and help it was first registered with.
    Counter& counter(const QByteArray& name, const QByteArray& help, const Labels& labels = {});
    Gauge& gauge(const QByteArray& name, const QByteArray& help, const Labels& labels = {});
    Histogram& histogram(const QByteArray& name, const QByteArray& help, const std::vector<double>& bounds);
    Info& info(const QByteArray& name, const QByteArray& help);

    // Every family in the text exposition format, in the order of registration.
    QByteArray render() const;
    // Each counter and gauge series as it appears in the text, "name{label=\"value\"}",
    // with its value; histograms and info metrics are left out.
    std::vector<std::pair<QByteArray, double>> values() const;

    // The text forms used by render(): a label value with backslash, double quote and
    // newline escaped; a number in its shortest exact form, "+Inf", "-Inf" or "NaN".
    static QByteArray escapeLabelValue(const QString& value);
    static QByteArray number(double value);

private:
    enum class Type { Counter, Gauge, Histogram, Info };
    struct Series {
        Labels labels;
        void* metric;
    };
    struct Family {
        QByteArray name;
        QByteArray help;
        Type type;
        std::vector<Series> series;
    };

    Family& family(const QByteArray& name, const QByteArray& help, Type type);
    template <typename Metric>
    Metric& labelled(std::deque<Metric>& store, Type type, const QByteArray& name, const QByteArray& help,
                     const Labels& labels);
    static Series* find(Family& family, const Labels& labels);
    static QByteArray seriesName(const QByteArray& name, const Labels& labels, const QByteArray& extra = {});

    mutable std::mutex m_mutex;
    std::vector<Family> m_families;
    // Stable addresses for the series handed out.
    std::deque<Counter> m_counters;
    std::deque<Gauge> m_gauges;
    std::deque<Histogram> m_histograms;
    std::deque<Info> m_infos;
};

} // namespace metrics
