/*
 * Tests whether this process may make the unprivileged user, pid and network namespaces that the
 * renderers' sandbox needs, by trying them in a forked child. When it may not, it turns the
 * sandbox off through the environment and logs one error naming the kernel settings that were
 * read. problem runs the test and builds the reason, and startWithoutSandboxIfRefused acts on it.
 */
#include "web/websandbox.h"

#include <QByteArray>
#include <QFile>

#include <glog/logging.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace websandbox {

namespace {

// Either setting already turns the sandbox off, so there is nothing to test.
bool sandboxOff()
{
    if (!qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        return true;
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    return flags.contains("--no-sandbox");
}

QString sysctlValue(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An unreadable file gives an empty string, which matches neither "0" check below.
    return QString::fromLatin1(file.read(32)).trimmed();
}

} // namespace

QString problem()
{
    if (sandboxOff())
        return {};
    const pid_t child = ::fork();
    if (child < 0)
        return {}; // nothing known; the web engine will say
    // The child reports errno plus one, masked to seven bits, so exit status 0 alone means
    // success; for example, EPERM (1) exits with 2 and is read back as 1.
    if (child == 0) {
        // The namespaces the renderers' sandbox makes, as the service's user.
        const int result = ::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET);
        ::_exit(result == 0 ? 0 : (errno & 0x7f) + 1);
    }
    int status = 0;
    // The wait is retried when a signal interrupts it, so the child's status is never lost.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    // A child ended by a signal has no errno to give, so 0 picks the generic wording.
    const int error = WIFEXITED(status) ? WEXITSTATUS(status) - 1 : 0;
    QString why = QStringLiteral("new user, pid and network namespaces are refused (%1)")
                      .arg(error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("the test ended"));
    const QString clone = sysctlValue("/proc/sys/kernel/unprivileged_userns_clone");
    if (clone == QLatin1String("0"))
        why += QStringLiteral("; kernel.unprivileged_userns_clone is 0");
    const QString maxNamespaces = sysctlValue("/proc/sys/user/max_user_namespaces");
    if (maxNamespaces == QLatin1String("0"))
        why += QStringLiteral("; user.max_user_namespaces is 0");
    return why;
}

void startWithoutSandboxIfRefused()
{
    const QString why = problem();
    if (why.isEmpty())
        return;
    LOG(ERROR) << "The web engine's sandbox cannot start: " << why.toStdString()
               << ". Web pages and edge apps play without it. Allow unprivileged user namespaces "
                  "(sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces above 0) to have it again";
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

} // namespace websandbox
