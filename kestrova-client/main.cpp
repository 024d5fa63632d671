// Entry point of kestrova-viewer: logging, the web and media runtimes, the command line,
// then the client and the event loop.
#include "base/devicefacts.h"
#include "base/journalwriter.h"
#include "base/logging.h"
#include "media/glrendererinfo.h"
#include "shell/allocatortuning.h"
#include "shell/displayprobe.h"
#include "shell/kestrovaclient.h"
#include "shell/kestrovaconfig.h"
#include "shell/stopsignalhandler.h"
#include "shell/watchdognotifier.h"
#include "web/contentschemehandler.h"
#include "web/websandbox.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSurfaceFormat>
#include <QtWebEngine>

#include <glog/logging.h>
#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// How long the service watchdog waits for the first frame: a first boot on a slow device
// scans GStreamer's plugins and builds font caches before anything shows.
constexpr std::chrono::seconds kStartUpGrace{120};

// The command line as the viewer knows it. One definition serves the answers given
// without a display and the real run.
struct CommandLine {
    QCommandLineParser parser;
    const QCommandLineOption watchdog{{QStringLiteral("w"), QStringLiteral("watchdog")},
                                      QStringLiteral("Enable watchdog functionality")};
    const QCommandLineOption decryptionKey{
        {QStringLiteral("k"), QStringLiteral("decryption-key")},
        QStringLiteral("Path to a private key used for decryption or tpm if the key is stored in TPM."),
        QStringLiteral("decryptionKey")};
    const QCommandLineOption stopAfter{QStringLiteral("stop-after"),
                                       QStringLiteral("Quit immediately after the nth build has been displayed"),
                                       QStringLiteral("n")};
    const QCommandLineOption journal{QStringLiteral("log-to-system-journal"), QStringLiteral("Log to system journal.")};
    const QCommandLineOption proofOfPlay{QStringLiteral("proof-of-play"),
                                         QStringLiteral("Append a JSON line for every build played to the file."),
                                         QStringLiteral("file")};
    const QCommandLineOption proofOfPlayKeep{
        QStringLiteral("proof-of-play-keep"),
        QStringLiteral("How many rotated proof-of-play files to keep: file.1 newest ... file.n oldest (default %1).")
            .arg(ProofOfPlayLog::kDefaultKeep),
        QStringLiteral("n")};
    const QCommandLineOption proofOfPlayQueries{
        QStringLiteral("proof-of-play-queries"),
        QStringLiteral("Keep the query and fragment of web addresses in proof-of-play lines (left out by default: "
                       "they may carry tokens).")};
    const QCommandLineOption metricsFile{
        QStringLiteral("metrics-file"),
        QStringLiteral("Write health metrics in Prometheus' text format to the file every 15 s (for node_exporter's "
                       "textfile collector)."),
        QStringLiteral("file")};
    const QCommandLineOption stencilBuffer{
        QStringLiteral("stencil-buffer"),
        QStringLiteral("Keep depth and stencil buffers on software OpenGL, for slides that clip items turned by "
                       "other than quarter turns (video and pictures then cost more CPU).")};

    CommandLine()
    {
        parser.setApplicationDescription(QStringLiteral("Play Kestrova QML based presentations."));
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOption(watchdog);
        parser.addOption(decryptionKey);
        parser.addOption(stopAfter);
        parser.addOption(journal);
        parser.addOption(proofOfPlay);
        parser.addOption(proofOfPlayKeep);
        parser.addOption(proofOfPlayQueries);
        parser.addOption(metricsFile);
        parser.addOption(stencilBuffer);
        parser.addPositionalArgument(QStringLiteral("content"),
                                     QCoreApplication::translate("main", "Path to the presentation root folder."));
    }

    // The rotated proof-of-play files to keep; 0, with the problem told, when the value is
    // no positive whole number.
    int proofOfPlayFilesKept(QString* problem) const
    {
        if (!parser.isSet(proofOfPlayKeep))
            return ProofOfPlayLog::kDefaultKeep;
        const QString value = parser.value(proofOfPlayKeep);
        bool ok = false;
        const int keep = value.toInt(&ok, 10);
        if (ok && keep > 0)
            return keep;
        *problem = QStringLiteral("Invalid value for --proof-of-play-keep: '%1' (a positive whole number is needed).")
                       .arg(value);
        return 0;
    }
};

