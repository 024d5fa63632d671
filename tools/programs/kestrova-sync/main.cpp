// kestrova-sync: pulls the published content folder onto the device and switches the
// viewer's content link to it in one step. Settings come from the environment (the
// systemd unit's EnvironmentFile), each overridable by an option.
#include "delivery/syncdecisions.h"
#include "delivery/syncrun.h"

#include <glog/logging.h>

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int kExitUsage = 2;

// Prints the message and a pointer to --help on stderr, then returns the usage exit status, so
// each check in main can simply return the result.
int usageError(const QString& message)
{
    std::fputs(QStringLiteral("kestrova-sync: %1\nRun 'kestrova-sync --help' for usage.\n").arg(message).toUtf8().constData(),
               stderr);
    return kExitUsage;
}

// An option's value, else the environment variable's, else the default.
QString setting(const QCommandLineParser& parser, const QString& option, const char* variable, const QString& fallback)
{
    // The test is whether the option was given, not whether it has a value, so an option given as
    // an empty string still beats the environment. An environment variable that is set but empty
    // also beats the fallback.
    if (parser.isSet(option))
        return parser.value(option);
    // A null variable name marks a setting that has no environment variable, such as store and
    // timeout.
    if (variable && qEnvironmentVariableIsSet(variable))
        return qEnvironmentVariable(variable);
    return fallback;
}

} // namespace

