// The WiFi wizard as someone at the display meets it: Escape over a playing presentation,
// the arrow keys, a passphrase typed in, Return; NetworkManager is python3-dbusmock's on a
// system bus of the test's own, and the screen is read back from the X display, bare,
// managed by openbox, or showing a nested weston with the viewer as its Wayland client.
#include "networkmanagermock.h"
#include "polling.h"
#include "privatesystembus.h"
#include "screen.h"
#include "viewerprocess.h"
#include "weston.h"
#include "windowmanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using testsupport::NetworkManagerMock;
using testsupport::ViewerProcess;

namespace {

constexpr auto startTimeout = 60s;
constexpr auto screenTimeout = 30s;
const QString startedText = QStringLiteral("Viewer started. Playing content at ");

const QRgb kRed = 0xFF0000;
const QRgb kWhite = 0xFFFFFF;     // Style.whiteColor
const QRgb kPanel = 0x2F3650;     // Style.lightBackgroundColor
const QRgb kList = 0x21263B;      // Style.darkBackgroundColor
const QRgb kHighlight = 0x7E2BD0; // Style.primaryColor
const QRgb kDanger = 0xFF6179;    // Style.dangerColor

QRgb at(const QImage& shot, int x, int y)
{
    return shot.isNull() ? QRgb(0x12345678) : shot.pixel(x, y) & 0xFFFFFF;
}

// At 1920 x 1080 both pages are panels 630 wide in the middle, so x 660 lies in a panel's
// margin. The list reaches below y 700; the shorter passphrase panel does not.
bool wizardClosed(const QImage& shot)
{
    return at(shot, 660, 540) == kRed && at(shot, 10, 10) == kRed && at(shot, 1910, 1070) == kRed;
}

bool wizardOpen(const QImage& shot)
{
    // The presentation plays on around the panel.
    return at(shot, 660, 540) == kPanel && at(shot, 10, 10) == kRed;
}

bool listShown(const QImage& shot)
{
    return wizardOpen(shot) && at(shot, 700, 700) == kList;
}

int pixelsOf(const QImage& shot, const QRect& area, QRgb colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += at(shot, x, y) == colour;
    return count;
}

bool anyPixel(const QImage& shot, const QRect& area, QRgb colour)
{
    return pixelsOf(shot, area, colour) > 0;
}

// No title bar, no frame, no strip left to a panel: every pixel of the screen is the build's.
bool buildCoversTheScreen(const QImage& shot)
{
    const QRect screen(0, 0, 1920, 1080);
    return shot.size() == screen.size() && pixelsOf(shot, screen, kRed) == screen.width() * screen.height();
}

// The top row of the selection highlight in the list, -1 when there is none.
int highlightTop(const QImage& shot)
{
    for (int y = 300; y < 760; ++y)
        if (at(shot, 700, y) == kHighlight)
            return y;
    return -1;
}

bool selectionShown(const QImage& shot)
{
    return listShown(shot) && anyPixel(shot, QRect(700, 300, 1, 460), kHighlight);
}

// The panel's first and last row, read down its left margin; {-1, -1} when there is none.
QPair<int, int> panelRows(const QImage& shot)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < 1080; ++y) {
        if (at(shot, 660, y) == kPanel) {
            if (top < 0)
                top = y;
            bottom = y;
        }
    }
    return {top, bottom};
}

// The last column of the key hints, in the row that ends 40 px above the panel's bottom; -1
// when the row is bare. The list's hints (Cancel, Navigate, Select) reach past x 900.
int hintsRight(const QImage& shot)
{
    const int bottom = panelRows(shot).second;
    if (bottom < 0)
        return -1;
    int right = -1;
    for (int y = bottom - 40 - 23; y < bottom - 40; ++y)
        for (int x = 685; x < 1235; ++x)
            if (at(shot, x, y) != kPanel)
                right = qMax(right, x);
    return right;
}

