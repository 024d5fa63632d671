// The viewer's D-Bus interface and on-screen notifications as other programs on a device
// meet them: a private dbus-daemon as the system bus with the project's policy, gdbus and
// busctl as the callers, the real viewer under Xvfb, and what the screen shows.
#include "notifysocket.h"
#include "predicatetesting.h"
#include "presentation.h"
#include "privatebus.h"
#include "screen.h"
#include "viewerprocess.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::busctlCall;
using testsupport::busctlValue;
using testsupport::decodeJpeg;
using testsupport::ClientResult;
using testsupport::gdbusCall;
using testsupport::gdbusValue;
using testsupport::NotifySocket;
using testsupport::Presentation;
using testsupport::PrivateBus;
using testsupport::ViewerProcess;

namespace {

constexpr auto startTimeout = 60s;
const QString startedText = QStringLiteral("Viewer started. Playing content at ");
const QString registeredText = QStringLiteral("Dbus support is enabled: registered on the system bus");
const QString policyFile = QStringLiteral(KESTROVA_SOURCE_DIR "/packaging/dbus/com.kestrova.viewer.conf");

// Where the notification view puts its cards on a screen (or on the picture of a turned
// one): sizes are written for a shorter side of 1080 and scale with it. A card of one or
// two lines is as tall as its icon tile.
struct CardGeometry {
    explicit CardGeometry(const QSize& screen)
        : factor(qMin(screen.width(), screen.height()) / 1080.0)
        , width(scaled(800))
        , left(screen.width() - width)
        , height(scaled(78))
        , firstTop(scaled(10))
        , pitch(height + scaled(20))
        , textLeft(scaled(100))
    {
    }
    int scaled(int size) const { return qRound(size * factor); }

    double factor;
    int width;
    int left;
    int height;
    int firstTop;
    int pitch;
    int textLeft;
};

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

bool near(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) < 48 && qAbs(qGreen(a) - qGreen(b)) < 48 && qAbs(qBlue(a) - qBlue(b)) < 48;
}

// The cards in the notification column of a screen capture, top to bottom: the rows of
// each, found down a column where a card is plain white (left of its icon tile).
QVector<QRect> cardRects(const QImage& shot)
{
    const CardGeometry cards(shot.size());
    QVector<QRect> found;
    int top = -1;
    for (int y = 0; y <= shot.height(); ++y) {
        const bool white = y < shot.height() && near(shot.pixel(cards.left + cards.scaled(16), y), qRgb(255, 255, 255));
        if (white && top < 0)
            top = y;
        if (!white && top >= 0) {
            found << QRect(cards.left, top, cards.width, y - top);
            top = -1;
        }
    }
    return found;
}

QVector<int> cardTops(const QImage& shot)
{
    QVector<int> tops;
    for (const QRect& card : cardRects(shot))
        tops << card.top();
    return tops;
}

// A card of one or two lines, by its place in the stack.
QImage cardAt(const QImage& shot, int index)
{
    const CardGeometry cards(shot.size());
    return shot.copy(cards.left, cards.firstTop + index * cards.pitch, cards.width, cards.height);
}

// Text pixels on the white card, the light face's thin strokes included.
bool isText(QRgb pixel)
{
    return qGray(pixel) < 192;
}

