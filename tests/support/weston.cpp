/*
 * Runs a private weston compositor with an XDG runtime folder of its own and a fixed socket name,
 * so clients started with clientEnvironment() reach only this instance. The constructor starts
 * weston on the chosen backend and output size, then waits up to 10 s for the socket file, which
 * isRunning() checks as well. The destructor stops it with SIGTERM, then SIGKILL. screenshot()
 * runs weston-screenshooter as one more client in the same folder and reads back the PNG it leaves
 * there.
 */
#include "weston.h"

#include "polling.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <sys/stat.h>

namespace testsupport {

namespace {

// The same name for every instance; the separate runtime folders keep instances apart.
const QString kSocketName = QStringLiteral("kestrova-test");

} // namespace

Weston::Weston(Backend backend, QSize output)
{
    // Wayland clients refuse a runtime folder others can read.
    ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_process.setProcessEnvironment(environment);
    // Merged, so log() returns weston's stdout and stderr together.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Weston runs from the runtime folder, the folder screenshot() searches for its output.
    m_process.setWorkingDirectory(m_runtime.path());
    // --debug lets weston-screenshooter in.
    m_process.start(QStringLiteral("weston"),
                    {backend == Backend::Headless ? QStringLiteral("--backend=headless-backend.so")
                                                  : QStringLiteral("--backend=x11-backend.so"),
                     QStringLiteral("--use-pixman"), QStringLiteral("--shell=desktop-shell.so"), QStringLiteral("--debug"),
                     QStringLiteral("--width=%1").arg(output.width()), QStringLiteral("--height=%1").arg(output.height()),
                     QStringLiteral("--socket=") + kSocketName});
    // The poll's result is not kept; callers learn the outcome from isRunning(), which is false
    // when starting failed.
    if (m_process.waitForStarted(5000))
        pollUntil([this] { return QFileInfo::exists(socketPath()); }, std::chrono::seconds(10));
}

Weston::~Weston()
{
    m_process.terminate();
    // Up to 5 s for SIGTERM, then SIGKILL and up to 5 s more for the process to be reaped.
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

bool Weston::isRunning() const
{
    return m_process.state() == QProcess::Running && QFileInfo::exists(socketPath());
}

QString Weston::log()
{
    // readAll() consumes what it returns, so each call gives only what arrived since the previous
    // one.
    return QString::fromLocal8Bit(m_process.readAll());
}

QProcessEnvironment Weston::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), kSocketName);
    // Without DISPLAY a client has only this weston's Wayland socket to use.
    environment.remove(QStringLiteral("DISPLAY"));
    return environment;
}

QImage Weston::screenshot()
{
    // Old screenshots are removed first, so the file found afterwards can only come from this run.
    QDir shots(m_runtime.path());
    const QStringList pattern{QStringLiteral("wayland-screenshot*.png")};
    for (const QString& old : shots.entryList(pattern))
        shots.remove(old);
    QProcess shooter;
    shooter.setProcessEnvironment(clientEnvironment());
    shooter.setWorkingDirectory(m_runtime.path());
    shooter.start(QStringLiteral("weston-screenshooter"), QStringList());
    // A screenshooter still running after 20 s, or exiting non-zero, gives a null image.
    if (!shooter.waitForFinished(20000) || shooter.exitCode() != 0)
        return {};
    const QStringList made = shots.entryList(pattern);
    // entryList() sorts by name; after the cleanup the single new file is the one taken.
    return made.isEmpty() ? QImage() : QImage(shots.filePath(made.first()));
}

QString Weston::socketPath() const
{
    return m_runtime.filePath(kSocketName);
}

} // namespace testsupport
