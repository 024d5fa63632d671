// kestrova-check: whether a content folder will play as meant, and when each slide may play.
#include "contentchecker.h"
#include "schedulepreview.h"
#include "slidedocuments.h"

#include "playlist/playlist.h"
#include "playlist/predicatedatetime.h"

#include <glog/logging.h>
#include <gst/gst.h>

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QQmlContext>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

void print(const QString& text, FILE* stream = stdout)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

int usageError(const QString& message)
{
    print(QStringLiteral("error: %1\nRun 'kestrova-check --help' for usage.\n").arg(message), stderr);
    return CheckReport::kBroken;
}

// Runs the check mode. The progress line goes to stderr only when the output is text and stderr is
// a terminal, so piped output and JSON reports never carry terminal control sequences.
int check(const QString& content, bool json, const QDate& from, int days)
{
    ContentChecker checker(content);
    checker.setDays(from, days);
    const bool progress = !json && isatty(STDERR_FILENO);
    if (progress) {
        checker.setProgress([](int position, int count, const QString& name) {
            // "\r\033[K" returns to the start of the line and clears it, so each slide's line
            // overwrites the one before.
            print(QStringLiteral("\r\033[Kchecking slide %1/%2: %3").arg(position).arg(count).arg(name), stderr);
        });
    }
    const CheckReport report = checker.run();
    // Clears the last progress line so the report that follows starts on a clean line.
    if (progress)
        print(QStringLiteral("\r\033[K"), stderr);
    print(json ? QString::fromUtf8(QJsonDocument(report.json()).toJson()) : report.text());
    // The exit status comes from the report itself: 0, 1 or kBroken, as the help text describes.
    return report.exitCode();
}

