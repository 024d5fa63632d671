/*
 * Starts openbox on the test's X display with a generated configuration that sets only a top
 * margin, and decides whether openbox owns the display by reading the root window's
 * _NET_SUPPORTING_WM_CHECK with xprop and checking that the window it names calls itself Openbox.
 * The constructor refuses to start while openbox already manages the display, then polls up to 10
 * s for the takeover; the destructor terminates openbox and, when the takeover was seen, polls
 * until the check fails again. Any failure is kept in m_error.
 */
#include "windowmanager.h"

#include "polling.h"
#include "viewerprocess.h"

#include <QFile>
#include <QRegularExpression>

namespace testsupport {

namespace {

QString xprop(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xprop"), arguments);
    // Empty when xprop cannot start, runs past 5 s or exits non-zero; callers read empty output as
    // no match.
    return process.waitForFinished(5000) && process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput())
                                                                    : QString();
}

// Whether the window named by the root's _NET_SUPPORTING_WM_CHECK exists and is openbox's:
// a window manager that ended leaves the property behind, pointing at nothing.
bool openboxManagesTheDisplay()
{
    // xprop prints the property as "window id # 0x…"; the first id found is the one checked.
    static const QRegularExpression windowId(QStringLiteral("window id # (0x[0-9a-fA-F]+)"));
    const auto match = windowId.match(xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}));
    // A property left behind names a window xprop cannot query, so the second call returns nothing
    // and the check is false.
    return match.hasMatch()
        && xprop({QStringLiteral("-id"), match.captured(1), QStringLiteral("_NET_WM_NAME")}).contains(QLatin1String("Openbox"));
}

bool waitUntil(bool managed)
{
    // managed selects the state awaited, true for takeover and false for release, with 10 s either
    // way.
    return pollUntil([managed] { return openboxManagesTheDisplay() == managed; }, std::chrono::seconds(10));
}

} // namespace

WindowManager::WindowManager(int reservedTop)
{
    // openbox takes its defaults for everything the file leaves out.
    const QString config = m_dir.filePath(QStringLiteral("rc.xml"));
    QFile file(config);
    // A failed open or a write returning -1 both stop the constructor with m_error set and openbox
    // not started.
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QStringLiteral("<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                                     "  <margins><top>%1</top><bottom>0</bottom><left>0</left><right>0</right></margins>\n"
                                     "</openbox_config>\n")
                          .arg(reservedTop)
                          .toUtf8())
            < 0) {
        m_error = QStringLiteral("cannot write ") + config;
        return;
    }
    file.close();
    // The check recognizes only openbox, so this refusal covers a second openbox on the same
    // display.
    if (openboxManagesTheDisplay()) {
        m_error = QStringLiteral("a window manager already runs on this display");
        return;
    }
    m_process.setStandardOutputFile(m_dir.filePath(QStringLiteral("openbox.log")));
    // Both channels go to openbox.log; stderr appends so it does not truncate what stdout wrote.
    m_process.setStandardErrorFile(m_dir.filePath(QStringLiteral("openbox.log")), QIODevice::Append);
    // --sm-disable keeps openbox from registering with a session manager.
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), config});
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("openbox: ") + m_process.errorString();
        return;
    }
    // m_running becomes true only after the takeover is seen, not merely when the process started.
    m_running = waitUntil(true);
    if (!m_running)
        m_error = QStringLiteral("openbox did not take over the display within 10 s");
}

WindowManager::~WindowManager()
{
    terminate(m_process);
    // Waiting for release leaves the display bare for the next test's WindowManager.
    if (m_running)
        waitUntil(false);
}

} // namespace testsupport