// The page that says there is no WiFi to set up: no list, a message under the title, and
// one hint (Close) where the list has three.
bool unavailablePageShown(const QImage& shot)
{
    const QPair<int, int> panel = panelRows(shot);
    if (!wizardOpen(shot) || panel.first < 0)
        return false;
    const QRect inside(685, panel.first, 550, panel.second - panel.first);
    const QRect message(685, panel.first + 90, 550, panel.second - 40 - 23 - 10 - (panel.first + 90));
    const int hints = hintsRight(shot);
    return !anyPixel(shot, inside, kList) && message.height() > 0 && anyPixel(shot, message, kWhite) && hints > 685
        && hints < 900;
}

bool passphrasePageShown(const QImage& shot)
{
    return wizardOpen(shot) && at(shot, 700, 700) == kRed;
}

// The field's border and the text under it turn to the danger colour.
bool passphraseErrorShown(const QImage& shot)
{
    return passphrasePageShown(shot) && anyPixel(shot, QRect(680, 400, 560, 300), kDanger);
}

// Key presses through the X server, as from a keyboard.
bool press(const QStringList& keys)
{
    return QProcess::execute(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                                                    QStringLiteral("100")} + keys) == 0;
}

bool type(const QString& text)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), text}) == 0;
}

// Polls the mock until the condition holds; false after 30 s.
bool eventually(const std::function<bool()>& condition)
{
    return testsupport::pollUntil(condition, std::chrono::seconds(30));
}

class WifiWizardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "source tools/headless-env.sh before running";
        // A presentation of one red build that plays for ten minutes.
        QDir(content.path()).mkpath(QStringLiteral("slides"));
        ASSERT_EQ(QProcess::execute(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("1920x1080"),
                                                                QStringLiteral("xc:red"), content.filePath("slides/red.png")}),
                  0);
        write("slides/red.qml", "import QtQuick 2.2\nimport Kestrova 1.0\nSlide {\n    builds: [\n"
                                "        Build { duration: 600; layer: Layer { asset: Asset { tag: \"red\"; kind: \"image\"; "
                                "source: \"red.png\" }\n"
                                "            SequentialAnimation { PauseAnimation { duration: 600000 } } } }\n    ]\n}\n");
        write("playlist.json", R"({"predicates": ["TlMAASAEIQAAFgABAA== #always"], "slides": [{"name": "red", "predicates": [0]}]})");
    }

    void write(const QString& relative, const QByteArray& bytes)
    {
        QFile file(content.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Starts the viewer and waits until the presentation is on screen.
    void startPlaying(ViewerProcess& viewer, const QStringList& environment = {})
    {
        ASSERT_TRUE(viewer.start({content.path()}, QStringList{QStringLiteral("GLOG_logtostderr=1")} + environment))
            << viewer.errorString().toStdString();
        ASSERT_TRUE(viewer.waitForStandardError(startedText, startTimeout)) << viewer.standardError().toStdString();
        ASSERT_TRUE(screenShows(wizardClosed, "playing")) << viewer.standardError().toStdString();
    }

    // Waits until the screen passes the check; keeps the capture under the name, and as
    // lastShot.
    bool screenShows(const std::function<bool(const QImage&)>& check, const QString& name)
    {
        const QString path = shots.filePath(name + ".png");
        const QImage shot = testsupport::waitForScreen(path, check, screenTimeout);
        lastShot = shot;
        const bool shown = check(shot);
        // Kept for people to look at when asked for.
        const QString keep = qEnvironmentVariable("KESTROVA_WIFI_SHOTS");
        if (shown && !keep.isEmpty() && QDir().mkpath(keep)) {
            QFile::remove(keep + "/" + name + ".png");
            QFile::copy(path, keep + "/" + name + ".png");
        }
        return shown;
    }

    // Escape on the list closes the wizard; the presentation plays on.
    void closeWizard(ViewerProcess& viewer)
    {
        ASSERT_TRUE(press({QStringLiteral("Escape")}));
        ASSERT_TRUE(screenShows(wizardClosed, "closed"));
        EXPECT_FALSE(viewer.waitForExit(1s).finished);
    }

    // Ends the scan the wizard asked for as soon as the device has been asked.
    bool finishScan(NetworkManagerMock& mock, const QString& device, int requestsBefore)
    {
        return eventually([&] { return mock.scanRequests(device) > requestsBefore; })
            && mock.setLastScan(device, ++lastScan);
    }

    // NetworkManager with a WiFi device that sees one WPA2 network, "Office"; the device's path.
    QString startOfficeNetwork(NetworkManagerMock& mock)
    {
        EXPECT_TRUE(mock.isRunning()) << mock.errorString().toStdString();
        const QString device = mock.addWifiDevice(QStringLiteral("wlan0"));
        EXPECT_FALSE(mock.addAccessPoint(device, QStringLiteral("Office"), 70, NetworkManagerMock::kWpa2Psk).isEmpty())
            << mock.errorString().toStdString();
        return device;
    }

    // Nobody clicked on the window, yet it has the keyboard: Escape opens the wizard and the
    // arrows move its selection, Office, then Park, then Office again; Escape closes it and
    // the build has the whole screen again.
    void moveTheSelectionWithoutAClick(ViewerProcess& viewer, NetworkManagerMock& mock, const QString& device,
                                       const QString& shotPrefix)
    {
        const auto name = [&](const char* what) { return shotPrefix + "-" + what; };
        ASSERT_TRUE(press({QStringLiteral("Escape")}));
        ASSERT_TRUE(finishScan(mock, device, 0));
        ASSERT_TRUE(screenShows(selectionShown, name("list")));
        const int office = highlightTop(lastShot);
        ASSERT_TRUE(press({QStringLiteral("Down")}));
        ASSERT_TRUE(screenShows([&](const QImage& shot) { return selectionShown(shot) && highlightTop(shot) > office; },
                                name("second-row")));
        ASSERT_TRUE(press({QStringLiteral("Up")}));
        ASSERT_TRUE(screenShows([&](const QImage& shot) { return selectionShown(shot) && highlightTop(shot) == office; },
                                name("first-row")));
        ASSERT_NO_FATAL_FAILURE(closeWizard(viewer));
        ASSERT_TRUE(screenShows(buildCoversTheScreen, name("after-wizard")));
    }

    QTemporaryDir content;
    QTemporaryDir shots;
    QImage lastShot;
    qint64 lastScan = 1000;
};

} // namespace

