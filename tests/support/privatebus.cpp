/*
 * Writes a system-bus configuration into a temporary directory, runs dbus-daemon on it, and
 * provides the command-line clients that tests use against it. The constructor writes the stock
 * default policy, one included file per extra policy, and bus.conf. startDaemon then launches the
 * daemon and reads the address it prints. restart kills the daemon and repeats startDaemon on the
 * same configuration and socket. runClient, which can drop to another account through setpriv,
 * underlies gdbusCall and busctlCall, while gdbusValue, busctlValue and decodeJpeg pick the
 * answers apart.
 */
#include "privatebus.h"

#include "viewerprocess.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>

#include <pwd.h>

namespace testsupport {

namespace {

// The default context of Debian's system bus configuration.
const char kStockPolicy[] = R"(
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
)";

} // namespace

// Any failure returns with m_error set and m_configPath still empty, so restart() later refuses to
// start anything.
PrivateBus::PrivateBus(const QList<QByteArray>& policies)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return;
    }
    // Clients that run as other accounts reach the socket too.
    QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ReadOther | QFile::ExeOther
                                            | QFile::ReadGroup | QFile::ExeGroup);
    // The listen address is the fixed socket path, so every restart gets the same socket. The
    // stock policy comes before the includes, so the included files' later rules of the same
    // context override it.
    QByteArray config = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
        + QFile::encodeName(socketPath())
        + "</listen>\n  <auth>EXTERNAL</auth>\n" + kStockPolicy;
    for (int i = 0; i < policies.size(); ++i) {
        // Files are named policy-0.conf, policy-1.conf and so on, in the order the policies are
        // given.
        const QString path = m_dir.filePath(QStringLiteral("policy-%1.conf").arg(i));
        QFile file(path);
        // A short write counts as a failure, just as an open error does.
        if (!file.open(QIODevice::WriteOnly) || file.write(policies[i]) != policies[i].size()) {
            m_error = QStringLiteral("cannot write ") + path;
            return;
        }
        config += "  <include>" + QFile::encodeName(path) + "</include>\n";
    }
    config += "</busconfig>\n";
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(configPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size()) {
        m_error = QStringLiteral("cannot write ") + configPath;
        return;
    }
    file.close();

    // Set only after bus.conf has been fully written, which is what restart() checks.
    m_configPath = configPath;
    startDaemon();
}

bool PrivateBus::startDaemon()
{
    // Cleared first, so isRunning() stays false unless this start prints an address.
    m_address.clear();
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + m_configPath,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    const QDeadlineTimer deadline(10000);
    QByteArray printed;
    // --print-address writes the address followed by a newline. Output is collected in 100 ms
    // waits until that newline appears, the 10 s deadline passes or the daemon exits.
    while (!printed.contains('\n') && !deadline.hasExpired() && m_daemon.state() != QProcess::NotRunning) {
        m_daemon.waitForReadyRead(100);
        printed += m_daemon.readAllStandardOutput();
    }
    if (!printed.contains('\n')) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString() + QLatin1Char(' ')
            + QString::fromLocal8Bit(m_daemon.readAllStandardError());
        return false;
    }
    // Only the first printed line is kept, with surrounding whitespace trimmed.
    m_address = QString::fromLocal8Bit(printed.left(printed.indexOf('\n'))).trimmed();
    return true;
}

bool PrivateBus::restart()
{
    if (m_configPath.isEmpty())
        return false;
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
    // A killed daemon leaves its socket behind.
    QFile::remove(socketPath());
    return startDaemon();
}

QString PrivateBus::socketPath() const
{
    return m_dir.filePath(QStringLiteral("system_bus_socket"));
}

QString PrivateBus::socketAddress() const
{
    return QStringLiteral("unix:path=") + socketPath();
}

PrivateBus::~PrivateBus()
{
    terminate(m_daemon);
}

// Returns an empty array if the file cannot be read. Each exact attribute string is replaced at
// every place it occurs.
QByteArray viewerPolicy(const QString& policyFile, const QString& owner, const QString& callerGroup)
{
    QFile file(policyFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QStringLiteral("user=\"kestrova\""), QStringLiteral("user=\"%1\"").arg(owner));
    text.replace(QStringLiteral("group=\"kestrova-control\""), QStringLiteral("group=\"%1\"").arg(callerGroup));
    return text.toUtf8();
}

ClientResult runClient(const QString& program, const QStringList& arguments, const QString& runAs,
                       std::chrono::milliseconds timeout)
{
    QProcess process;
    if (runAs.isEmpty()) {
        process.start(program, arguments);
    } else {
        // setpriv sets the real and effective uid and gid to the account's own and clears
        // supplementary groups before running program. An unknown account returns at once with
        // exitCode -1.
        const passwd* account = getpwnam(QFile::encodeName(runAs).constData());
        if (!account)
            return {-1, QString(), QStringLiteral("no account ") + runAs};
        process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=%1").arg(account->pw_uid),
                                                             QStringLiteral("--regid=%1").arg(account->pw_gid),
                                                             QStringLiteral("--clear-groups"), program}
                                                     + arguments);
    }
    ClientResult result;
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString();
        return result;
    }
    // Waits in 10 ms slices and handles events between them, so a D-Bus object in this process can
    // answer the client while it runs, until timeout.
    const QDeadlineTimer deadline(timeout.count());
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForFinished(10);
        QCoreApplication::processEvents();
    }
    // On timeout the client is killed, its output is dropped, and err is just "timed out".
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("timed out");
        return result;
    }
    // A crashed client gives -1, the same value as one that did not run.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

ClientResult gdbusCall(const QString& address, const QString& method, const QStringList& arguments, const QString& runAs)
{
    return runClient(QStringLiteral("gdbus"),
                     QStringList{QStringLiteral("call"), QStringLiteral("--address"), address,
                                 QStringLiteral("--dest"), QStringLiteral("com.kestrova.viewer"),
                                 QStringLiteral("--object-path"), QStringLiteral("/com/kestrova/viewer"),
                                 QStringLiteral("--method"), QStringLiteral("com.kestrova.viewer.") + method}
                         + arguments,
                     runAs);
}

ClientResult busctlCall(const QString& address, const QString& method, const QStringList& signatureAndValues,
                        const QString& runAs)
{
    return runClient(QStringLiteral("busctl"),
                     QStringList{QStringLiteral("--address=") + address, QStringLiteral("call"),
                                 QStringLiteral("com.kestrova.viewer"), QStringLiteral("/com/kestrova/viewer"),
                                 QStringLiteral("com.kestrova.viewer"), method}
                         + signatureAndValues,
                     runAs);
}

QString gdbusValue(const ClientResult& result)
{
    // Matches the whole output and strips optional quotes around the value: (true,) gives true,
    // and ('1920x1080',) gives 1920x1080. The dot also matches newlines, so values spanning
    // several lines are kept.
    static const QRegularExpression value(QStringLiteral("^\\('?(.*?)'?,\\)\\s*$"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = value.match(result.out);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString busctlValue(const ClientResult& result)
{
    const QString out = result.out.trimmed();
    // Drops the type signature before the first space. s "1920x1080" gives 1920x1080 once its
    // quotes are cut, and i 12 gives 12.
    const QString value = out.section(QLatin1Char(' '), 1);
    return value.startsWith(QLatin1Char('"')) ? value.mid(1, value.size() - 2) : value;
}

QImage decodeJpeg(const QString& base64)
{
    // Strict decoding returns an empty array on any invalid base64 character, and the reader then
    // gives a null image.
    QByteArray bytes = QByteArray::fromBase64(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "jpeg");
    return reader.read();
}

} // namespace testsupport