int main(int argc, char* argv[])
{
    google::InitGoogleLogging(argv[0]);
    // Log lines go to stderr instead of glog's log files.
    FLAGS_logtostderr = true;

    // The application object must exist before QCoreApplication::arguments() is read for parsing.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrova-sync"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Pulls published content onto this device and switches kestrova-viewer to it.\n"
        "Settings come from KESTROVA_SYNC_URL, KESTROVA_SYNC_KEY, KESTROVA_SYNC_CA, KESTROVA_SYNC_RATE,\n"
        "KESTROVA_SYNC_KEEP, KESTROVA_SYNC_JITTER, KESTROVA_SYNC_METRICS and KESTROVA_CONTENT; options override them."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const auto option = [](const char* name, const char* description, const char* value) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(description), QString::fromLatin1(value));
    };
    parser.addOptions({
        option("url", "The manifest's URL (KESTROVA_SYNC_URL).", "URL"),
        option("key", "The publisher's public key, PEM (KESTROVA_SYNC_KEY; /etc/kestrova-viewer/publisher.pub).", "FILE"),
        option("ca", "A pinned CA bundle (KESTROVA_SYNC_CA; empty for the system's).", "FILE"),
        option("rate", "Download cap in bytes per second, k or M after the number (KESTROVA_SYNC_RATE).", "BYTES"),
        option("keep", "Versions kept on disk, the current one included, at least 2 (KESTROVA_SYNC_KEEP; 2).", "N"),
        option("jitter", "Wait a random 0..SECONDS before the first request (KESTROVA_SYNC_JITTER; 0).", "SECONDS"),
        option("metrics-file", "Prometheus textfile written after each run (KESTROVA_SYNC_METRICS).", "FILE"),
        option("content", "The viewer's content path (KESTROVA_CONTENT; /var/lib/kestrova-viewer/content).", "PATH"),
        option("store", "The sync's store (\"sync\" beside the content path).", "DIR"),
        option("timeout", "End a transfer slower than 1 byte/s for this long (60).", "SECONDS"),
    });
    parser.addOption(QCommandLineOption(QStringLiteral("now"), QStringLiteral("Run even while backing off after failures.")));
    parser.addOption(QCommandLineOption(QStringLiteral("rollback"),
                                        QStringLiteral("Switch back to the newest kept older version and hold the current one back.")));
    parser.addOption(QCommandLineOption(QStringLiteral("status"), QStringLiteral("Print the sync's state.")));

    // parse() is used instead of process() so that errors and help come back here. They get this
    // program's own message and exit status instead of Qt exiting on its own.
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    // These two are the only modes that exclude each other. --now may be combined with either.
    if (parser.isSet(QStringLiteral("rollback")) && parser.isSet(QStringLiteral("status")))
        return usageError(QStringLiteral("--rollback and --status exclude each other"));

    SyncSettings settings;
    settings.url = setting(parser, QStringLiteral("url"), "KESTROVA_SYNC_URL", QString());
    // A default-built SyncSettings supplies the default here. If the option or variable is given
    // but empty, the next line restores that default, so KESTROVA_SYNC_KEY= still yields the
    // built-in key path.
    settings.keyFile = setting(parser, QStringLiteral("key"), "KESTROVA_SYNC_KEY", settings.keyFile);
    if (settings.keyFile.isEmpty())
        settings.keyFile = SyncSettings().keyFile;
    settings.caFile = setting(parser, QStringLiteral("ca"), "KESTROVA_SYNC_CA", QString());
    settings.metricsFile = setting(parser, QStringLiteral("metrics-file"), "KESTROVA_SYNC_METRICS", QString());
    settings.contentPath = setting(parser, QStringLiteral("content"), "KESTROVA_CONTENT", settings.contentPath);
    if (settings.contentPath.isEmpty())
        settings.contentPath = SyncSettings().contentPath;
    // Only the option can set the store. Without it, the store stays empty.
    settings.storeDir = setting(parser, QStringLiteral("store"), nullptr, QString());
    settings.ignoreBackoff = parser.isSet(QStringLiteral("now"));

    const QString rate = setting(parser, QStringLiteral("rate"), "KESTROVA_SYNC_RATE", QString());
    // An unset rate reaches parseRate as an empty string. Any value it rejects stops the program
    // before a SyncRun is built.
    const std::optional<qint64> rateValue = syncdecisions::parseRate(rate);
    if (!rateValue)
        return usageError(QStringLiteral("rate '%1' is not a number of bytes per second like 500k or 2M").arg(rate));
    settings.rateBytesPerSecond = *rateValue;

    // An empty value yields the fallback and succeeds. Otherwise the text must parse as an int of
    // at least least. For example, keep=1 stores 1 but fails, so main exits with a usage error
    // before the value is used.
    const auto number = [&](const QString& name, const char* variable, int fallback, int least, int* out) {
        const QString value = setting(parser, name, variable, QString());
        if (value.isEmpty()) {
            *out = fallback;
            return true;
        }
        bool ok = false;
        *out = value.toInt(&ok);
        return ok && *out >= least;
    };
    if (!number(QStringLiteral("keep"), "KESTROVA_SYNC_KEEP", 2, 2, &settings.keep))
        return usageError(QStringLiteral("keep must be a whole number of at least 2"));
    if (!number(QStringLiteral("jitter"), "KESTROVA_SYNC_JITTER", 0, 0, &settings.jitterSeconds))
        return usageError(QStringLiteral("jitter must be a whole number of seconds, 0 or more"));
    // Timeout has no environment variable, and 0 is refused because the least value allowed is 1.
    if (!number(QStringLiteral("timeout"), nullptr, 60, 1, &settings.timeoutSeconds))
        return usageError(QStringLiteral("timeout must be a whole number of seconds, 1 or more"));

    // The run is built only after every setting has passed its checks.
    SyncRun run(settings);
    // Status and rollback are handled before the URL check, so both work even while sync is not
    // configured.
    if (parser.isSet(QStringLiteral("status"))) {
        std::fputs(run.status().toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("rollback")))
        return run.rollback();
    // The timer may be enabled before the settings are filled in: nothing to do yet.
    if (settings.url.isEmpty()) {
        LOG(INFO) << "No KESTROVA_SYNC_URL set: content sync is off";
        return 0;
    }
    // The exit status is whatever the sync reports, which keeps it separate from the usage status
    // above.
    return run.sync();
}
