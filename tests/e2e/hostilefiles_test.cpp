// Files a local user or a content author plants where the viewer writes (metrics, proof
// of play) and reads (playlist, settings), and a playlist full of secrets that cannot be
// decrypted: the viewer never writes through a link, never blocks on a FIFO or a device,
// says so once with the file's name, and keeps answering its watchdog all the while.
#include "devicekey.h"
#include "notifysocket.h"
#include "presentation.h"
#include "viewerprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::DeviceKey;
using testsupport::NotifySocket;
using testsupport::Presentation;
using testsupport::ViewerProcess;

namespace {

// Generous for a loaded machine: the first keep-alive comes once the window shows.
constexpr auto firstKeepAliveTimeout = 90s;
// Keep-alives come once a second; each slice of the watch must hold at least one.
constexpr auto slice = 5s;
constexpr int slices = 4;

const QByteArray victimText = "root's own\n";

struct Case {
    const char* name;
    // Plants the file in `work` or in the content folder; returns the viewer's options.
    std::function<QStringList(const QString& work, Presentation& content)> plant;
    // The warning the viewer gives once, with "<work>" and "<content>" for the folders;
    // empty: none is asked for.
    QString warning;
};

QString victim(const QString& work)
{
    return work + QStringLiteral("/victim");
}

void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

void fifo(const QString& at)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0600), 0);
}

