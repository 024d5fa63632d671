/*
 * Sits between the framework's message handler, the leveled log and the systemd journal.
 * loggingOutput() first asks RepeatedMessageLimit whether a source line may still write, hides
 * edge app ids and URL queries, and writes the text at the level loggedType() chooses. The two
 * sinks here copy leveled lines into the journal and keep the last problem. Held-back counts are
 * reported through a BurstCounter on the application's thread, as one WARNING per location.
 */
#include "base/logging.h"

#include "base/burstcounter.h"
#include "base/journalwriter.h"
#include "base/logtext.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <array>
#include <functional>

QString edgeAppIdTag(const QString& id)
{
    // Drawn once per process on first use from the system generator, so tags match within a run
    // but not across runs; 8 hex digits keep 32 bits of the MAC.
    static const QByteArray key = [] {
        std::array<quint32, 8> words;
        QRandomGenerator::system()->fillRange(words.data(), words.size());
        return QByteArray(reinterpret_cast<const char*>(words.data()), int(words.size() * sizeof(quint32)));
    }();
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(id.toUtf8(), key, QCryptographicHash::Sha256).toHex().left(8));
}

namespace {

// The text with capture `group` of every match of `pattern` replaced by what `replace` makes of it.
QString withCapturesReplaced(const QString& text, const QRegularExpression& pattern, int group,
                             const std::function<QString(const QString& captured)>& replace)
{
    QString replaced;
    int from = 0;
    QRegularExpressionMatchIterator matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        // Copies the text between the last capture and this one, then the replacement; unmatched
        // parts pass unchanged. Example: group "42" in "/edge/42/x" keeps "/edge/", replaces "42"
        // and later appends "/x".
        replaced += text.midRef(from, match.capturedStart(group) - from);
        replaced += replace(match.captured(group));
        from = match.capturedEnd(group);
    }
    replaced += text.midRef(from);
    return replaced;
}

} // namespace

QString withUrlQueriesReplaced(const QString& text, const QString& replacement)
{
    if (!text.contains(QLatin1String("://")))
        return text;
    static const QRegularExpression queryOfUrl(
        QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://[^\\s?#\"'<>]*([?#][^\\s\"'<>]*?)(?=[.,:;!)\\]]*([\\s\"'<>]|$))"));
    return withCapturesReplaced(text, queryOfUrl, 1, [&replacement](const QString&) { return replacement; });
}

QString withEdgeAppIdsHidden(const QString& input)
{
    // Queries go first, so an id inside a query is cut away rather than tagged.
    const QString text = withUrlQueriesReplaced(input, QStringLiteral("?\u2026"));
    static const QLatin1String edge("/edge/");
    if (!text.contains(edge))
        return text;
    // Only digit ids match, and "ready/" stays in place: "/edge/ready/7" becomes
    // "/edge/ready/tag-" followed by the tag.
    static const QRegularExpression idInPath(QStringLiteral("/edge/(ready/)?([0-9]+)"));
    return withCapturesReplaced(text, idInPath, 2,
                                [](const QString& id) { return QLatin1String("tag-") + edgeAppIdTag(id); });
}

QtMsgType loggedType(QtMsgType type, const QString& message)
{
    static const QLatin1String routineWarnings[] = {
        QLatin1String("Wayland does not support QWindow::requestActivate()"),
        // On software GL the window's format leaves out the depth and stencil buffers,
        // after the web engine's shared context was made: Qt warns at any difference,
        // but version and profile, which sharing needs alike, are the same.
        QLatin1String("Warning: Setting a new default format with a different version or profile after the global "
                      "shared context is created may cause issues with context sharing."),
    };
    // Only warnings whose whole text equals a listed one are lowered; any other wording stays a
    // warning.
    if (type == QtWarningMsg)
        for (const QLatin1String& routine : routineWarnings)
            if (message == routine)
                return QtInfoMsg;
    return type;
}

RepeatedMessageLimit& RepeatedMessageLimit::instance()
{
    // Never destroyed: messages may come while the process ends.
    static auto* const limit = new RepeatedMessageLimit;
    return *limit;
}

RepeatedMessageLimit::RepeatedMessageLimit(LogBudget::Clock clock)
    : m_clock(std::move(clock))
{
}

RepeatedMessageLimit::~RepeatedMessageLimit() = default;

bool RepeatedMessageLimit::take(QtMsgType type, const QMessageLogContext& context)
{
    // A fatal message is the last one: the framework ends the process after it.
    if (type == QtDebugMsg || type == QtFatalMsg || !context.file || !*context.file)
        return true;
    const QString key = QString::fromUtf8(context.file) + QLatin1Char(':') + QString::number(context.line);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_locations.find(key);
        if (found == m_locations.end()) {
            // At the limit, locations with no pending count are forgotten; those still owing a
            // report are kept so their counts are not lost.
            if (m_locations.size() >= kLocationsKept) {
                for (auto it = m_locations.begin(); it != m_locations.end();)
                    it = (*it)->dropped == 0 ? m_locations.erase(it) : std::next(it);
            }
            // Every location drops its count: the newcomer is written unlimited this once.
            if (m_locations.size() >= kLocationsKept)
                return true;
            found = m_locations.insert(key, std::make_shared<Location>(m_clock));
        }
        int heldBack = 0; // told by reportDropped() rather than with the next line
        if ((*found)->budget.take(heldBack))
            return true;
        ++(*found)->dropped;
    }
    // Called after the lock is released, because reportDropped() takes the same std::mutex.
    scheduleReport();
    return false;
}

