/*
 * Checks, before Qt starts, whether the selected platform's display answers on a local socket.
 * displayProblem picks the platform from its name, maps the display variables to a socket path
 * with xDisplaySocket or waylandDisplaySocket, and probes that path with acceptsConnections, which
 * connects and closes at once. Cases it cannot judge locally, such as remote X displays or other
 * platforms, give an empty answer and are left to Qt.
 */
#include "shell/displayprobe.h"

#include <QFile>
#include <QRegularExpression>

#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An X server listens on the abstract socket and on the file of the same name; a Wayland
// compositor on the file only.
bool acceptsConnections(const QString& socketPath, bool tryAbstract)
{
    const QByteArray path = QFile::encodeName(socketPath);
    for (const bool abstract : {true, false}) {
        if (abstract && !tryAbstract)
            continue;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The abstract name starts after a zero byte, which the zeroed address already supplies at
        // sun_path[0].
        const size_t offset = abstract ? 1 : 0;
        // The >= leaves room for the file path's terminating zero; a name that does not fit counts
        // as no answer.
        if (size_t(path.size()) + offset >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
        // The length counts exactly the name's bytes, since an abstract name is every byte up to
        // the length.
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        ::close(fd);
        if (connected)
            return true;
    }
    return false;
}

} // namespace

QString xDisplaySocket(const QByteArray& display)
{
    // Example: ":1.0" and "unix:1" both capture 1, giving /tmp/.X11-unix/X1; "host:0" does not
    // match.
    static const QRegularExpression local(QStringLiteral("^(?:unix)?:(\\d+)(?:\\.\\d+)?$"));
    const QRegularExpressionMatch match = local.match(QString::fromLocal8Bit(display));
    if (!match.hasMatch())
        return {};
    return QStringLiteral("/tmp/.X11-unix/X%1").arg(match.captured(1));
}

QString waylandDisplaySocket(const QByteArray& waylandDisplay, const QByteArray& runtimeDir)
{
    // An absolute WAYLAND_DISPLAY is used even without XDG_RUNTIME_DIR; a relative one needs it.
    const QString name = waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : QString::fromLocal8Bit(waylandDisplay);
    if (name.startsWith(QLatin1Char('/')))
        return name;
    if (runtimeDir.isEmpty())
        return {};
    return QString::fromLocal8Bit(runtimeDir) + QLatin1Char('/') + name;
}

QString displayProblem(const QByteArray& platform, const QByteArray& display, const QByteArray& waylandDisplay,
                       const QByteArray& runtimeDir)
{
    if (platform.startsWith("wayland")) {
        const QString socket = waylandDisplaySocket(waylandDisplay, runtimeDir);
        if (socket.isEmpty())
            return QStringLiteral("No display to show content on: XDG_RUNTIME_DIR is not set, so WAYLAND_DISPLAY "
                                  "\"%1\" cannot be found")
                .arg(QString::fromLocal8Bit(waylandDisplay));
        if (!acceptsConnections(socket, false))
            return QStringLiteral("No display to show content on: no Wayland compositor answers at WAYLAND_DISPLAY "
                                  "\"%1\" (%2)")
                .arg(QString::fromLocal8Bit(waylandDisplay), socket);
        return {};
    }
    // An empty platform falls through to the X checks, as does any name starting with xcb.
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return {}; // offscreen, eglfs and the rest: Qt's own start-up reports them
    if (display.isEmpty())
        return QStringLiteral("No display to show content on: DISPLAY is not set (nor another platform in "
                              "QT_QPA_PLATFORM)");
    const QString socket = xDisplaySocket(display);
    if (socket.isEmpty())
        return {}; // a display on another host: only Qt can tell
    if (!acceptsConnections(socket, true))
        return QStringLiteral("No display to show content on: no X server answers at DISPLAY \"%1\" (%2)")
            .arg(QString::fromLocal8Bit(display), socket);
    return {};
}