int schedule(const QString& content, const QDate& from, int days, const QString& svgPath)
{
    // This is only a warning: the schedule is still computed in whatever zone Qt falls back to.
    if (!QTimeZone::systemTimeZone().isValid())
        print(QStringLiteral("warning: the time zone is unknown to Qt; the viewer could not evaluate predicates in it either\n"), stderr);
    SlideDocuments documents(content);
    // The viewer's own playlist model evaluates the builds' predicates.
    Playlist playlist(content, documents.engine());
    documents.engine().rootContext()->setContextProperty(QStringLiteral("playlist"), &playlist);
    // An empty slide list ends the schedule with kBroken and no table. The reasons are only found
    // by the check mode, so the message points there.
    if (playlist.slides().empty()) {
        print(QStringLiteral("error: the playlist has no slides the viewer would accept; run 'kestrova-check %1' for why\n")
                  .arg(content),
              stderr);
        return CheckReport::kBroken;
    }

    SchedulePreview preview(from, days);
    for (const SlideInfo& info : playlist.slides()) {
        const SlideDocument document = documents.load(info);
        QStringList predicates;
        for (const SlideBuild& build : document.builds)
            predicates << build.predicate;
        // The evaluator lambda captures the playlist by reference. That is sound because the
        // preview is declared after the playlist and is destroyed first.
        preview.addSlide(info.name, document.compiled, predicates, [&playlist](const QString& p, const PredicateDateTime& t) {
            return playlist.evaluatePredicate(p, t);
        });
    }
    print(preview.table());
    if (!svgPath.isEmpty()) {
        QFile file(svgPath);
        // The table is already printed when the SVG is written, so a failed open or a negative
        // write count still leaves the table on stdout but makes the exit status kBroken.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(preview.svg().toUtf8()) < 0) {
            print(QStringLiteral("error: cannot write %1: %2\n").arg(svgPath, file.errorString()), stderr);
            return CheckReport::kBroken;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // No display is needed: slide documents are compiled, never shown. Without one, any
    // other platform plugin would end the program at start.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // The viewer's code logs as usual; here that stays quiet unless GLOG_ variables say
    // otherwise, and never goes to files.
    google::InitGoogleLogging(argv[0]);
    // An explicit GLOG_logtostderr in the environment is left as glog read it; otherwise stderr
    // logging is off.
    if (qEnvironmentVariableIsEmpty("GLOG_logtostderr"))
        FLAGS_logtostderr = false;
    // Only FATAL messages are copied to stderr.
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    // An empty destination for every severity keeps glog from creating log files.
    for (int severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity)
        google::SetLogDestination(severity, "");

    // Must come before gst_init: GStreamer then updates its plugin registry in this process
    // instead of forking a helper.
    gst_registry_fork_set_enabled(FALSE);
    gst_init(&argc, &argv);

    // Created after QT_QPA_PLATFORM may have been set above, because the platform plugin is chosen
    // here.
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-check"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks that a kestrova-viewer content folder plays as meant.\n"
        "Exit status: 0 it plays, 1 it plays with warnings, 2 it will not play as meant.\n\n"
        "  kestrova-check CONTENT [--json] [--from DATE] [--days N]\n"
        "  kestrova-check --schedule CONTENT [--from DATE] [--days N] [--svg FILE]"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("content"), QStringLiteral("The presentation root folder."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("Report as JSON on standard output."));
    const QCommandLineOption scheduleOption(QStringLiteral("schedule"),
                                            QStringLiteral("Show when each slide may play, in the local time zone (TZ)."));
    const QCommandLineOption fromOption(QStringLiteral("from"), QStringLiteral("First day of the times checked or shown, YYYY-MM-DD (today)."),
                                        QStringLiteral("date"));
    const QCommandLineOption daysOption(QStringLiteral("days"), QStringLiteral("Number of days checked for dark times or shown (7)."),
                                        QStringLiteral("n"));
    const QCommandLineOption svgOption(QStringLiteral("svg"), QStringLiteral("schedule: also write a chart to this SVG file."),
                                       QStringLiteral("file"));
    parser.addOptions({jsonOption, scheduleOption, fromOption, daysOption, svgOption});
    // parse() rather than process() keeps bad options on usageError, with exit status kBroken,
    // instead of Qt's own exit.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        print(parser.helpText());
        return 0;
    }
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1)
        return usageError(QStringLiteral("give exactly one content folder"));
    const QString content = arguments.first();
    if (!QFileInfo(content).isDir())
        return usageError(QStringLiteral("%1 is not a folder").arg(content));

    // --svg applies only to the schedule and --json only to the check; mixing them is a usage
    // error rather than being silently ignored.
    const bool scheduleMode = parser.isSet(scheduleOption);
    if (!scheduleMode && parser.isSet(svgOption))
        return usageError(QStringLiteral("--svg goes with --schedule"));
    if (scheduleMode && parser.isSet(jsonOption))
        return usageError(QStringLiteral("--json is for the check, not the schedule"));

    using predicate::ScheduleListing;
    QDate from = QDate::currentDate();
    if (parser.isSet(fromOption)) {
        // parseFirstDay gives an invalid QDate for text it cannot read, and that is what is tested
        // next.
        from = ScheduleListing::parseFirstDay(parser.value(fromOption));
        if (!from.isValid())
            return usageError(QStringLiteral("--from '%1' is not a date like 2026-12-14").arg(parser.value(fromOption)));
    }
    int days = 7;
    if (parser.isSet(daysOption)) {
        // parseDays gives 0 for anything that is not a count from 1 to kMaxDays, so 0 alone marks
        // bad input.
        days = ScheduleListing::parseDays(parser.value(daysOption));
        if (!days) {
            return usageError(QStringLiteral("--days '%1' is not a number of days from 1 to %2")
                                  .arg(parser.value(daysOption))
                                  .arg(ScheduleListing::kMaxDays));
        }
    }
    // Without --schedule the program checks; --from and --days then set the days whose dark times
    // are listed.
    if (!scheduleMode)
        return check(content, parser.isSet(jsonOption), from, days);
    return schedule(content, from, days, parser.value(svgOption));
}