// Columns of the card's text area with dark (text) pixels: first and last.
QPair<int, int> textExtent(const QImage& card, const CardGeometry& cards)
{
    int first = -1, last = -1;
    for (int x = cards.textLeft; x < card.width() - 8; ++x) {
        for (int y = 8; y < card.height() - 8; ++y) {
            if (isText(card.pixel(x, y))) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

// The rows of the card's text area with text pixels, as bands: one per line of text. A gap
// of a few rows (under a descender's loop) stays within its line.
QVector<QPair<int, int>> textRows(const QImage& card, const CardGeometry& cards)
{
    const int withinLine = cards.scaled(3);
    QVector<QPair<int, int>> bands;
    for (int y = 2; y < card.height() - 2; ++y) {
        bool text = false;
        for (int x = cards.textLeft; x < card.width() - 8 && !text; ++x)
            text = isText(card.pixel(x, y));
        if (!text)
            continue;
        if (bands.isEmpty() || y - bands.last().second > withinLine + 1)
            bands.append({y, y});
        else
            bands.last().second = y;
    }
    return bands;
}

int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += !near(a.pixel(x, y), b.pixel(x, y));
    return count;
}

// Sends COUNT calls of METHOD (with string arguments) at once, spread over a few
// connections (the bus lets one caller have 128 calls pending), and writes one line per
// call to OUTPUT: "reply" and the value, or "error" and the D-Bus error name.
const char* const kParallelCaller = R"py(
import sys
from gi.repository import Gio, GLib
address, output, method, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# "repeat:<n>:<text>" stands for the text n times: more than one argument of a command line may hold.
arguments = [int(a.split(":", 2)[1]) * a.split(":", 2)[2] if a.startswith("repeat:") else a for a in sys.argv[5:]]
flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
connections = [Gio.DBusConnection.new_for_address_sync(address, flags, None, None) for _ in range((count + 99) // 100)]
parameters = GLib.Variant("(" + "s" * len(arguments) + ")", tuple(arguments)) if arguments else None
results = []
loop = GLib.MainLoop()
def finished(connection, result, data):
    try:
        value = connection.call_finish(result).unpack()
        results.append("reply " + (str(value[0]) if value else ""))
    except GLib.Error as error:
        results.append("error " + (Gio.DBusError.get_remote_error(error) or error.message))
    if len(results) == count:
        loop.quit()
for i in range(count):
    connections[i % len(connections)].call("com.kestrova.viewer", "/com/kestrova/viewer", "com.kestrova.viewer", method,
                                           parameters, None, Gio.DBusCallFlags.NONE, 60000, None, finished, None)
loop.run()
with open(output, "w") as file:
    file.write("\n".join(results) + "\n")
)py";

class DBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("KESTROVA_VIEWER")) << "the CTest registration sets it";
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "source tools/headless-env.sh before running";
    }

    // The viewer on the given bus address, at verbosity 1 for the registration line.
    bool start(ViewerProcess& viewer, const QString& busAddress, const QStringList& options = {})
    {
        return viewer.start(options + QStringList{content.path()},
                            {QStringLiteral("GLOG_logtostderr=1"), QStringLiteral("GLOG_v=1"),
                             QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + busAddress});
    }

    // The viewer registered on a bus with the project's policy: it runs as root here, and
    // the policy's caller group becomes nogroup, the group of the account nobody.
    void startOnBus(ViewerProcess& viewer)
    {
        ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
        ASSERT_TRUE(start(viewer, bus.address())) << viewer.errorString().toStdString();
        ASSERT_TRUE(viewer.waitForStandardError(registeredText, startTimeout)) << viewer.standardError().toStdString();
        ASSERT_TRUE(viewer.waitForStandardError(startedText, startTimeout)) << viewer.standardError().toStdString();
    }

    void notify(const QString& type, const QString& message)
    {
        const ClientResult result = gdbusCall(bus.address(), QStringLiteral("displayNotification"), {type, message});
        ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out.trimmed(), "()");
    }

    QImage screen() { return testsupport::grabScreen(shots.filePath(QStringLiteral("screen.png"))); }
    QImage waitForScreen(const std::function<bool(const QImage&)>& check, std::chrono::milliseconds timeout)
    {
        return testsupport::waitForScreen(shots.filePath(QStringLiteral("screen.png")), check, timeout);
    }

    QString contentFile(const QString& name) const { return QDir(content.path()).filePath(name); }

    struct Flood {
        QStringList answers;                             // one line per call, as kParallelCaller writes them
        std::chrono::milliseconds longestWithoutKeepAlive{0}; // over the whole watch
    };

    // The calls sent all at once while the viewer's keep-alives are watched for a while;
    // the viewer's log is read on meanwhile, so that a full pipe never holds it up.
    Flood flood(ViewerProcess& viewer, NotifySocket& notify, const QString& method, int count,
                const QStringList& arguments = {}, std::chrono::milliseconds watch = 10s)
    {
        Flood result;
        const QString output = shots.filePath(QStringLiteral("answers.txt"));
        std::vector<NotifySocket::Datagram> keepAlives;
        std::atomic<bool> watched{false};
        const auto start = std::chrono::steady_clock::now();
        std::thread listener([&] {
            keepAlives = notify.receiveTimed(watch);
            watched = true;
        });
        QProcess caller;
        caller.start(QStringLiteral("/usr/bin/python3"),
                     QStringList{QStringLiteral("-c"), QString::fromUtf8(kParallelCaller), bus.address(), output, method,
                                 QString::number(count)}
                         + arguments);
        while (!watched || caller.state() != QProcess::NotRunning) {
            caller.waitForFinished(100);
            viewer.standardError();
        }
        listener.join();
        EXPECT_EQ(caller.exitCode(), 0) << caller.readAllStandardError().toStdString();

        auto last = start;
        for (const NotifySocket::Datagram& datagram : keepAlives) {
            if (datagram.text != QLatin1String("WATCHDOG=1"))
                continue;
            result.longestWithoutKeepAlive =
                std::max(result.longestWithoutKeepAlive, std::chrono::duration_cast<std::chrono::milliseconds>(datagram.at - last));
            last = datagram.at;
        }
        result.longestWithoutKeepAlive = std::max(
            result.longestWithoutKeepAlive, std::chrono::duration_cast<std::chrono::milliseconds>(start + watch - last));
        QFile file(output);
        if (file.open(QIODevice::ReadOnly))
            result.answers = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return result;
    }

    Presentation content;
    QTemporaryDir shots;
    PrivateBus bus{{testsupport::viewerPolicy(policyFile, QStringLiteral("root"), QStringLiteral("nogroup"))}};
};