TEST_F(WifiWizardTest, ConnectsWithTheKeyboardOverAPlayingPresentation)
{
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.isRunning()) << mock.errorString().toStdString();
    const QString device = mock.addWifiDevice(QStringLiteral("wlan0"));
    // NetworkManager's order; the wizard lists alpha, Beta, Charlie.
    mock.addAccessPoint(device, QStringLiteral("Beta"), 60, NetworkManagerMock::kWpa2Psk);
    mock.addAccessPoint(device, QStringLiteral("alpha"), 30, NetworkManagerMock::kWpa2Psk);
    const QString alpha = mock.addAccessPoint(device, QStringLiteral("alpha"), 90, NetworkManagerMock::kWpa2Psk);
    mock.addAccessPoint(device, QStringLiteral("Charlie"), 40);
    ASSERT_FALSE(alpha.isEmpty()) << mock.errorString().toStdString();

    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startPlaying(viewer));

    ASSERT_TRUE(press({QStringLiteral("Escape")}));
    ASSERT_TRUE(screenShows(wizardOpen, "wizard-scanning")) << viewer.standardError().toStdString();
    ASSERT_TRUE(finishScan(mock, device, 0));
    ASSERT_TRUE(screenShows(selectionShown, "wizard-list"));
    EXPECT_GT(hintsRight(lastShot), 900) << "the list's hints: Cancel, Navigate, Select";

    // Around both ends and back to the first network, then its passphrase page.
    ASSERT_TRUE(press({"Down", "Up", "Up", "Down"}));
    ASSERT_TRUE(press({QStringLiteral("Return")}));
    ASSERT_TRUE(screenShows(passphrasePageShown, "wizard-passphrase"));
    ASSERT_TRUE(type(QStringLiteral("correct horse")));
    ASSERT_TRUE(press({QStringLiteral("Return")}));

    // Connected: the wizard is gone and the presentation is still on screen.
    ASSERT_TRUE(screenShows(wizardClosed, "after-connect")) << viewer.standardError().toStdString();
    const auto requests = mock.activationRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].specificObject, alpha) << "the strongest access point of the first name";
    EXPECT_EQ(requests[0].settings.value("802-11-wireless").value("ssid").toByteArray(), "alpha");
    EXPECT_EQ(requests[0].settings.value("802-11-wireless-security").value("psk").toString(), "correct horse");
    bool valid = false;
    const QStringList verdicts = mock.verifySentProfiles(&valid);
    EXPECT_TRUE(valid) << verdicts.join('\n').toStdString();

    // The window has the keyboard again: Escape opens a new wizard, and closes it.
    ASSERT_TRUE(press({QStringLiteral("Escape")}));
    ASSERT_TRUE(screenShows(wizardOpen, "reopened"));
    ASSERT_NO_FATAL_FAILURE(closeWizard(viewer));
}

