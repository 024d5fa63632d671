#include "shell/displayprobe.h"

#include <QFile>
#include <QRegularExpression>

#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// An X server listens on the abstract socket and on the file of the same name.
bool acceptsConnections(const QString& socketPath)
{
    const QByteArray path = QFile::encodeName(socketPath);
    for (const bool abstract : {true, false}) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        if (size_t(path.size()) + offset >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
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
    static const QRegularExpression local(QStringLiteral("^(?:unix)?:(\\d+)(?:\\.\\d+)?$"));
    const QRegularExpressionMatch match = local.match(QString::fromLocal8Bit(display));
    if (!match.hasMatch())
        return {};
    return QStringLiteral("/tmp/.X11-unix/X%1").arg(match.captured(1));
}

QString displayProblem(const QByteArray& platform, const QByteArray& display)
{
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return {}; // Wayland, offscreen and the rest: Qt's own start-up reports them
    if (display.isEmpty())
        return QStringLiteral("No display to show content on: DISPLAY is not set (nor another platform in "
                              "QT_QPA_PLATFORM)");
    const QString socket = xDisplaySocket(display);
    if (socket.isEmpty())
        return {}; // a display on another host: only Qt can tell
    if (!acceptsConnections(socket))
        return QStringLiteral("No display to show content on: no X server answers at DISPLAY \"%1\" (%2)")
            .arg(QString::fromLocal8Bit(display), socket);
    return {};
}