TEST_F(DBusTest, EveryMethodFromRealClients)
{
    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startOnBus(viewer));

    ClientResult result = gdbusCall(bus.address(), QStringLiteral("getResolution"));
    EXPECT_EQ(gdbusValue(result), "1920x1080") << result.out.toStdString() << result.err.toStdString();
    result = busctlCall(bus.address(), QStringLiteral("getResolution"));
    EXPECT_EQ(result.out.trimmed(), "s \"1920x1080\"") << result.err.toStdString();

    // Weekdays counted from today, so that the answers hold across midnight too.
    const auto day = [](int offset) {
        static const char* names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
        return QString::fromLatin1(names[(QDate::currentDate().dayOfWeek() - 1 + offset) % 7]);
    };
    const QString holds = predicatetesting::definition(QStringLiteral("weekday in {%1, %2}").arg(day(0), day(1)),
                                                         QStringLiteral("today"));
    const QString doesNot = predicatetesting::definition(QStringLiteral("weekday in %1").arg(day(3)));
    ASSERT_FALSE(holds.isEmpty());
    ASSERT_FALSE(doesNot.isEmpty());
    EXPECT_EQ(gdbusValue(gdbusCall(bus.address(), QStringLiteral("evaluatePredicate"), {holds})), "true");
    EXPECT_EQ(gdbusValue(gdbusCall(bus.address(), QStringLiteral("evaluatePredicate"), {doesNot})), "false");
    EXPECT_EQ(busctlCall(bus.address(), QStringLiteral("evaluatePredicate"), {QStringLiteral("s"), holds}).out.trimmed(), "b true");
    EXPECT_EQ(busctlCall(bus.address(), QStringLiteral("evaluatePredicate"), {QStringLiteral("s"), doesNot}).out.trimmed(), "b false");

    result = gdbusCall(bus.address(), QStringLiteral("takeScreenshot"));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QImage picture = decodeJpeg(gdbusValue(result));
    EXPECT_EQ(picture.size(), QSize(960, 540));
    EXPECT_EQ(decodeJpeg(busctlValue(busctlCall(bus.address(), QStringLiteral("takeScreenshot")))).size(), QSize(960, 540));

    result = busctlCall(bus.address(), QStringLiteral("getUptime"));
    ASSERT_TRUE(result.out.startsWith(QLatin1String("i "))) << result.out.toStdString() << result.err.toStdString();
    const int before = busctlValue(result).toInt();
    QThread::msleep(2100);
    const int after = gdbusValue(gdbusCall(bus.address(), QStringLiteral("getUptime"))).toInt();
    EXPECT_GE(after, before + 2);
    EXPECT_LT(after, before + 30);

    // Bad input comes back as an error; the viewer answers on.
    result = gdbusCall(bus.address(), QStringLiteral("displayNotification"), {QStringLiteral("usb"), QString()});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(result.err.contains(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs: Notification message is empty")))
        << result.err.toStdString();
    result = busctlCall(bus.address(), QStringLiteral("evaluatePredicate"), {QStringLiteral("s"), QStringLiteral("x #y #z")});
    EXPECT_EQ(result.out.trimmed(), "b true") << "the fallback of an invalid definition";
    EXPECT_EQ(gdbusValue(gdbusCall(bus.address(), QStringLiteral("getResolution"))), "1920x1080");
}

TEST_F(DBusTest, IntrospectionAndPolicy)
{
    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startOnBus(viewer));

    const ClientResult result = testsupport::runClient(
        QStringLiteral("busctl"), {QStringLiteral("--address=") + bus.address(), QStringLiteral("call"),
                                   QStringLiteral("com.kestrova.viewer"), QStringLiteral("/com/kestrova/viewer"),
                                   QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QString xml = busctlValue(result).replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    const QString expected = QStringLiteral(R"(  <interface name="com.kestrova.viewer">
    <method name="getResolution">
      <arg direction="out" type="s"/>
    </method>
    <method name="evaluatePredicate">
      <arg direction="out" type="b"/>
      <arg direction="in" type="s" name="predicate"/>
    </method>
    <method name="displayNotification">
      <arg direction="in" type="s" name="messageType"/>
      <arg direction="in" type="s" name="message"/>
    </method>
    <method name="takeScreenshot">
      <arg direction="out" type="s"/>
    </method>
    <method name="getUptime">
      <arg direction="out" type="i"/>
    </method>
    <method name="getStatus">
      <arg direction="out" type="a{sv}"/>
      <annotation value="QVariantMap" name="org.qtproject.QtDBus.QtTypeName.Out0"/>
    </method>
  </interface>
)");
    EXPECT_TRUE(xml.contains(expected)) << xml.toStdString();

    // Root and members of the caller group may call; anyone else is refused by the bus.
    struct Caller {
        const char* account;
        bool allowed;
    };
    for (const Caller& caller : {Caller{"nobody", true}, Caller{"daemon", false}}) {
        SCOPED_TRACE(caller.account);
        const ClientResult call = gdbusCall(bus.address(), QStringLiteral("getResolution"), {}, QString::fromLatin1(caller.account));
        if (caller.allowed) {
            EXPECT_EQ(gdbusValue(call), "1920x1080") << call.err.toStdString();
        } else {
            EXPECT_NE(call.exitCode, 0);
            EXPECT_TRUE(call.err.contains(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"))) << call.err.toStdString();
        }
    }
}

// A portrait picture on a screen turned a quarter: the screenshot shows it upright, and a
// rotation change while running reaches the screenshots.
TEST_F(DBusTest, ScreenshotStandsUprightAndFollowsTheRotation)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                                {QStringLiteral("-size"), QStringLiteral("540x960"), QStringLiteral("xc:red"),
                                 QStringLiteral("xc:lime"), QStringLiteral("+append"), QStringLiteral("("),
                                 QStringLiteral("-size"), QStringLiteral("540x960"), QStringLiteral("xc:blue"),
                                 QStringLiteral("xc:white"), QStringLiteral("+append"), QStringLiteral(")"),
                                 QStringLiteral("-append"), contentFile(QStringLiteral("slides/quarters.png"))}),
              0);
    content.slide(QStringLiteral("picture"), {{QStringLiteral("quarters.png"), 60}});
    content.playlist({{QStringLiteral("picture"), 0}});
    ASSERT_TRUE(writeFile(contentFile(QStringLiteral(".rotation")), "1\n"));

    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startOnBus(viewer));
    const auto screenshot = [&] {
        return decodeJpeg(gdbusValue(gdbusCall(bus.address(), QStringLiteral("takeScreenshot"))));
    };
    // Red, lime, blue and white quarters as the picture has them.
    const auto upright = [](const QImage& p) {
        return p.size() == QSize(540, 960) && near(p.pixel(135, 240), qRgb(255, 0, 0))
            && near(p.pixel(405, 240), qRgb(0, 255, 0)) && near(p.pixel(135, 720), qRgb(0, 0, 255))
            && near(p.pixel(405, 720), qRgb(255, 255, 255));
    };
    QImage picture;
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        picture = screenshot();
        if (upright(picture))
            break;
        QThread::msleep(300);
    }
    EXPECT_TRUE(upright(picture)) << "size " << picture.width() << "x" << picture.height() << "\n"
                                  << viewer.standardError().toStdString();

    ASSERT_TRUE(writeFile(contentFile(QStringLiteral(".rotation")), "0\n"));
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        picture = screenshot();
        if (picture.size() == QSize(960, 540))
            break;
        QThread::msleep(300);
    }
    EXPECT_EQ(picture.size(), QSize(960, 540));
}

