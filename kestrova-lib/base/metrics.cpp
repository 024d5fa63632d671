/*
 * Keeps metric families in a registry and renders them as Prometheus text. Registration finds or
 * appends a family by name, then finds or adds a series whose metric lives in a per-type deque, so
 * the reference handed back never moves. Counter, Gauge and Histogram update with relaxed atomics,
 * Info guards its labels with its own mutex, and only registration, render() and values() take the
 * registry mutex. render() walks families and series in registration order, casting each series'
 * untyped pointer back by its family's type.
 */
#include "base/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace metrics {

namespace {

// Backslash and newline escaped, as help texts need; label values also escape double quotes.
QByteArray escaped(const QByteArray& text, bool quotes)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (quotes && c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

const char* typeName(int type)
{
    // Indexed by the order of Registry::Type; Info renders as a gauge whose sample is always 1.
    static const char* const kNames[] = {"counter", "gauge", "histogram", "gauge"};
    return kNames[type];
}

} // namespace

void Counter::raiseTo(quint64 total)
{
    quint64 seen = m_value.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads `seen`, so the loop ends once the value is at least
    // `total`; e.g. value 10 and raiseTo(7) leaves 10.
    while (seen < total && !m_value.compare_exchange_weak(seen, total, std::memory_order_relaxed)) {
    }
}

Histogram::Histogram(std::vector<double> bounds)
    : m_bounds(std::move(bounds))
    , m_buckets(new std::atomic<quint64>[m_bounds.size() + 1])
{
    // Atomics made by new[] start uninitialised, so each bucket, one per bound plus the one above
    // every bound, is zeroed here.
    for (std::size_t i = 0; i <= m_bounds.size(); ++i)
        m_buckets[i].store(0);
}

void Histogram::observe(double value)
{
    // lower_bound finds the first bound >= value, so a value equal to a bound counts in that
    // bound's bucket; e.g. bounds {1,5}: 5 goes to bucket 1, 6 to bucket 2, the +Inf one.
    const auto bucket = std::lower_bound(m_bounds.begin(), m_bounds.end(), value) - m_bounds.begin();
    m_buckets[std::size_t(bucket)].fetch_add(1, std::memory_order_relaxed);
    double sum = m_sum.load(std::memory_order_relaxed);
    // The sum is added by a compare-exchange loop that retries with the freshly loaded sum, so
    // concurrent observations are not lost.
    while (!m_sum.compare_exchange_weak(sum, sum + value, std::memory_order_relaxed)) {
    }
    m_count.fetch_add(1, std::memory_order_relaxed);
}

std::vector<quint64> Histogram::cumulativeCounts() const
{
    std::vector<quint64> counts(m_bounds.size() + 1);
    quint64 total = 0;
    // The running total makes the per-bucket counts cumulative; e.g. buckets {2,3,1} give {2,5,6},
    // the last holding every observation.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        total += m_buckets[i].load(std::memory_order_relaxed);
        counts[i] = total;
    }
    return counts;
}

void Info::set(Labels labels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_labels = std::move(labels);
}

Labels Info::labels() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_labels;
}

Registry& Registry::instance()
{
    static Registry registry;
    return registry;
}

Registry::Family& Registry::family(const QByteArray& name, const QByteArray& help, Type type)
{
    // Matched by name only: a later call with another type or help gets the first family
    // unchanged.
    for (Family& family : m_families) {
        if (family.name == name)
            return family;
    }
    m_families.push_back({name, help, type, {}});
    return m_families.back();
}

Registry::Series* Registry::find(Family& family, const Labels& labels)
{
    for (Series& series : family.series) {
        // Labels compare pair by pair in order, so the same pairs in another order make a separate
        // series.
        if (series.labels == labels)
            return &series;
    }
    return nullptr;
}

template <typename Metric>
Metric& Registry::labelled(std::deque<Metric>& store, Type type, const QByteArray& name, const QByteArray& help,
                           const Labels& labels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Family& f = family(name, help, type);
    if (Series* series = find(f, labels))
        return *static_cast<Metric*>(series->metric);
    // A deque keeps earlier elements in place on emplace_back, so the pointer stored in Series and
    // the reference returned stay valid.
    store.emplace_back();
    f.series.push_back({labels, &store.back()});
    return store.back();
}

Counter& Registry::counter(const QByteArray& name, const QByteArray& help, const Labels& labels)
{
    return labelled(m_counters, Type::Counter, name, help, labels);
}

