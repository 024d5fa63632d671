/*
 * Runs the viewer binary named by an environment variable as a child process and appends
 * everything it writes to two byte buffers, so output already read stays available to later calls.
 * Every reading or waiting method goes through collect(), which may block briefly for new output
 * and then drains both channels. pid(), sendSignal() and waitForExit() key off the pid that only a
 * successful start() stores. stop() and the destructor end the child through terminate() and keep
 * its last output.
 */
#include "viewerprocess.h"

#include <QDeadlineTimer>

#include <algorithm>

#include <signal.h>

namespace testsupport {

void terminate(QProcess& process)
{
    // Returns at once when nothing runs, so calling it twice, or on a process never started, does
    // nothing.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // SIGTERM first lets the program shut down on its own; SIGKILL follows only after 5 s without
    // an exit, and the second 5 s wait lets the killed process be reaped before returning.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The environment is copied once here; changes made through environment() apply to the next
// start() only.
ViewerProcess::ViewerProcess()
    : m_environment(QProcessEnvironment::systemEnvironment())
{
    // Waits wake on stderr, where the program logs; stdout is still collected.
    m_process.setReadChannel(QProcess::StandardError);
}

ViewerProcess::~ViewerProcess()
{
    stop();
}

bool ViewerProcess::start(const QStringList& arguments, const QStringList& extraEnvironment)
{
    const QString program = qEnvironmentVariable("KESTROVA_VIEWER");
    // An unset and an empty variable both end here; the reason is kept for errorString().
    if (program.isEmpty()) {
        m_error = QStringLiteral("KESTROVA_VIEWER is not set");
        return false;
    }
    QProcessEnvironment environment = m_environment;
    for (const QString& entry : extraEnvironment) {
        const int equals = entry.indexOf(QLatin1Char('='));
        // equals > 0 skips entries with no '=' or with nothing before it; the value is everything
        // after the first '=', so "A=b=c" sets A to "b=c", replacing any inherited A.
        if (equals > 0)
            environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = program + QStringLiteral(": ") + m_process.errorString();
        return false;
    }
    // m_pid stays 0 when starting fails, which is how sendSignal() and waitForExit() tell a viewer
    // that never ran.
    m_pid = m_process.processId();
    return true;
}

QString ViewerProcess::standardOutput()
{
    collect(0);
    return QString::fromUtf8(m_stdout);
}

QString ViewerProcess::standardError()
{
    collect(0);
    return QString::fromUtf8(m_stderr);
}

bool ViewerProcess::waitForStandardError(const QString& text, std::chrono::milliseconds timeout, int occurrences)
{
    const QDeadlineTimer deadline(timeout.count());
    for (;;) {
        collect(0);
        // Counts over the whole buffer each time, so occurrences collected by earlier calls count
        // too.
        if (QString::fromUtf8(m_stderr).count(text) >= occurrences)
            return true;
        // Checked after counting, so text written just before the viewer ended still counts.
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        // Waits at most 100 ms per round, less near the deadline: with 250 ms left the waits are
        // 100, 100, then 50 ms.
        collect(int(std::min<qint64>(deadline.remainingTime(), 100)));
    }
}

bool ViewerProcess::sendSignal(int signal)
{
    // m_pid > 0 keeps kill() from getting pid 0, which POSIX takes as the caller's whole process
    // group.
    return m_pid > 0 && m_process.state() != QProcess::NotRunning && ::kill(pid_t(m_pid), signal) == 0;
}

ViewerProcess::Exit ViewerProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(int(timeout.count()));
    // Drains without waiting, picking up whatever the viewer wrote before it ended.
    collect(-1);
    Exit exit;
    // Leaves Exit at its defaults (not finished, code -1) when the viewer never started or
    // outlived the timeout.
    if (m_pid == 0 || m_process.state() != QProcess::NotRunning)
        return exit;
    exit.finished = true;
    exit.crashed = m_process.exitStatus() == QProcess::CrashExit;
    exit.code = m_process.exitCode();
    return exit;
}

void ViewerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    terminate(m_process);
    collect(-1);
}

void ViewerProcess::collect(int waitMsecs)
{
    // A negative wait skips waiting; the wait itself wakes on stderr, the read channel set in the
    // constructor.
    if (waitMsecs >= 0 && m_process.state() != QProcess::NotRunning)
        m_process.waitForReadyRead(waitMsecs);
    m_stdout += m_process.readAllStandardOutput();
    m_stderr += m_process.readAllStandardError();
}

} // namespace testsupport