TEST_F(DBusTest, CardsStackAndLeaveAfterFiveSeconds)
{
    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startOnBus(viewer));

    const auto sent = std::chrono::steady_clock::now();
    notify(QStringLiteral("no-such-type"), QStringLiteral("Same words"));
    notify(QStringLiteral("system"), QStringLiteral("Same words"));
    notify(QStringLiteral("usb"), QStringLiteral("Same words"));

    // Once they have slid in: three cards from the top, a little apart.
    const auto stacked = [](const QImage& s) {
        const CardGeometry cards(s.size());
        return QVector<int>{cards.firstTop, cards.firstTop + cards.pitch, cards.firstTop + 2 * cards.pitch};
    };
    QThread::msleep(1500);
    const QImage shot = waitForScreen([&](const QImage& s) { return cardTops(s) == stacked(s); }, 3s);
    ASSERT_EQ(cardTops(shot), stacked(shot)) << viewer.standardError().toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 4500ms) << "the cards were checked too late";
    // The unknown type shows the system card, which is not the USB card.
    EXPECT_EQ(differingPixels(cardAt(shot, 0), cardAt(shot, 1)), 0);
    EXPECT_GT(differingPixels(cardAt(shot, 0), cardAt(shot, 2)), 100);
    // Nothing outside the notification column.
    EXPECT_EQ(shot.pixel(CardGeometry(shot.size()).left - 10, 50) & 0xFFFFFF, 0u);

    const QImage gone = waitForScreen([](const QImage& s) { return cardTops(s).isEmpty(); }, 15s);
    EXPECT_TRUE(cardTops(gone).isEmpty());
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 5000ms);
}