Gauge& Registry::gauge(const QByteArray& name, const QByteArray& help, const Labels& labels)
{
    return labelled(m_gauges, Type::Gauge, name, help, labels);
}

Histogram& Registry::histogram(const QByteArray& name, const QByteArray& help, const std::vector<double>& bounds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Family& f = family(name, help, Type::Histogram);
    // A histogram family holds a single unlabelled series; later calls return it and ignore their
    // bounds.
    if (!f.series.empty())
        return *static_cast<Histogram*>(f.series.front().metric);
    m_histograms.emplace_back(bounds);
    f.series.push_back({{}, &m_histograms.back()});
    return m_histograms.back();
}

Info& Registry::info(const QByteArray& name, const QByteArray& help)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Family& f = family(name, help, Type::Info);
    if (!f.series.empty())
        return *static_cast<Info*>(f.series.front().metric);
    m_infos.emplace_back();
    f.series.push_back({{}, &m_infos.back()});
    return m_infos.back();
}

QByteArray Registry::escapeLabelValue(const QString& value)
{
    return escaped(value.toUtf8(), true);
}

QByteArray Registry::number(double value)
{
    // NaN and infinities take the format's spellings; other values use to_chars' shortest
    // round-trip form, e.g. 0.1 as "0.1".
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return QByteArray(text, int(result.ptr - text));
}

QByteArray Registry::seriesName(const QByteArray& name, const Labels& labels, const QByteArray& extra)
{
    // e.g. name "x", labels {("a","b")} and extra le="1" give x{a="b",le="1"}.
    if (labels.empty() && extra.isEmpty())
        return name;
    QByteArray out = name + '{';
    bool first = true;
    for (const auto& label : labels) {
        if (!first)
            out += ',';
        first = false;
        out += label.first + "=\"" + escapeLabelValue(label.second) + '"';
    }
    if (!extra.isEmpty())
        out += (first ? "" : ",") + extra;
    return out + '}';
}

QByteArray Registry::render() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QByteArray out;
    for (const Family& family : m_families) {
        out += "# HELP " + family.name + ' ' + escaped(family.help, false) + '\n';
        out += "# TYPE " + family.name + ' ' + typeName(int(family.type)) + '\n';
        for (const Series& series : family.series) {
            switch (family.type) {
            case Type::Counter:
                out += seriesName(family.name, series.labels) + ' '
                    + QByteArray::number(static_cast<const Counter*>(series.metric)->value()) + '\n';
                break;
            case Type::Gauge:
                out += seriesName(family.name, series.labels) + ' '
                    + number(static_cast<const Gauge*>(series.metric)->value()) + '\n';
                break;
            case Type::Histogram: {
                const auto* histogram = static_cast<const Histogram*>(series.metric);
                const std::vector<quint64> counts = histogram->cumulativeCounts();
                for (std::size_t i = 0; i < counts.size(); ++i) {
                    // Buckets past the last bound are labelled +Inf; e.g. bounds {1,5} render
                    // le="1", le="5", le="+Inf".
                    const QByteArray bound = i < histogram->bounds().size() ? number(histogram->bounds()[i]) : "+Inf";
                    out += seriesName(family.name + "_bucket", series.labels, "le=\"" + bound + '"') + ' '
                        + QByteArray::number(counts[i]) + '\n';
                }
                out += seriesName(family.name + "_sum", series.labels) + ' ' + number(histogram->sum()) + '\n';
                // The count is the +Inf bucket, so the two always agree in one rendering.
                out += seriesName(family.name + "_count", series.labels) + ' ' + QByteArray::number(counts.back())
                    + '\n';
                break;
            }
            case Type::Info: {
                const Labels labels = static_cast<const Info*>(series.metric)->labels();
                // An info with empty labels renders only its HELP and TYPE lines, no sample.
                if (!labels.empty())
                    out += seriesName(family.name, labels) + " 1\n";
                break;
            }
            }
        }
    }
    return out;
}

std::vector<std::pair<QByteArray, double>> Registry::values() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<QByteArray, double>> out;
    for (const Family& family : m_families) {
        for (const Series& series : family.series) {
            // Only counters and gauges are listed; counter values are converted to double.
            if (family.type == Type::Counter)
                out.emplace_back(seriesName(family.name, series.labels),
                                 double(static_cast<const Counter*>(series.metric)->value()));
            else if (family.type == Type::Gauge)
                out.emplace_back(seriesName(family.name, series.labels),
                                 static_cast<const Gauge*>(series.metric)->value());
        }
    }
    return out;
}

} // namespace metrics