void RepeatedMessageLimit::scheduleReport()
{
    QCoreApplication* const app = QCoreApplication::instance();
    // Without an application there is no event loop for the burst timer; the counts wait for a
    // later report.
    if (!app)
        return;
    const auto addToBurst = [this] {
        // Made on the application's thread, whose event loop runs its timer.
        if (!m_burst)
            m_burst = std::make_unique<BurstCounter>([this](int) { reportDropped(); });
        m_burst->add();
    };
    // From another thread the work is queued to the application's event loop, so m_burst is only
    // ever touched on that thread.
    if (QThread::currentThread() == app->thread())
        addToBurst();
    else
        QMetaObject::invokeMethod(app, addToBurst, Qt::QueuedConnection);
}

void RepeatedMessageLimit::reportDropped()
{
    std::vector<std::pair<QString, int>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts are taken and reset under the lock and written after it is released, so the lock
        // is not held while the log writes.
        for (auto it = m_locations.begin(); it != m_locations.end(); ++it) {
            if ((*it)->dropped > 0)
                dropped.emplace_back(it.key(), std::exchange((*it)->dropped, 0));
        }
    }
    for (const auto& [location, count] : dropped)
        LOG(WARNING) << count << " repeated messages from " << escapedForLog(withEdgeAppIdsHidden(location))
                     << " dropped";
}

void loggingOutput(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!RepeatedMessageLimit::instance().take(type, context))
        return;
    // loggedType() sees the message as it came, since its routine texts are matched exactly.
    const QString text = withEdgeAppIdsHidden(message);
    switch (loggedType(type, message)) {
    case QtDebugMsg:
        VLOG(1) << text;
        break;
    case QtWarningMsg:
        LOG(WARNING) << text;
        break;
    case QtCriticalMsg:
        LOG(ERROR) << text;
        break;
    case QtFatalMsg:
        // The framework ends the process itself after every fatal message.
        LOG(ERROR) << text;
        break;
    case QtInfoMsg:
        LOG(INFO) << text;
        break;
    default:
        break;
    }
}

// Values are syslog levels: 2 critical, 3 error, 4 warning, 6 info, 7 debug.
int journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    case QtInfoMsg:
        return 6;
    default:
        return 7;
    }
}

int journalPriority(google::LogSeverity severity)
{
    switch (severity) {
    case google::GLOG_INFO:
        return 6;
    case google::GLOG_WARNING:
        return 4;
    case google::GLOG_ERROR:
        return 3;
    case google::GLOG_FATAL:
        // A FATAL line gets 2, which makes JournalWriter::post() wait up to 2 s for the journal.
        return 2;
    default:
        return 7;
    }
}

void SystemdLogSink::send(google::LogSeverity severity, const char* full_filename, const char* base_filename,
                          int line, const google::LogMessageTime& logmsgtime, const char* message,
                          size_t message_len)
{
    Q_UNUSED(full_filename)
    Q_UNUSED(logmsgtime)
    // The library hands over the text without its line prefix and not NUL-terminated.
    JournalWriter::instance().post({"CODE_FILE=" __FILE__, "CODE_LINE=" QT_STRINGIFY(__LINE__), __func__},
                                   journalPriority(severity), std::string(message, message_len),
                                   base_filename ? base_filename : "", line);
}

LastProblemSink& LastProblemSink::instance()
{
    // Never destroyed: the log may still call it while the process ends.
    static auto* const sink = new LastProblemSink;
    return *sink;
}

void LastProblemSink::remember(google::LogSeverity severity, const QString& message)
{
    // Severities below WARNING, such as INFO, leave the last problem unchanged.
    if (severity < google::GLOG_WARNING)
        return;
    Problem problem;
    problem.severity = QString::fromLatin1(google::GetLogSeverityName(severity));
    // Lines hide secrets where they are written; this catches one that did not.
    problem.message = QString::fromUtf8(withEdgeAppIdsHidden(message).toUtf8().left(kMaxMessageBytes));
    problem.wallMs = QDateTime::currentMSecsSinceEpoch();
    // Only the swap is under the lock; the message is prepared before it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last = std::move(problem);
}

void LastProblemSink::send(google::LogSeverity severity, const char* full_filename, const char* base_filename,
                           int line, const google::LogMessageTime& logmsgtime, const char* message,
                           size_t message_len)
{
    // The raw text is cut to kMaxMessageBytes before decoding, and again after hiding in
    // remember().
    Q_UNUSED(full_filename)
    Q_UNUSED(base_filename)
    Q_UNUSED(line)
    Q_UNUSED(logmsgtime)
    if (severity >= google::GLOG_WARNING)
        remember(severity, QString::fromUtf8(message, int(std::min<size_t>(message_len, kMaxMessageBytes))));
}

LastProblemSink::Problem LastProblemSink::last() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, taken under the lock so a concurrent remember() cannot be half seen.
    return m_last;
}

void flushLogsBeforeExit()
{
    // Flushing from INFO up covers every severity's log file.
    google::FlushLogFiles(google::GLOG_INFO);
    JournalWriter::flushStarted();
}

std::ostream& operator<<(std::ostream& stream, const QString& text)
{
    return stream << text.toUtf8().constData();
}

std::ostream& operator<<(std::ostream& stream, const QStringList& texts)
{
    for (const QString& text : texts)
        stream << text;
    return stream;
}