TEST_F(DBusTest, MarkupInAMessageShowsLiterally)
{
    // An image a rich text would load: a pipe nobody writes to would hold the reader.
    const QString fifo = contentFile(QStringLiteral("picture.png"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);

    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startOnBus(viewer));
    notify(QStringLiteral("usb"), QStringLiteral("x"));
    notify(QStringLiteral("usb"), QStringLiteral("<b>x</b>"));
    notify(QStringLiteral("usb"), QStringLiteral("<img src=\"file://%1\" width=\"300\">").arg(fifo));
    QThread::msleep(1500);
    const QImage shot = screen();
    ASSERT_EQ(cardTops(shot).size(), 3) << viewer.standardError().toStdString();

    // The tags are drawn as characters: eight glyphs, not one bold one.
    const CardGeometry cards(shot.size());
    const QPair<int, int> plain = textExtent(cardAt(shot, 0), cards);
    const QPair<int, int> tagged = textExtent(cardAt(shot, 1), cards);
    ASSERT_GE(plain.first, cards.textLeft);
    EXPECT_NEAR(tagged.first, plain.first, 3) << "starts with '<' where the plain text starts";
    EXPECT_GT(tagged.second - tagged.first, 5 * (plain.second - plain.first + 1));
    // The image tag shows as text too, and nothing opened the pipe to read a picture.
    const QPair<int, int> image = textExtent(cardAt(shot, 2), cards);
    EXPECT_GT(image.second - image.first, 100);
    const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(writer, -1) << "a reader has the pipe open";
    EXPECT_EQ(errno, ENXIO);
    if (writer >= 0)
        ::close(writer);
    EXPECT_EQ(gdbusValue(gdbusCall(bus.address(), QStringLiteral("getResolution"))), "1920x1080");
}

// The longest message shows whole, on three lines: two messages that differ only in their
// last word differ on the card only in its third line.
TEST_F(DBusTest, TheLongestMessageShowsWholeOnThreeLines)
{
    const QString longest = QStringLiteral(
        "The USB stick in the front port could not be read. Remove it, check that it holds a FAT32 or exFAT file "
        "system with the content folder at its top level, then insert it again and wait for the new card.");
    ASSERT_EQ(longest.size(), 200);
    QString otherEnd = longest;
    otherEnd.replace(QStringLiteral("card."), QStringLiteral("note."));

    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startOnBus(viewer));
    notify(QStringLiteral("usb"), longest);
    notify(QStringLiteral("usb"), otherEnd);
    QThread::msleep(1500);
    const auto twoCardsIn = [](const QImage& s) {
        const QVector<QRect> cards = cardRects(s);
        return cards.size() == 2 && cards[0].height() == cards[1].height();
    };
    const QImage shot = waitForScreen(twoCardsIn, 3s);
    ASSERT_TRUE(twoCardsIn(shot)) << viewer.standardError().toStdString();

    const CardGeometry geometry(shot.size());
    const QVector<QRect> cards = cardRects(shot);
    EXPECT_EQ(cards[0].top(), geometry.firstTop);
    EXPECT_GT(cards[0].height(), geometry.height) << "three lines make the card taller than its tile";
    const QImage first = shot.copy(cards[0]);
    const QImage second = shot.copy(cards[1]);
    const auto rows = textRows(first, geometry);
    ASSERT_EQ(rows.size(), 3);
    ASSERT_EQ(textRows(second, geometry), rows);
    const auto band = [](const QImage& card, const QPair<int, int>& rows) {
        return card.copy(0, rows.first, card.width(), rows.second - rows.first + 1);
    };
    EXPECT_EQ(differingPixels(band(first, rows[0]), band(second, rows[0])), 0);
    EXPECT_EQ(differingPixels(band(first, rows[1]), band(second, rows[1])), 0);
    EXPECT_GT(differingPixels(band(first, rows[2]), band(second, rows[2])), 10) << "the last word is on the card";
}