// The platform Qt will open: the -platform argument, else QT_QPA_PLATFORM.
QByteArray chosenPlatform(int argc, char* argv[])
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return argv[i + 1];
    }
    return qgetenv("QT_QPA_PLATFORM");
}

// Until the application object stands, a fatal message from Qt means that its platform
// could not be opened, after which Qt would abort: one ERROR line and status 1 instead.
void startupOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        // A platform that fails to open says so as a critical message first; the fatal
        // one that follows is the ERROR.
        loggingOutput(type == QtCriticalMsg ? QtWarningMsg : type, context, message);
        return;
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    LOG(ERROR) << "No display to show content on (platform \"" << (platform.isEmpty() ? "xcb" : platform.constData())
               << "\", DISPLAY \"" << qgetenv("DISPLAY").constData() << "\", WAYLAND_DISPLAY \""
               << qgetenv("WAYLAND_DISPLAY").constData() << "\"): " << message.section(QLatin1Char('\n'), 0, 0);
    flushLogsBeforeExit();
    _exit(EXIT_FAILURE);
}

// Why the GUI application object could not open its platform, or an empty text. Qt ends
// the process when it cannot (no X server in an SSH session on the device).
QString noDisplay(int argc, char* argv[])
{
    return displayProblem(chosenPlatform(argc, argv), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"),
                          qgetenv("XDG_RUNTIME_DIR"));
}

// Help, version, a missing content folder and (without a display) a malformed command
// line end the program before anything is shown. They are answered here with a plain
// application object, so they also work on a machine without a display; this returns
// only for a real run, which then starts in the usual order.
void answerWithoutDisplay(int argc, char* argv[])
{
    CommandLine commandLine;
    QCommandLineParser& parser = commandLine.parser;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const bool parsed = parser.parse(arguments);
    const bool answersAtOnce = parsed
        ? parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))
              || parser.isSet(QStringLiteral("version")) || parser.positionalArguments().isEmpty()
        : !noDisplay(argc, argv).isEmpty();
    if (!answersAtOnce) {
        // A value Qt's parser cannot judge is refused like a malformed option.
        QString problem;
        if (parsed)
            commandLine.proofOfPlayFilesKept(&problem);
        if (problem.isEmpty())
            return;
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(problem));
        std::exit(EXIT_FAILURE);
    }
    QCoreApplication app(argc, argv);
    parser.process(app); // help, version and errors end the program here
    parser.showHelp(0);
}

// A page that allocates without bound ends its render process at a bounded JavaScript heap
// instead of growing to gigabytes first; the page is then reloaded or given up like any
// crashed one. Flags given in the environment stay; V8 flags given there win.
void limitRendererHeap()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains("--js-flags"))
        return;
    if (!flags.isEmpty())
        flags += ' ';
    flags += "--js-flags=--max-old-space-size=512";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

