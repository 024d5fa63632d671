// The metrics registry: its text as Prometheus reads it (promtool judges the viewer's own
// set), label values that would break a line, exact counts from many threads, and the
// names the viewer's subsystems count under.
#include "base/metrics.h"
#include "base/viewermetrics.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using metrics::Registry;

namespace {

TEST(Metrics, RendersEachTypeInTheTextFormat)
{
    Registry registry;
    registry.counter("test_events_total", "Events.", {{"kind", "a"}}).add(3);
    registry.counter("test_events_total", "Events.", {{"kind", "b"}});
    registry.gauge("test_level_bytes", "Level.").set(1.5e9);
    auto& histogram = registry.histogram("test_wait_seconds", "Waits.", {0.5, 1, 5});
    for (const double value : {0.25, 0.5, 0.75, 3.0, 9.0})
        histogram.observe(value);
    auto& info = registry.info("test_current_info", "What is current.");
    info.set({{"name", "x"}});

    EXPECT_EQ(registry.render(),
              "# HELP test_events_total Events.\n"
              "# TYPE test_events_total counter\n"
              "test_events_total{kind=\"a\"} 3\n"
              "test_events_total{kind=\"b\"} 0\n"
              "# HELP test_level_bytes Level.\n"
              "# TYPE test_level_bytes gauge\n"
              "test_level_bytes 1.5e+09\n"
              "# HELP test_wait_seconds Waits.\n"
              "# TYPE test_wait_seconds histogram\n"
              "test_wait_seconds_bucket{le=\"0.5\"} 2\n"
              "test_wait_seconds_bucket{le=\"1\"} 3\n"
              "test_wait_seconds_bucket{le=\"5\"} 4\n"
              "test_wait_seconds_bucket{le=\"+Inf\"} 5\n"
              "test_wait_seconds_sum 13.5\n"
              "test_wait_seconds_count 5\n"
              "# HELP test_current_info What is current.\n"
              "# TYPE test_current_info gauge\n"
              "test_current_info{name=\"x\"} 1\n");

    // Nothing current: the family stays, without a series.
    info.clear();
    // After clear, HELP and TYPE remain but no series line follows them.
    EXPECT_TRUE(registry.render().endsWith("# TYPE test_current_info gauge\n"));
}

// Asking again for the same name and labels gives the same counter, so a="1" ends at 2. values()
// pairs each series' text with its value.
TEST(Metrics, SameNameAndLabelsAreOneSeries)
{
    Registry registry;
    registry.counter("test_total", "T.", {{"a", "1"}}).add();
    registry.counter("test_total", "T.", {{"a", "1"}}).add();
    registry.counter("test_total", "T.", {{"a", "2"}}).add();
    const auto values = registry.values();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], std::make_pair(QByteArray("test_total{a=\"1\"}"), 2.0));
    EXPECT_EQ(values[1], std::make_pair(QByteArray("test_total{a=\"2\"}"), 1.0));
}

// Backslash, double quote and newline are escaped as \\, \" and \n; other text is written as
// UTF-8. Whole numbers print without an exponent (123456789012), and infinities and NaN use the
// spellings +Inf, -Inf and NaN.
TEST(Metrics, LabelValuesAndNumbersAreWrittenSafely)
{
    const struct {
        const char* name;
        QString value;
        QByteArray escaped;
    } labels[] = {
        {"plain", QStringLiteral("lobby"), "lobby"},
        {"double quote", QStringLiteral("say \"hi\""), "say \\\"hi\\\""},
        {"backslash", QStringLiteral("a\\b"), "a\\\\b"},
        {"newline", QStringLiteral("two\nlines"), "two\\nlines"},
        {"all at once", QStringLiteral("\\\"\n"), "\\\\\\\"\\n"},
        {"not ASCII", QStringLiteral("Café ☕"), "Caf\xc3\xa9 \xe2\x98\x95"},
    };
    for (const auto& c : labels) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Registry::escapeLabelValue(c.value), c.escaped);
    }

    const struct {
        double value;
        QByteArray text;
    } numbers[] = {
        {0, "0"},
        {1, "1"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {123456789012.0, "123456789012"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::nan(""), "NaN"},
    };
    for (const auto& c : numbers) {
        SCOPED_TRACE(c.text.constData());
        EXPECT_EQ(Registry::number(c.value), c.text);
    }

    // A slide name with a newline keeps the series on one line.
    Registry registry;
    // The help text has its backslash and newline escaped, and the label value its quote and
    // newline, so each stays on one line.
    registry.info("test_info", "Help with a \\ and a\nnewline.").set({{"slide", "a\"b\nc"}});
    EXPECT_EQ(registry.render(), "# HELP test_info Help with a \\\\ and a\\nnewline.\n"
                                 "# TYPE test_info gauge\n"
                                 "test_info{slide=\"a\\\"b\\nc\"} 1\n");
}