// On a display turned a quarter the cards turn with the picture: upright for the viewer at
// the picture's top right, which is the screen's bottom right.
TEST_F(DBusTest, CardsStandUprightOnATurnedDisplay)
{
    ASSERT_TRUE(writeFile(contentFile(QStringLiteral(".rotation")), "1\n"));
    ViewerProcess viewer;
    ASSERT_NO_FATAL_FAILURE(startOnBus(viewer));
    notify(QStringLiteral("usb"), QStringLiteral("Upright"));

    // The screen as the viewer of the turned display sees it.
    const auto turnedBack = [](const QImage& s) { return s.transformed(QTransform().rotate(-90)); };
    const auto settled = [&](const QImage& s) {
        return cardTops(turnedBack(s)) == QVector<int>{CardGeometry(turnedBack(s).size()).firstTop};
    };
    QThread::msleep(1500);
    const QImage shot = waitForScreen(settled, 5s);
    ASSERT_TRUE(settled(shot)) << viewer.standardError().toStdString();
    const QImage upright = turnedBack(shot);
    ASSERT_EQ(upright.size(), QSize(1080, 1920));

    const CardGeometry cards(upright.size());
    EXPECT_EQ(cards.width, CardGeometry(shot.size()).width) << "the same card on the turned display";
    const QImage card = cardAt(upright, 0);
    // The purple tile on the card's left, the text right of it, and white at the far end.
    EXPECT_TRUE(near(card.pixel(cards.scaled(28), cards.height / 2), qRgb(0x7E, 0x2B, 0xD0)));
    EXPECT_TRUE(near(card.pixel(card.width() - cards.scaled(30), cards.height / 2), qRgb(255, 255, 255)));
    EXPECT_EQ(textRows(card, cards).size(), 1);
    EXPECT_GE(textExtent(card, cards).first, cards.textLeft);
    // Nothing where the card stands on a display that is not turned.
    const CardGeometry unturned(shot.size());
    EXPECT_EQ(shot.pixel(unturned.left + unturned.scaled(16), unturned.firstTop + unturned.height / 2) & 0xFFFFFF, 0u);
}

// Keep-alives come every second; what a flood of calls may add to a gap stays well below
// the service manager's watchdog.
constexpr auto kLongestKeepAliveGap = 2000ms;

// The viewer on the bus as the service manager runs it, pinging a socket of the test's.
class DBusFloodTest : public DBusTest {
protected:
    void SetUp() override
    {
        DBusTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(notify.isBound());
        viewer.environment().insert(QStringLiteral("NOTIFY_SOCKET"), notify.path());
        ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
        ASSERT_TRUE(start(viewer, bus.address(), {QStringLiteral("--watchdog")})) << viewer.errorString().toStdString();
        ASSERT_TRUE(viewer.waitForStandardError(startedText, startTimeout)) << viewer.standardError().toStdString();
    }

    NotifySocket notify;
    ViewerProcess viewer;
};

// A program that sends screenshot calls without end must not hold playback: the viewer
// takes a few captures, answers the calls that came together from one, refuses the rest
// at once, and keeps pinging the service manager.
TEST_F(DBusFloodTest, AFloodOfScreenshotCallsHoldsNothingUp)
{
    const Flood flood = this->flood(viewer, notify, QStringLiteral("takeScreenshot"), 200);
    EXPECT_LT(flood.longestWithoutKeepAlive.count(), kLongestKeepAliveGap.count()) << "ms without a keep-alive";
    ASSERT_EQ(flood.answers.size(), 200);
    int pictures = 0;
    for (const QString& answer : flood.answers) {
        if (answer.startsWith(QLatin1String("reply "))) {
            ++pictures;
            EXPECT_EQ(decodeJpeg(answer.mid(6)).size(), QSize(960, 540));
        } else {
            EXPECT_EQ(answer, "error org.freedesktop.DBus.Error.LimitsExceeded");
        }
    }
    EXPECT_GE(pictures, 1);
    EXPECT_TRUE(viewer.waitForStandardError(QStringLiteral("] Screenshot calls refused over the bus: "), 5s))
        << viewer.standardError().toStdString();
    EXPECT_EQ(gdbusValue(gdbusCall(bus.address(), QStringLiteral("getResolution"))), "1920x1080");
}

