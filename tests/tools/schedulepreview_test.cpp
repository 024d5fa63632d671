// kestrova-check --schedule: the bars of its SVG chart, read back, for known predicates
// across the clock changes of Europe/Berlin and in zones without them.
#include "checktool.h"
#include "predicatetesting.h"

#include <QDateTime>
#include <QXmlStreamReader>

#include <cmath>
#include <vector>

namespace {

// One play bar read back from the chart: the slide name, the start and end written as data
// attributes, and the drawn x and width in SVG units.
struct Bar {
    QString slide;
    QString start;
    QString end;
    double x = 0;
    double width = 0;
};

// Everything the test reads back from one SVG, each list in document order.
struct Chart {
    std::vector<Bar> bars;
    QStringList dark;         // "2026-03-28T00:00 .. 2026-03-28T02:10"
    QStringList clockChanges; // "2026-03-29T02:00 60"
};

// Streams the SVG and keeps only rect elements of class play or dark and line elements of class
// clock-change; every other element is skipped. A missing file is a non-fatal failure that returns
// an empty chart, so later comparisons fail with their own messages.
Chart readChart(const QString& path)
{
    Chart chart;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no chart at " << path.toStdString();
        return chart;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("rect") && a.value("class") == QLatin1String("play")) {
            chart.bars.push_back(Bar{a.value("data-slide").toString(), a.value("data-start").toString(),
                                     a.value("data-end").toString(), a.value("x").toDouble(), a.value("width").toDouble()});
        } else if (xml.name() == QLatin1String("rect") && a.value("class") == QLatin1String("dark")) {
            // Dark rects keep only their time span, in the same 'start .. end' form that barsOf
            // builds for play bars.
            chart.dark << a.value("data-start").toString() + QStringLiteral(" .. ") + a.value("data-end").toString();
        } else if (xml.name() == QLatin1String("line") && a.value("class") == QLatin1String("clock-change")) {
            chart.clockChanges << a.value("data-at").toString() + QLatin1Char(' ') + a.value("data-shift").toString();
        }
    }
    // A malformed or truncated SVG is reported, and whatever was read before the error is still
    // returned.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return chart;
}

// "start .. end" of the bars of one slide.
QStringList barsOf(const Chart& chart, const QString& slide)
{
    // Keeps the chart's own order of that slide's bars. An unknown slide name gives an empty list.
    QStringList result;
    for (const Bar& bar : chart.bars) {
        if (bar.slide == slide)
            result << bar.start + QStringLiteral(" .. ") + bar.end;
    }
    return result;
}

qint64 minutes(const QString& stamp)
{
    // Only differences of two results are used, to place a bar relative to the first one. Integer
    // division drops any seconds.
    return QDateTime::fromString(stamp, Qt::ISODate).toSecsSinceEpoch() / 60; // wall clock, taken as UTC
}

const char* const kOffice = "weekday in mon..fri and time in 09:00..17:00";
const char* const kGap = "time in 02:10..02:20"; // inside the hour Berlin skips in spring