TEST_F(WifiWizardTest, AWrongPassphraseKeepsTheWorkingNetworkAndTheFieldTakesKeysAgain)
{
    NetworkManagerMock mock;
    const QString device = startOfficeNetwork(mock);
    ASSERT_FALSE(HasFailure());
    const QString oldUuid = QStringLiteral("0b5d4e8a-8a5c-4d6e-9a51-3c2f1e7d9b01");
    ASSERT_FALSE(mock.addWifiProfile(oldUuid, QStringLiteral("Home"), QStringLiteral("wlan0")).isEmpty())
        << mock.errorString().toStdString();
    // Activations wait until the test ends them.
    ASSERT_TRUE(mock.setActivationOutcome(NetworkManagerMock::Activating));

    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startPlaying(viewer));
    ASSERT_TRUE(press({QStringLiteral("Escape")}));
    ASSERT_TRUE(finishScan(mock, device, 0));
    ASSERT_TRUE(screenShows(selectionShown, "wizard-list-office"));
    ASSERT_TRUE(press({QStringLiteral("Return")}));
    ASSERT_TRUE(screenShows(passphrasePageShown, "wizard-passphrase-office"));
    ASSERT_TRUE(type(QStringLiteral("not the password")));
    ASSERT_TRUE(press({QStringLiteral("Return")}));

    ASSERT_TRUE(eventually([&] { return !mock.activeConnections().isEmpty(); }));
    const QString firstAttempt = mock.activeConnections().last();
    ASSERT_TRUE(mock.changeActivationState(firstAttempt, NetworkManagerMock::Deactivated, NetworkManagerMock::NoSecrets));
    ASSERT_TRUE(screenShows(passphraseErrorShown, "wizard-wrong-password")) << viewer.standardError().toStdString();
    // The attempt's profile is gone, the one that worked before is kept.
    EXPECT_TRUE(eventually([&] { return mock.profileUuids() == QStringList{oldUuid}; }))
        << mock.profileUuids().join(' ').toStdString();

    // The field has the keys again: the next characters add to the passphrase.
    ASSERT_TRUE(type(QStringLiteral("!")));
    ASSERT_TRUE(press({QStringLiteral("Return")}));
    ASSERT_TRUE(eventually([&] { return mock.activationRequests().size() == 2; }));
    EXPECT_EQ(mock.activationRequests()[1].settings.value("802-11-wireless-security").value("psk").toString(),
              "not the password!");
    ASSERT_TRUE(eventually([&] {
        const QStringList active = mock.activeConnections();
        return !active.isEmpty() && active.last() != firstAttempt;
    }));
    ASSERT_TRUE(mock.changeActivationState(mock.activeConnections().last(), NetworkManagerMock::Activated,
                                           NetworkManagerMock::ReasonNone));
    ASSERT_TRUE(screenShows(wizardClosed, "after-second-attempt")) << viewer.standardError().toStdString();
    // Now that the new profile works, the old one on the same device gives way.
    EXPECT_TRUE(eventually([&] {
        const QStringList uuids = mock.profileUuids();
        return uuids.size() == 1 && !uuids.contains(oldUuid);
    })) << mock.profileUuids().join(' ').toStdString();
    bool valid = false;
    const QStringList verdicts = mock.verifySentProfiles(&valid);
    EXPECT_TRUE(valid) << verdicts.join('\n').toStdString();
}