// A thousand notifications at once: the viewer answers each and plays on, keeps only the
// newest of the cards waiting for room, and says once how many it dropped.
TEST_F(DBusFloodTest, AFloodOfNotificationsIsBounded)
{
    const Flood flood =
        this->flood(viewer, notify, QStringLiteral("displayNotification"), 1000, {QStringLiteral("usb"), QStringLiteral("Stick")});
    EXPECT_LT(flood.longestWithoutKeepAlive.count(), kLongestKeepAliveGap.count()) << "ms without a keep-alive";
    ASSERT_EQ(flood.answers.size(), 1000);
    EXPECT_EQ(flood.answers.count(QStringLiteral("reply ")), 1000) << flood.answers.first().toStdString();
    EXPECT_EQ(gdbusValue(gdbusCall(bus.address(), QStringLiteral("getResolution"))), "1920x1080");

    const QString dropped = QStringLiteral("] Notification cards dropped: ");
    ASSERT_TRUE(viewer.waitForStandardError(dropped, 5s)) << viewer.standardError().toStdString();
    QThread::msleep(2000);
    EXPECT_EQ(viewer.standardError().count(dropped), 1);
    // What was kept leaves as usual.
    const QImage empty = waitForScreen([](const QImage& s) { return cardTops(s).isEmpty(); }, 30s);
    EXPECT_TRUE(cardTops(empty).isEmpty()) << viewer.standardError().right(2000).toStdString();
}

// Callers whose texts would fill the log: 200 invalid predicate definitions of 30 KB, 200
// notifications of an unknown type and one whose type is a megabyte cost a small part of
// it, no line longer than a few hundred characters; the megabyte type is refused.
TEST_F(DBusFloodTest, CallersCannotFillTheLog)
{
    const int before = viewer.standardError().toUtf8().size();
    const Flood definitions = this->flood(viewer, notify, QStringLiteral("evaluatePredicate"), 200,
                                          {QStringLiteral("repeat:3072:AAAA #x #y")}, 3s);
    EXPECT_EQ(definitions.answers.count(QStringLiteral("reply True")), 200) << definitions.answers.value(0).toStdString();
    const Flood unknown = this->flood(viewer, notify, QStringLiteral("displayNotification"), 200,
                                      {QStringLiteral("usb-stick"), QStringLiteral("Stick")}, 3s);
    EXPECT_EQ(unknown.answers.count(QStringLiteral("reply ")), 200);
    const Flood huge = this->flood(viewer, notify, QStringLiteral("displayNotification"), 1,
                                   {QStringLiteral("repeat:1048576:t"), QStringLiteral("Stick")}, 2s);
    EXPECT_EQ(huge.answers, QStringList{QStringLiteral("error org.freedesktop.DBus.Error.InvalidArgs")});
    ASSERT_TRUE(viewer.waitForStandardError(QStringLiteral("] Notifications of an unknown type shown as system: "), 5s))
        << viewer.standardError().right(5000).toStdString();

    const QByteArray grown = viewer.standardError().toUtf8().mid(before);
    int longest = 0;
    for (const QByteArray& line : grown.split('\n'))
        longest = std::max(longest, int(line.size()));
    std::printf("log grew by %d bytes, longest line %d bytes\n", int(grown.size()), longest);
    EXPECT_LT(grown.size(), 200 * 1024);
    EXPECT_LT(longest, 600) << "a caller's text fills a line";
    EXPECT_LE(viewer.standardError().count(QStringLiteral("Notifications of an unknown type shown as system: ")), 2);
    EXPECT_EQ(gdbusValue(gdbusCall(bus.address(), QStringLiteral("getResolution"))), "1920x1080");
}