// Each test gets a fresh temporary folder holding a playlist of four slides.
class SchedulePreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stops at once when the check tool's path is not set.
        ASSERT_FALSE(qgetenv("KESTROVA_CHECK").isEmpty());
        ASSERT_TRUE(m_dir.isValid());
        // One build that only pauses for a second. Each build line ends with ",\n", which the
        // slide lambda removes from the last one.
        const QByteArray empty = "        Build { layer: Layer { PauseAnimation { duration: 1000 } } },\n";
        // chopped(2) removes the final ",\n" so the builds list has no trailing comma. The newline
        // is then added back before the closing bracket.
        auto slide = [](const QByteArray& builds) {
            return "import QtQuick 2.2\nimport Kestrova 1.0\nSlide {\n    builds: [\n" + builds.chopped(2) + "\n    ]\n}\n";
        };
        // Compiles the expression through the test helper and wraps it in double quotes without
        // escaping. In the playlist, slides refer to predicates by index, 0 to 3, in the order
        // they are listed here.
        auto quoted = [](const char* expression) {
            return "\"" + predicatetesting::definition(QString::fromUtf8(expression)).toUtf8() + "\"";
        };
        // "both" has two builds: it may play when either predicate holds.
        checktool::write(m_dir.path(),
                         {{"playlist.json", "{ \"predicates\": [" + quoted("always") + ", " + quoted(kOffice) + ", " + quoted(kGap)
                                                + ", " + quoted("weekday in {sat, sun}") + "],\n"
                                                  "  \"slides\": [ {\"name\": \"always\", \"predicates\": [0]}, "
                                                  "{\"name\": \"office\", \"predicates\": [1]}, {\"name\": \"gap\", \"predicates\": [2]}, "
                                                  "{\"name\": \"both\", \"predicates\": [1, 3]} ] }\n"},
                          {"slides/always.qml", slide(empty)},
                          {"slides/office.qml", slide(empty)},
                          {"slides/gap.qml", slide(empty)},
                          {"slides/both.qml", slide(empty + empty)}});
    }

    // Runs kestrova-check --schedule on the fixture folder in the given zone, writes the SVG into
    // that folder and parses it. If table is given, it receives the tool's stdout, the text table.
    Chart chart(const QString& zone, const QString& from, int days, QString* table = nullptr)
    {
        const QString svg = m_dir.path() + QStringLiteral("/chart.svg");
        // Removes the SVG from an earlier call, so a run that writes none fails in readChart
        // instead of reading an old chart.
        QFile::remove(svg);
        const checktool::Outcome outcome = checktool::run({QStringLiteral("--schedule"), QStringLiteral("--from"), from,
                                                           QStringLiteral("--days"), QString::number(days), QStringLiteral("--svg"),
                                                           svg, m_dir.path()},
                                                          zone);
        // A non-zero exit is reported, but the chart is still read so the comparisons show what
        // went wrong.
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err.toStdString();
        if (table)
            *table = outcome.out;
        return readChart(svg);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(SchedulePreview, SpringForwardInBerlin)
{
    QString table;
    // Four days starting on a Friday, which include the Sunday whose 02:00 to 03:00 is skipped.
    const Chart c = chart(QStringLiteral("Europe/Berlin"), QStringLiteral("2026-03-27"), 4, &table);
    // One marker at local 02:00, shifting the clock forward by 60 minutes.
    EXPECT_EQ(c.clockChanges, QStringList{"2026-03-29T02:00 60"});
    // The always bar runs through the shortened day as one interval.
    EXPECT_EQ(barsOf(c, "always"), QStringList{"2026-03-27T00:00 .. 2026-03-31T00:00"});
    EXPECT_EQ(barsOf(c, "office"), (QStringList{"2026-03-27T09:00 .. 2026-03-27T17:00", "2026-03-30T09:00 .. 2026-03-30T17:00"}));
    // The skipped hour never comes on the device's clock: no bar on Sunday.
    EXPECT_EQ(barsOf(c, "gap"), (QStringList{"2026-03-27T02:10 .. 2026-03-27T02:20", "2026-03-28T02:10 .. 2026-03-28T02:20",
                                             "2026-03-30T02:10 .. 2026-03-30T02:20"}));
    // 'both' plays in office hours or on the weekend. The weekend becomes one bar from Saturday
    // 00:00 to Monday 00:00, apart from Friday's 09:00 to 17:00.
    EXPECT_EQ(barsOf(c, "both"), (QStringList{"2026-03-27T09:00 .. 2026-03-27T17:00", "2026-03-28T00:00 .. 2026-03-30T00:00",
                                              "2026-03-30T09:00 .. 2026-03-30T17:00"}));
    // In the table, a day with no interval is shown with '-' instead of being left out.
    EXPECT_TRUE(table.contains("\ngap\n  2026-03-27 Fri  02:10-02:20\n  2026-03-28 Sat  02:10-02:20\n  2026-03-29 Sun  -\n"))
        << table.toStdString();
    // "always" leaves no time dark.
    EXPECT_TRUE(c.dark.isEmpty()) << c.dark.join(", ").toStdString();
    // While a slide is always playing, the table has no dark section at all.
    EXPECT_FALSE(table.contains("dark")) << table.toStdString();

    // The picture shows what the data says: one scale for every bar, from one origin.
    ASSERT_FALSE(c.bars.empty());
    // The first bar is taken as the reference spanning all four days, 4 * 24 * 60 = 5760 minutes.
    // A bar starting at 09:00 on the first day should therefore sit 540 * perMinute to its right.
    const Bar& always = c.bars.front();
    const double perMinute = always.width / (4 * 24 * 60);
    for (const Bar& bar : c.bars) {
        SCOPED_TRACE((bar.slide + QLatin1Char(' ') + bar.start).toStdString());
        // The tolerance of 0.02 allows for rounding in the coordinates written to the SVG.
        EXPECT_NEAR(bar.x, always.x + (minutes(bar.start) - minutes(always.start)) * perMinute, 0.02);
        EXPECT_NEAR(bar.width, (minutes(bar.end) - minutes(bar.start)) * perMinute, 0.02);
    }
}

TEST_F(SchedulePreview, FallBackInBerlinListsTheRepeatedHourOnce)
{
    // Three days starting on a Saturday, which include the Sunday when 02:00 to 03:00 happens
    // twice.
    const Chart c = chart(QStringLiteral("Europe/Berlin"), QStringLiteral("2026-10-24"), 3);
    // The marker is placed at 03:00 with a shift of -60 minutes.
    EXPECT_EQ(c.clockChanges, QStringList{"2026-10-25T03:00 -60"});
    EXPECT_EQ(barsOf(c, "gap"), (QStringList{"2026-10-24T02:10 .. 2026-10-24T02:20", "2026-10-25T02:10 .. 2026-10-25T02:20",
                                             "2026-10-26T02:10 .. 2026-10-26T02:20"}));
    EXPECT_EQ(barsOf(c, "always"), QStringList{"2026-10-24T00:00 .. 2026-10-27T00:00"});
}

TEST_F(SchedulePreview, ZonesWithoutClockChanges)
{
    // Each zone name is copied into zone. A new chart is made for each zone, and each run rewrites
    // the SVG.
    for (const QString zone : {QStringLiteral("Asia/Tokyo"), QStringLiteral("UTC")}) {
        SCOPED_TRACE(zone.toStdString());
        const Chart c = chart(zone, QStringLiteral("2026-03-27"), 4);
        EXPECT_TRUE(c.clockChanges.isEmpty());
        // Without clock changes, the gap window appears on all four days, including the Sunday
        // that Berlin skips.
        EXPECT_EQ(barsOf(c, "gap"), (QStringList{"2026-03-27T02:10 .. 2026-03-27T02:20", "2026-03-28T02:10 .. 2026-03-28T02:20",
                                                 "2026-03-29T02:10 .. 2026-03-29T02:20", "2026-03-30T02:10 .. 2026-03-30T02:20"}));
        EXPECT_EQ(barsOf(c, "office"),
                  (QStringList{"2026-03-27T09:00 .. 2026-03-27T17:00", "2026-03-30T09:00 .. 2026-03-30T17:00"}));
    }
}

TEST_F(SchedulePreview, DarkTimesInTableAndChart)
{
    // Only "office" and "gap": dark outside them, and not in the hour Berlin skips.
    checktool::write(m_dir.path(), {{"slides/always.qml", QByteArray()}, {"slides/both.qml", QByteArray()}});
    QFile file(m_dir.path() + QStringLiteral("/playlist.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    file.close();
    // Keeps everything before the "slides" key, including the predicates array, so indices 1 and 2
    // still mean office hours and the gap. A new slides list with only those two is appended.
    QByteArray onlyTwo = all.left(all.indexOf("\"slides\"")) + "\"slides\": [ {\"name\": \"office\", \"predicates\": [1]}, "
                                                                       "{\"name\": \"gap\", \"predicates\": [2]} ] }\n";
    checktool::write(m_dir.path(), {{"playlist.json", onlyTwo}});

    QString table;
    const Chart c = chart(QStringLiteral("Europe/Berlin"), QStringLiteral("2026-03-28"), 3, &table);
    // Dark spans join across midnight. From Saturday 02:20 to Monday 02:10 is one rect, because
    // Sunday's gap window falls in the skipped hour and office hours only start on Monday.
    EXPECT_EQ(c.dark, (QStringList{"2026-03-28T00:00 .. 2026-03-28T02:10", "2026-03-28T02:20 .. 2026-03-30T02:10",
                                   "2026-03-30T02:20 .. 2026-03-30T09:00", "2026-03-30T17:00 .. 2026-03-31T00:00"}));
    // The table splits the same dark time by day, so Sunday appears as 00:00-24:00.
    EXPECT_TRUE(table.endsWith("\ndark (no slide may play)\n  2026-03-28 Sat  00:00-02:10, 02:20-24:00\n"
                               "  2026-03-29 Sun  00:00-24:00\n  2026-03-30 Mon  00:00-02:10, 02:20-09:00, 17:00-24:00\n"))
        << table.toStdString();
}

TEST_F(SchedulePreview, RefusedPlaylistHasNoSchedule)
{
    // The only slide refers to predicate 0 of an empty list, so no slide is accepted.
    checktool::write(m_dir.path(), {{"playlist.json", "{ \"predicates\": [], \"slides\": [ {\"name\": \"always\", \"predicates\": [0]} ] }"}});
    // No --from or --days here: the refusal comes before any schedule is computed.
    const checktool::Outcome outcome = checktool::run({QStringLiteral("--schedule"), m_dir.path()});
    // Exit code 2, with the reason on stderr.
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_TRUE(outcome.err.contains("the playlist has no slides the viewer would accept")) << outcome.err.toStdString();
}
