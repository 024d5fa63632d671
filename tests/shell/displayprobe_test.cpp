// Which displays the viewer refuses before Qt tries them: only a missing DISPLAY and a
// local X display nobody listens on. Remote displays (SSH forwarding) and other
// platforms are left to Qt.
#include "shell/displayprobe.h"

#include <gtest/gtest.h>

TEST(DisplayProbe, WhichDisplaysAreRefusedBeforehand)
{
    const struct {
        const char* name;
        QByteArray platform;
        QByteArray display;
        QString socket;
        bool refused;
    } cases[] = {
        {"unset", {}, {}, {}, true},
        {"local, nobody listening", {}, ":87", QStringLiteral("/tmp/.X11-unix/X87"), true},
        {"local with screen", "xcb", ":86.0", QStringLiteral("/tmp/.X11-unix/X86"), true},
        {"unix prefix", {}, "unix:85", QStringLiteral("/tmp/.X11-unix/X85"), true},
        {"SSH forwarding", {}, "localhost:10.0", {}, false},
        {"another host", {}, "signage-7:0", {}, false},
        {"not a display name", {}, "garbage", {}, false},
        {"Wayland is left to Qt", "wayland", {}, {}, false},
        {"offscreen needs none", "offscreen", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xDisplaySocket(c.display).toStdString(), c.socket.toStdString());
        const QString problem = displayProblem(c.platform, c.display);
        EXPECT_EQ(!problem.isEmpty(), c.refused) << problem.toStdString();
        if (c.refused && !c.display.isEmpty())
            EXPECT_TRUE(problem.contains(QString::fromLatin1(c.display))) << problem.toStdString();
    }
}