// The playlist with `count` secrets of the key's size that decrypt to nothing valid.
void undecryptableSecrets(Presentation& content, int count)
{
    QJsonObject root = QJsonDocument::fromJson(content.playlistText({{QStringLiteral("colours"), 0}})).object();
    QJsonObject apps;
    for (int app = 0; app < 12; ++app) {
        QJsonObject secrets;
        for (int i = 0; i < count / 12; ++i) {
            QByteArray bytes(256, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
            secrets.insert(QStringLiteral("secret%1").arg(i), QString::fromLatin1(bytes.toBase64()));
        }
        apps.insert(QStringLiteral("app%1").arg(app), secrets);
    }
    root.insert(QStringLiteral("metadata"), QJsonObject{{"hostname", "kiosk"}});
    root.insert(QStringLiteral("cipher_data"), QJsonObject{{"secrets", apps}});
    QFile file(content.path() + QStringLiteral("/playlist.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

class HostileFilesTest : public ::testing::TestWithParam<Case> {};

TEST_P(HostileFilesTest, TheViewerKeepsAnsweringAndWritesThroughNothing)
{
    const Case& c = GetParam();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    {
        QFile file(victim(work.path()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(victimText);
        file.close();
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    Presentation content;
    content.slide(QStringLiteral("colours"), {{QStringLiteral("red.png"), 1}, {QStringLiteral("blue.png"), 1}});
    content.playlist({{QStringLiteral("colours"), 0}});
    const QStringList options = c.plant(work.path(), content);
    if (::testing::Test::HasFatalFailure())
        return;

    NotifySocket notify;
    ASSERT_TRUE(notify.isBound());
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.start(QStringList{QStringLiteral("-w")} + options + QStringList{content.path()},
                             {QStringLiteral("GLOG_logtostderr=1"), QStringLiteral("NOTIFY_SOCKET=") + notify.path()}))
        << viewer.errorString().toStdString();

    // Keep-alives start, then keep coming in every slice of the watch.
    bool first = false;
    for (const auto end = std::chrono::steady_clock::now() + firstKeepAliveTimeout;
         !first && std::chrono::steady_clock::now() < end;)
        first = notify.receiveFor(500ms).contains(QStringLiteral("WATCHDOG=1"));
    ASSERT_TRUE(first) << viewer.standardError().toStdString();
    for (int i = 0; i < slices; ++i)
        EXPECT_TRUE(notify.receiveFor(slice).contains(QStringLiteral("WATCHDOG=1")))
            << "no keep-alive in slice " << i << " of the watch";

    // A stop ends it, without waiting on anything planted.
    ASSERT_TRUE(viewer.sendSignal(SIGTERM));
    const ViewerProcess::Exit exit = viewer.waitForExit(20s);
    const QString err = viewer.standardError();
    ASSERT_TRUE(exit.finished) << "SIGTERM did not end it: " << err.toStdString();
    EXPECT_FALSE(exit.crashed);
    EXPECT_EQ(exit.code, 0) << err.toStdString();

    if (!c.warning.isEmpty()) {
        QString warning = c.warning;
        warning.replace(QStringLiteral("<work>"), work.path()).replace(QStringLiteral("<content>"), content.path());
        EXPECT_EQ(err.count(warning), 1) << warning.toStdString() << " in " << err.toStdString();
    }
    // The metrics file is one of the viewer's own: regular, 0640, with the figures.
    const int metricsOption = options.indexOf(QStringLiteral("--metrics-file"));
    if (metricsOption >= 0) {
        const QString metrics = options.at(metricsOption + 1);
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(metrics).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0640u);
        QFile written(metrics);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll().contains("\nkestrova_"));
    }
    QFile file(victim(work.path()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), victimText) << "a planted link was written through";
    EXPECT_EQ(file.permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

const Case cases[] = {
    {"MetricsFifoAtTheOldTemporaryName",
     [](const QString& work, Presentation&) {
         fifo(work + QStringLiteral("/.kestrova.prom.tmp"));
         return QStringList{QStringLiteral("--metrics-file"), work + QStringLiteral("/kestrova.prom")};
     },
     {}},
    {"MetricsLinkAtTheFile",
     [](const QString& work, Presentation&) {
         link(victim(work), work + QStringLiteral("/kestrova.prom"));
         link(victim(work), work + QStringLiteral("/.kestrova.prom.tmp"));
         return QStringList{QStringLiteral("--metrics-file"), work + QStringLiteral("/kestrova.prom")};
     },
     {}},
    {"ProofOfPlayFifo",
     [](const QString& work, Presentation&) {
         fifo(work + QStringLiteral("/played.jsonl"));
         return QStringList{QStringLiteral("--proof-of-play"), work + QStringLiteral("/played.jsonl")};
     },
     QStringLiteral("Unable to write proof-of-play lines to <work>/played.jsonl: it is a FIFO, not a regular file")},
    {"ProofOfPlayLink",
     [](const QString& work, Presentation&) {
         link(victim(work), work + QStringLiteral("/played.jsonl"));
         return QStringList{QStringLiteral("--proof-of-play"), work + QStringLiteral("/played.jsonl")};
     },
     QStringLiteral("Unable to write proof-of-play lines to <work>/played.jsonl: it is a symbolic link, not a regular "
                    "file")},
    {"RotationFifo",
     [](const QString&, Presentation& content) {
         fifo(content.path() + QStringLiteral("/.rotation"));
         return QStringList();
     },
     QStringLiteral("Setting file <content>/.rotation is not read (it is a FIFO, not a regular file)")},
    {"PlaylistFifo",
     [](const QString&, Presentation& content) {
         QFile::remove(content.path() + QStringLiteral("/playlist.json"));
         fifo(content.path() + QStringLiteral("/playlist.json"));
         return QStringList();
     },
     QStringLiteral("Playlist file <content>/playlist.json is not read: it is a FIFO, not a regular file")},
    {"PlaylistLinkToDevZero",
     [](const QString&, Presentation& content) {
         QFile::remove(content.path() + QStringLiteral("/playlist.json"));
         link(QStringLiteral("/dev/zero"), content.path() + QStringLiteral("/playlist.json"));
         return QStringList();
     },
     QStringLiteral("Playlist file <content>/playlist.json is not read: it is a symbolic link, not a regular file")},
    {"TwelveThousandUndecryptableSecrets",
     [](const QString& work, Presentation& content) {
         static const DeviceKey key;
         undecryptableSecrets(content, 12000);
         Q_UNUSED(work)
         return QStringList{QStringLiteral("-k"), key.keyPath()};
     },
     QStringLiteral("12000 of 12000 secrets of the playlist cannot be decrypted and stay empty, of app0 (1000), app1 "
                    "(1000), app10 (1000), app11 (1000), app2 (1000) and maybe others; the first: Can't decrypt data: ")},
};

INSTANTIATE_TEST_SUITE_P(Planted, HostileFilesTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
