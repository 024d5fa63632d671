// The viewer as a Wayland client: weston's headless output with its desktop shell (panel
// and window decorations for ordinary windows), read back with weston-screenshooter.
#include "presentation.h"
#include "viewerprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

using namespace std::chrono_literals;
using testsupport::Presentation;
using testsupport::ViewerProcess;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A headless weston of the test's own, in a runtime folder of its own.
class Weston {
public:
    Weston()
    {
        ::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700);
        m_process.setProcessEnvironment(environment());
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setWorkingDirectory(m_runtime.path());
        m_process.start(QStringLiteral("weston"),
                        {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                         QStringLiteral("--shell=desktop-shell.so"), QStringLiteral("--debug"),
                         QStringLiteral("--width=%1").arg(kWidth), QStringLiteral("--height=%1").arg(kHeight),
                         QStringLiteral("--socket=") + socketName()});
        for (int i = 0; i < 100 && !QFileInfo::exists(m_runtime.filePath(socketName())); ++i)
            QThread::msleep(100);
    }
    ~Weston()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool running() const { return QFileInfo::exists(m_runtime.filePath(socketName())); }
    QString log() { return QString::fromLocal8Bit(m_process.readAll()); }
    static QString socketName() { return QStringLiteral("kestrova-test"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), socketName());
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

    // The whole output; null when the screenshooter failed.
    QImage screenshot()
    {
        QDir shots(m_runtime.path());
        for (const QString& old : shots.entryList({QStringLiteral("wayland-screenshot*.png")}))
            shots.remove(old);
        QProcess shooter;
        shooter.setProcessEnvironment(environment());
        shooter.setWorkingDirectory(m_runtime.path());
        shooter.start(QStringLiteral("weston-screenshooter"), QStringList());
        if (!shooter.waitForFinished(20000) || shooter.exitCode() != 0)
            return {};
        const QStringList made = shots.entryList({QStringLiteral("wayland-screenshot*.png")});
        return made.isEmpty() ? QImage() : QImage(shots.filePath(made.first()));
    }

private:
    QTemporaryDir m_runtime;
    QProcess m_process;
};

// Every 8th position and the last one.
QList<int> gridOf(int size)
{
    QList<int> positions;
    for (int p = 0; p < size - 1; p += 8)
        positions.append(p);
    positions.append(size - 1);
    return positions;
}

// Pixels not of the colour on a grid over the whole image, edges and corners included.
int pixelsNotOf(const QImage& image, QRgb colour)
{
    int wrong = 0;
    for (const int y : gridOf(image.height()))
        for (const int x : gridOf(image.width()))
            wrong += (image.pixel(x, y) & 0xFFFFFF) != colour;
    return wrong;
}

} // namespace

TEST(Wayland, FullScreenUnderWestonsDesktopShell)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        GTEST_SKIP() << "weston is not installed (tools/setup-debian.sh installs it)";
    Weston weston;
    ASSERT_TRUE(weston.running()) << weston.log().toStdString();

    Presentation presentation;
    presentation.slide(QStringLiteral("red"), {{QStringLiteral("red.png"), 60}});
    presentation.playlist({{QStringLiteral("red"), 0}});
    ViewerProcess viewer;
    viewer.environment() = weston.environment();
    viewer.environment().insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    ASSERT_TRUE(viewer.start({presentation.path()}, {QStringLiteral("GLOG_logtostderr=1")}))
        << viewer.errorString().toStdString();

    // The panel and a title bar would show as other colours along the top.
    QImage shot;
    int wrong = -1;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        shot = weston.screenshot();
        if (!shot.isNull() && (wrong = pixelsNotOf(shot, 0xFF0000)) == 0)
            break;
        QThread::msleep(300);
    }
    ASSERT_FALSE(shot.isNull()) << weston.log().toStdString();
    EXPECT_EQ(shot.size(), QSize(kWidth, kHeight));
    EXPECT_EQ(wrong, 0) << "top-left pixel " << std::hex << (shot.pixel(0, 0) & 0xFFFFFF) << "\n"
                        << viewer.standardError().toStdString();
    EXPECT_FALSE(viewer.standardError().contains(QRegularExpression(QStringLiteral("^E\\d{8} "), QRegularExpression::MultilineOption)))
        << viewer.standardError().toStdString();
}