// Without a usable system bus the viewer warns once and plays on.
TEST_F(DBusTest, WithoutTheBusTheViewerKeepsPlaying)
{
    content.slide(QStringLiteral("picture"), {{QStringLiteral("red.png"), 2}, {QStringLiteral("red.png"), 2}});
    content.playlist({{QStringLiteral("picture"), 0}});

    // A bus whose policy lets nobody own the viewer's name, and one where another viewer
    // holds it.
    PrivateBus refusing;
    ASSERT_TRUE(refusing.isRunning()) << refusing.errorString().toStdString();
    ViewerProcess holder;
    ASSERT_NO_FATAL_FAILURE(startOnBus(holder));
    struct Case {
        const char* name;
        QString address;
        QString reason;
    };
    const Case cases[] = {
        // The connection's last error: why it could not connect, or, once another part of
        // the viewer has tried the bus before, that it is not connected.
        {"no bus", QStringLiteral("unix:path=") + contentFile(QStringLiteral("no-bus-here")),
         QStringLiteral("^(.*No such file or directory.*|Not connected to D-Bus server)$")},
        {"name refused", refusing.address(), QStringLiteral("not allowed to own the service \"com\\.kestrova\\.viewer\"")},
        {"name taken", bus.address(), QStringLiteral("^the name com\\.kestrova\\.viewer is taken$")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerProcess viewer;
        ASSERT_TRUE(start(viewer, c.address, {QStringLiteral("--stop-after"), QStringLiteral("3")}))
            << viewer.errorString().toStdString();
        const auto exit = viewer.waitForExit(90s);
        ASSERT_TRUE(exit.finished) << viewer.standardError().toStdString();
        EXPECT_FALSE(exit.crashed);
        EXPECT_EQ(exit.code, 0);
        const QString log = viewer.standardError();
        const QRegularExpressionMatch warning =
            QRegularExpression(QStringLiteral("\nW[^\n]*\\] Failed to register on the system bus: ([^\n]+)\n")).match(log);
        ASSERT_TRUE(warning.hasMatch()) << log.toStdString();
        EXPECT_TRUE(warning.captured(1).contains(QRegularExpression(c.reason))) << warning.captured(1).toStdString();
        EXPECT_FALSE(log.contains(registeredText));
        EXPECT_TRUE(log.contains(QStringLiteral("Played 3 builds. Quitting."))) << log.toStdString();
    }
}

// A restart of the bus daemon drops every connection and name; the viewer registers on the
// new daemon by itself, within five seconds, once per restart, and answers as before.
TEST_F(DBusTest, RegistersAgainWhenTheBusComesBack)
{
    const QString lostText = QStringLiteral("System bus connection lost; registering com.kestrova.viewer again");
    const QString backText = QStringLiteral("System bus is back: registered com.kestrova.viewer on it again");
    ASSERT_TRUE(bus.isRunning()) << bus.errorString().toStdString();
    ViewerProcess viewer;
    // The socket alone, as on a device, so that the address holds for the next daemon too.
    const QString address = bus.socketAddress();
    ASSERT_TRUE(start(viewer, address)) << viewer.errorString().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(registeredText, startTimeout)) << viewer.standardError().toStdString();
    ASSERT_TRUE(viewer.waitForStandardError(startedText, startTimeout)) << viewer.standardError().toStdString();
    ASSERT_EQ(gdbusValue(gdbusCall(address, QStringLiteral("getResolution"))), "1920x1080");

    // Twice: the second time it is the viewer's own connection that goes.
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(bus.restart()) << bus.errorString().toStdString();
        const auto restarted = std::chrono::steady_clock::now();
        ASSERT_TRUE(viewer.waitForStandardError(backText, 60s, restart)) << viewer.standardError().toStdString();
        EXPECT_LE(std::chrono::steady_clock::now() - restarted, 5s);

        const ClientResult result = gdbusCall(address, QStringLiteral("getResolution"));
        EXPECT_EQ(gdbusValue(result), "1920x1080") << result.out.toStdString() << result.err.toStdString();
        // Answered later, on the connection the call came in on.
        const QImage picture = decodeJpeg(gdbusValue(gdbusCall(address, QStringLiteral("takeScreenshot"))));
        EXPECT_EQ(picture.size(), QSize(960, 540));
    }
    const QString log = viewer.standardError();
    EXPECT_EQ(log.count(lostText), 2) << log.toStdString();
    EXPECT_EQ(log.count(backText), 2);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\nW[^\n]*\] ") + QRegularExpression::escape(lostText)).match(log).hasMatch());
    EXPECT_FALSE(log.contains(QStringLiteral("Failed to register on the system bus")));
}

} // namespace