// Whether the command line asks for the journal, known before the parser runs (it needs
// the application object, and lines are logged before that).
bool asksForJournal(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--log-to-system-journal") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    tuneAllocator();
    google::InitGoogleLogging(argv[0]);
    // In journal mode the journal gets every line from the first one on (a start-up
    // problem keeps its priority there), and glog writes no files of its own: they would
    // grow in /tmp for as long as the viewer runs.
    SystemdLogSink journalSink;
    const bool logToSystemJournal = asksForJournal(argc, argv);
    if (logToSystemJournal) {
        google::AddLogSink(&journalSink);
        FLAGS_stderrthreshold = google::GLOG_FATAL;
        for (int severity = 0; severity < google::NUM_SEVERITIES; ++severity)
            google::SetLogDestination(severity, "");
    }
    google::InstallFailureSignalHandler();
    installStopSignalHandler();
    // Until the first frame, the service watchdog waits longer than between keep-alives.
    if (WatchdogNotifier::beginStartUpGrace(kStartUpGrace))
        LOG(INFO) << "Starting: the service watchdog waits up to " << kStartUpGrace.count()
                  << " s for the first frame";

    QCoreApplication::setApplicationName(QStringLiteral("kestrova-viewer"));
    QCoreApplication::setApplicationVersion(devicefacts::programVersion());
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrova"));
    answerWithoutDisplay(argc, argv);

    // A real run needs a display; without one, say which and end with status 1.
    const QString displayMissing = noDisplay(argc, argv);
    if (!displayMissing.isEmpty()) {
        LOG(ERROR) << displayMissing;
        flushLogsBeforeExit();
        google::RemoveLogSink(&journalSink);
        return EXIT_FAILURE;
    }
    qInstallMessageHandler(startupOutput);

    // The web engine must be set up before the application object exists, and the
    // default surface format before its shared context is made.
    QSurfaceFormat::setDefaultFormat(GlRendererInfo::withEightBitChannels(QSurfaceFormat::defaultFormat()));
    limitRendererHeap();
    websandbox::startWithoutSandboxIfRefused();
    ContentSchemeHandler::registerScheme();
    QtWebEngine::initialize();
    QGuiApplication app(argc, argv);

    gst_registry_fork_set_enabled(FALSE);
    gst_init(nullptr, nullptr);

    CommandLine commandLine;
    QCommandLineParser& parser = commandLine.parser;
    parser.process(app);

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        parser.showHelp(0);

    if (logToSystemJournal) {
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (!RepeatedMessageLimit::instance().take(type, context))
                return;
            const QtMsgType logged = loggedType(type, message);
            const QString text = withEdgeAppIdsHidden(message);
            JournalWriter::instance().post({"CODE_FILE=" __FILE__, "CODE_LINE=" QT_STRINGIFY(__LINE__), __func__},
                                           journalPriority(logged), text.toStdString(),
                                           context.file ? context.file : "", context.line);
            // The status call tells the last problem, whichever way it was logged.
            if (logged == QtWarningMsg)
                LastProblemSink::instance().remember(google::GLOG_WARNING, text);
            else if (logged == QtCriticalMsg || logged == QtFatalMsg)
                LastProblemSink::instance().remember(google::GLOG_ERROR, text);
        });
    } else {
        qInstallMessageHandler(loggingOutput);
    }

    const bool watchdog = parser.isSet(commandLine.watchdog);
    if (watchdog)
        VLOG(1) << "Watchdog is enabled.";

    std::optional<int32_t> stopAfter;
    if (parser.isSet(commandLine.stopAfter))
        stopAfter = parser.value(commandLine.stopAfter).toInt(nullptr, 10); // not a number: 0
    std::optional<QString> decryptionKey;
    if (parser.isSet(commandLine.decryptionKey))
        decryptionKey = parser.value(commandLine.decryptionKey);

    LOG(INFO) << "Decrpyption key path: " << decryptionKey.value_or(QStringLiteral("None"));

    KestrovaConfig config;
    config.content = positional.first();
    config.watchdog = watchdog;
    config.stopAfter = stopAfter;
    config.decryptionKey = decryptionKey;
    config.logToSystemJournal = logToSystemJournal;
    if (parser.isSet(commandLine.proofOfPlay))
        config.proofOfPlay = parser.value(commandLine.proofOfPlay);
    if (parser.isSet(commandLine.metricsFile))
        config.metricsFile = parser.value(commandLine.metricsFile);
    config.proofOfPlayQueries = parser.isSet(commandLine.proofOfPlayQueries);
    config.stencilBuffer = parser.isSet(commandLine.stencilBuffer);
    QString keepProblem; // told before the display was opened
    config.proofOfPlayKeep = commandLine.proofOfPlayFilesKept(&keepProblem);
    KestrovaClient client(config, nullptr);

    LOG(INFO) << "Viewer started. Playing content at " << config.content;

    const int result = app.exec();
    google::RemoveLogSink(&journalSink);
    google::ShutdownGoogleLogging();
    return result;
}