// 4 threads each add 50000 times, so the counter and the histogram count must both be exactly
// 200000, and the sum 200000 × 0.5 = 100000. Any lost update would show as a smaller number.
TEST(Metrics, CountsFromManyThreadsAddUp)
{
    Registry registry;
    auto& counter = registry.counter("test_total", "T.");
    auto& histogram = registry.histogram("test_seconds", "T.", {1});
    constexpr int threads = 4;
    constexpr int perThread = 50000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                counter.add();
                histogram.observe(0.5);
            }
        });
    }
    // Rendering meanwhile takes only the registration lock.
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(registry.render().isEmpty());
    // Joining before the checks makes every add visible to value(), count() and sum().
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(counter.value(), quint64(threads * perThread));
    EXPECT_EQ(histogram.count(), quint64(threads * perThread));
    EXPECT_DOUBLE_EQ(histogram.sum(), threads * perThread * 0.5);

    // A total kept elsewhere only ever raises the counter.
    counter.raiseTo(10);
    EXPECT_EQ(counter.value(), quint64(threads * perThread));
    // raiseTo(10) is below 200000 and leaves the counter alone; raiseTo(200005) lifts it to
    // exactly that value.
    counter.raiseTo(threads * perThread + 5);
    EXPECT_EQ(counter.value(), quint64(threads * perThread + 5));
}

// An empty or unknown label becomes LoadError. Status codes group by hundreds, and 999 also counts
// under 5xx.
TEST(ViewerMetrics, LabelsOfSkipReasonsAndStatusClasses)
{
    const struct {
        QString label;
        viewermetrics::SkipReason reason;
    } reasons[] = {
        {QStringLiteral("load_timeout"), viewermetrics::SkipReason::LoadTimeout},
        {QStringLiteral("load_error"), viewermetrics::SkipReason::LoadError},
        {QStringLiteral("asset_failed"), viewermetrics::SkipReason::AssetFailed},
        {QStringLiteral("ready_signal_missing"), viewermetrics::SkipReason::ReadySignalMissing},
        {QString(), viewermetrics::SkipReason::LoadError},
        {QStringLiteral("something else"), viewermetrics::SkipReason::LoadError},
    };
    for (const auto& c : reasons) {
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(viewermetrics::skipReasonFromLabel(c.label), c.reason);
    }

    const struct {
        int status;
        const char* series;
    } statuses[] = {
        {200, "kestrova_edge_requests_total{code=\"2xx\"}"},
        {304, "kestrova_edge_requests_total{code=\"3xx\"}"},
        {404, "kestrova_edge_requests_total{code=\"4xx\"}"},
        {503, "kestrova_edge_requests_total{code=\"5xx\"}"},
        {999, "kestrova_edge_requests_total{code=\"5xx\"}"},
    };
    // registerAll fills the global registry, which keeps counts from earlier use. Each case
    // therefore compares against the value read just before its own add; 503 and 999 share one
    // series.
    viewermetrics::registerAll();
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.status);
        auto& counter = viewermetrics::edgeRequests(c.status);
        const quint64 before = counter.value();
        counter.add();
        double rendered = -1;
        // rendered stays -1 when no series has exactly this text, which fails the check below.
        for (const auto& [series, value] : Registry::instance().values()) {
            if (series == c.series)
                rendered = value;
        }
        EXPECT_EQ(rendered, double(before + 1));
    }
}

// promtool, Prometheus' own checker, finds nothing to fault in names, types, units and
// help texts of the viewer's whole set.
TEST(ViewerMetrics, PromtoolAcceptsTheViewersMetrics)
{
    // Series are given values, including a slide label with a quote, a newline and a backslash, so
    // the text promtool checks has samples and escapes in it.
    viewermetrics::registerAll();
    viewermetrics::buildsPlayed(QStringLiteral("image")).add();
    viewermetrics::buildReadySeconds().observe(0.3);
    viewermetrics::onScreen().set({{"slide", "lobby \"left\"\n"}, {"build", "0"}, {"kind", "image"}, {"asset", "a\\b"}});
    QProcess promtool;
    // Merged channels put promtool's complaints in readAll for the failure message.
    promtool.setProcessChannelMode(QProcess::MergedChannels);
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForStarted(10000)) << "promtool (Debian's prometheus package) must be installed";
    promtool.write(Registry::instance().render());
    // Closing its standard input ends promtool's input; it checks what it read and then exits,
    // with 0 meaning nothing was faulted.
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(30000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAll().toStdString() << Registry::instance().render().toStdString();
}

} // namespace