// Without a system bus, or with a NetworkManager that has no WiFi device, the viewer plays
// on and the wizard is one page that says why; Return closes it as Escape does, and nothing
// of it is an error in the log.
TEST_F(WifiWizardTest, WithoutAWifiDeviceTheViewerPlaysAndTheWizardSaysWhy)
{
    struct Case {
        const char* name;
        bool networkManager;
        QStringList environment;
        QString reason;
    };
    const Case cases[] = {
        {"no-system-bus", false, {QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kestrova-system-bus")},
         QStringLiteral("Network setup is not available on this device")},
        {"wired-only", true, {}, QStringLiteral("No valid WiFi device")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        std::unique_ptr<NetworkManagerMock> mock;
        if (c.networkManager) {
            mock = std::make_unique<NetworkManagerMock>();
            ASSERT_TRUE(mock->isRunning()) << mock->errorString().toStdString();
            ASSERT_FALSE(mock->addEthernetDevice(QStringLiteral("eth0")).isEmpty()) << mock->errorString().toStdString();
        }
        ViewerProcess viewer;
        ASSERT_NO_FATAL_FAILURE(startPlaying(viewer, c.environment));

        ASSERT_TRUE(press({QStringLiteral("Escape")}));
        ASSERT_TRUE(screenShows(unavailablePageShown, name + "-unavailable")) << viewer.standardError().toStdString();
        EXPECT_TRUE(viewer.waitForStandardError(QStringLiteral("No WiFi device to scan with: ") + c.reason, 30s))
            << viewer.standardError().toStdString();
        // Return closes the page; no passphrase page comes up for a network there is not.
        ASSERT_TRUE(press({QStringLiteral("Return")}));
        ASSERT_TRUE(screenShows(wizardClosed, name + "-closed-by-return"));

        // Opened again, Escape closes it.
        ASSERT_TRUE(press({QStringLiteral("Escape")}));
        ASSERT_TRUE(screenShows(unavailablePageShown, name + "-unavailable-again"));
        ASSERT_NO_FATAL_FAILURE(closeWizard(viewer));
        const QString log = viewer.standardError();
        EXPECT_EQ(log.count(QStringLiteral("No WiFi device to scan with: ")), 2);
        EXPECT_FALSE(QRegularExpression(QStringLiteral("(^|\\n)E[0-9]")).match(log).hasMatch()) << log.toStdString();
    }
}

TEST_F(WifiWizardTest, ANetworkManagerThatNeverAnswersHoldsNothingUp)
{
    NetworkManagerMock mock;
    const QString device = startOfficeNetwork(mock);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(mock.pause());

    // QML's keep-alive pings are logged from verbosity 1.
    const QString ping = QStringLiteral("Watchdog notified from QML");
    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startPlaying(viewer, {QStringLiteral("GLOG_v=1")}));
    ASSERT_TRUE(press({QStringLiteral("Escape")}));
    ASSERT_TRUE(screenShows(wizardOpen, "wizard-waiting"));
    // The wizard waits for NetworkManager; the keep-alive does not.
    const int pings = viewer.standardError().count(ping);
    EXPECT_TRUE(viewer.waitForStandardError(ping, 20s, pings + 5)) << viewer.standardError().toStdString();

    ASSERT_TRUE(mock.resume());
    ASSERT_TRUE(finishScan(mock, device, 0));
    ASSERT_TRUE(screenShows(selectionShown, "wizard-list-after-wait"));
    ASSERT_NO_FATAL_FAILURE(closeWizard(viewer));
}

TEST_F(WifiWizardTest, UnderAWindowManagerTheViewerIsFullScreenAndTakesTheKeys)
{
    NetworkManagerMock mock;
    const QString device = startOfficeNetwork(mock);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(mock.addAccessPoint(device, QStringLiteral("Park"), 40, NetworkManagerMock::kWpa2Psk).isEmpty());
    // openbox as on a desktop, with a strip along the top kept free as for a panel.
    testsupport::WindowManager windowManager(48);
    ASSERT_TRUE(windowManager.isRunning()) << windowManager.errorString().toStdString();

    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startPlaying(viewer));
    ASSERT_TRUE(screenShows(buildCoversTheScreen, "managed-playing"));
    EXPECT_TRUE(viewer.standardError().contains(QStringLiteral("Player resolution: 1920x1080")));
    ASSERT_NO_FATAL_FAILURE(moveTheSelectionWithoutAClick(viewer, mock, device, "managed"));
}

