// Which displays the viewer refuses before Qt tries them: a missing DISPLAY, a local X
// display nobody listens on, a Wayland socket nobody listens on. Remote X displays (SSH
// forwarding) and other platforms are left to Qt.
#include "shell/displayprobe.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A refused case needs a non-empty reason containing named; an accepted one needs an empty reason,
// which passes the second check because any QString contains the empty string.
TEST(DisplayProbe, WhichDisplaysAreRefusedBeforehand)
{
    // An empty, existing runtime folder: socket names resolved in it, such as wl-none or the
    // default wayland-0, have nobody listening.
    QTemporaryDir runtime;
    const QByteArray runtimeDir = QFile::encodeName(runtime.path());
    // The cases show the X socket taken from the display number after the colon, with a screen
    // suffix such as ".0" dropped and a "unix:" prefix read as local, so ":86.0" names
    // /tmp/.X11-unix/X86; names with a host, localhost included, are not refused.
    const struct {
        const char* name;
        QByteArray platform;
        QByteArray display;
        QByteArray waylandDisplay;
        QByteArray runtime;
        bool refused;
        QString named; // in the reason given
    } cases[] = {
        {"unset", {}, {}, {}, {}, true, QStringLiteral("DISPLAY is not set")},
        {"local, nobody listening", {}, ":87", {}, {}, true, QStringLiteral("\":87\" (/tmp/.X11-unix/X87)")},
        {"local with screen", "xcb", ":86.0", {}, {}, true, QStringLiteral("/tmp/.X11-unix/X86")},
        {"unix prefix", {}, "unix:85", {}, {}, true, QStringLiteral("/tmp/.X11-unix/X85")},
        {"SSH forwarding", {}, "localhost:10.0", {}, {}, false, {}},
        {"another host", {}, "signage-7:0", {}, {}, false, {}},
        {"not a display name", {}, "garbage", {}, {}, false, {}},
        {"Wayland, nobody listening", "wayland", {}, "wl-none", runtimeDir, true,
         runtime.filePath(QStringLiteral("wl-none"))},
        {"Wayland's default name", "wayland", {}, {}, runtimeDir, true, runtime.filePath(QStringLiteral("wayland-0"))},
        {"Wayland by absolute path", "wayland-egl", {}, "/nonexistent/wl", {}, true, QStringLiteral("/nonexistent/wl")},
        {"Wayland without a runtime folder", "wayland", {}, "wl-0", {}, true, QStringLiteral("XDG_RUNTIME_DIR")},
        {"offscreen needs none", "offscreen", {}, {}, {}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString problem = displayProblem(c.platform, c.display, c.waylandDisplay, c.runtime);
        EXPECT_EQ(!problem.isEmpty(), c.refused) << problem.toStdString();
        EXPECT_TRUE(problem.contains(c.named)) << problem.toStdString();
    }
}

// A host-qualified X name has no socket; a Wayland name is joined to the runtime folder, defaults
// to wayland-0 when empty, is kept when absolute, and has no socket when relative without a
// folder.
TEST(DisplayProbe, SocketsOfDisplayNames)
{
    EXPECT_EQ(xDisplaySocket(":3").toStdString(), "/tmp/.X11-unix/X3");
    EXPECT_EQ(xDisplaySocket("host:3").toStdString(), "");
    EXPECT_EQ(waylandDisplaySocket("wl-1", "/run/user/7").toStdString(), "/run/user/7/wl-1");
    EXPECT_EQ(waylandDisplaySocket({}, "/run/user/7").toStdString(), "/run/user/7/wayland-0");
    EXPECT_EQ(waylandDisplaySocket("/tmp/wl", {}).toStdString(), "/tmp/wl");
    EXPECT_EQ(waylandDisplaySocket("wl-1", {}).toStdString(), "");
}
