// The first token flows of a run while NetworkManager takes calls on the system bus and
// never answers them (python3-dbusmock's, stopped): playback and the keep-alive go on, each
// flow ends by its time-out, and the viewer still quits when asked to.
#include "networkmanagermock.h"
#include "notifysocket.h"
#include "presentation.h"
#include "privatesystembus.h"
#include "viewerprocess.h"
#include "webtestserver.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;
using testsupport::NetworkManagerMock;
using testsupport::NotifySocket;
using testsupport::Presentation;
using testsupport::ViewerProcess;
using testsupport::WebTestServer;

namespace {

constexpr auto startTimeout = 60s;
// The longest gap between two keep-alives: one a second, with margin.
constexpr auto keepAliveBound = 1500ms;

TEST(TokenFlowTest, ANetworkManagerThatNeverAnswersHoldsUpNeitherKeepAliveNorExit)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "source tools/headless-env.sh before running";
    NetworkManagerMock networkManager;
    ASSERT_TRUE(networkManager.isRunning()) << networkManager.errorString().toStdString();
    ASSERT_TRUE(networkManager.pause());
    WebTestServer tokenService;
    ASSERT_TRUE(tokenService.isRunning());

    // The first build is a remote app that needs an OAuth2 token: the run's first token
    // request comes at once. A picture follows.
    Presentation content;
    content.document(
        "app", QStringLiteral("        Build { duration: 4; layer: Layer { asset: Asset { tag: \"board\"; "
                              "kind: \"edge-app\"; source: \"board\"; entrypoint: \"%1\"; settings: { "
                              "\"oauth2_client_id\": \"board\", \"oauth2_client_secret\": \"s\", "
                              "\"oauth2_endpoint\": \"%2\" } }\n"
                              "            PauseAnimation { duration: 4000 } } }\n")
                   .arg(tokenService.url(QStringLiteral("/colour/00ff00")), tokenService.url(QStringLiteral("/token")))
                   .toUtf8());
    content.slide(QStringLiteral("red"), {{QStringLiteral("red.png"), 2}});
    content.playlist({{"app", 0}, {"red", 0}});

    NotifySocket notify;
    ASSERT_TRUE(notify.isBound());
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start({QStringLiteral("-w"), QStringLiteral("--stop-after"), QStringLiteral("1"), content.path()},
                             {QStringLiteral("GLOG_logtostderr=1"), QStringLiteral("NOTIFY_SOCKET=") + notify.path()}))
        << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("Viewer started. Playing content at "), startTimeout))
        << viewer.standardError().toStdString();

    // Until the viewer quits: a second at a time, reading its output in between so that
    // it never waits on a full pipe, nor on a full notification socket.
    const QString quitting = QStringLiteral("Played 1 builds. Quitting.");
    const auto start = std::chrono::steady_clock::now();
    auto end = start;
    std::vector<NotifySocket::Datagram> pings;
    ViewerProcess::Exit exit;
    while (!exit.finished && std::chrono::steady_clock::now() - start < 150s) {
        const bool quit = viewer.standardError().contains(quitting);
        for (const auto& datagram : notify.receiveTimed(1s))
            pings.push_back(datagram);
        if (!quit)
            end = std::chrono::steady_clock::now();
        exit = viewer.waitForExit(0ms);
    }
    const QString log = viewer.standardError();
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    // Both flows of the app (one at the start, one after the picture) end by the time-out
    // while the bus stays silent: the viewer plays for a minute before it quits.
    EXPECT_GE(end - start, 20s) << log.toStdString();
    auto previous = start;
    for (const auto& ping : pings) {
        if (ping.at > end)
            break;
        EXPECT_EQ(ping.text, "WATCHDOG=1");
        EXPECT_LE(ping.at - previous, keepAliveBound)
            << "a keep-alive gap of " << ms(ping.at - previous) << " ms, " << ms(ping.at - start) << " ms into the run";
        previous = ping.at;
    }
    // The loop sees the viewer's last line up to a second late.
    EXPECT_LE(end - previous, keepAliveBound + 1s) << "no keep-alive in the last " << ms(end - previous) << " ms";

    // --stop-after ends the viewer without waiting on the bus.
    EXPECT_TRUE(exit.finished) << log.toStdString();
    EXPECT_FALSE(exit.crashed) << "signal " << exit.code << "\n" << log.toStdString();
    EXPECT_EQ(exit.code, 0) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("OAuth request failed: no answer within the time-out"))) << log.toStdString();
    EXPECT_TRUE(log.contains(quitting)) << log.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The bus is there before anything in this process or the viewers it starts looks for one.
    testsupport::PrivateSystemBus bus;
    if (!bus.isRunning()) {
        std::fprintf(stderr, "no private system bus: %s\n", qPrintable(bus.errorString()));
        return 1;
    }
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