// weston with its desktop shell, nested over the whole X display: what it shows is on the X
// screen, and X key presses reach its keyboard, which it gives to the window it shows.
TEST_F(WifiWizardTest, UnderAWaylandCompositorTheViewerIsFullScreenAndTakesTheKeys)
{
    if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
        GTEST_SKIP() << "weston is not installed (tools/setup-debian.sh installs it)";
    NetworkManagerMock mock;
    const QString device = startOfficeNetwork(mock);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(mock.addAccessPoint(device, QStringLiteral("Park"), 40, NetworkManagerMock::kWpa2Psk).isEmpty());
    testsupport::Weston weston(testsupport::Weston::Backend::NestedInX);
    ASSERT_TRUE(weston.isRunning()) << weston.log().toStdString();

    ViewerProcess viewer;
    viewer.environment() = weston.clientEnvironment();
    ASSERT_NO_FATAL_FAILURE(startPlaying(viewer, {QStringLiteral("QT_QPA_PLATFORM=wayland")}));
    ASSERT_TRUE(screenShows(buildCoversTheScreen, "wayland-playing")) << weston.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(moveTheSelectionWithoutAClick(viewer, mock, device, "wayland"));

    // Typed text arrives as typed through the compositor's keymap.
    ASSERT_TRUE(press({QStringLiteral("Escape")}));
    ASSERT_TRUE(finishScan(mock, device, 1));
    ASSERT_TRUE(screenShows(selectionShown, "wayland-list-again"));
    ASSERT_TRUE(press({QStringLiteral("Return")}));
    ASSERT_TRUE(screenShows(passphrasePageShown, "wayland-passphrase"));
    ASSERT_TRUE(type(QStringLiteral("Correct Horse 7!")));
    ASSERT_TRUE(press({QStringLiteral("Return")}));
    ASSERT_TRUE(screenShows(wizardClosed, "wayland-after-connect")) << viewer.standardError().toStdString();
    const auto requests = mock.activationRequests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].settings.value("802-11-wireless-security").value("psk").toString(), "Correct Horse 7!");
}

namespace {

// The bus is there before anything in this process looks for one; viewers inherit it.
class SystemBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_bus = std::make_unique<testsupport::PrivateSystemBus>();
        ASSERT_TRUE(m_bus->isRunning()) << m_bus->errorString().toStdString();
        static int argc = 1;
        static char name[] = "wifi_test";
        static char* argv[] = {name, nullptr};
        m_application = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override
    {
        m_application.reset();
        m_bus.reset();
    }

private:
    std::unique_ptr<testsupport::PrivateSystemBus> m_bus;
    std::unique_ptr<QCoreApplication> m_application;
};

::testing::Environment* const systemBus = ::testing::AddGlobalTestEnvironment(new SystemBusEnvironment);

} // namespace
