// kestrova-sync as the systemd unit and an operator start it: settings from the
// environment and options, usage errors, --status.
#include "delivery/contentsigner.h"
#include "delivery/filedigest.h"
#include "delivery/manifest.h"

#include "syncfiles.h"
#include "../tools/toolprocess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the sync program with the given options and this exact environment, and returns the exit
// code and captured output that each test checks.
toolprocess::Outcome runSync(const QStringList& arguments, const QProcessEnvironment& environment)
{
    return toolprocess::run("KESTROVA_SYNC", arguments, environment);
}

using contentfiles::writeFile;

TEST(SyncProgram, UsageErrorsExitTwo)
{
    // The URL is removed so that a value in the machine's own environment cannot change the
    // outcome; a case that needs a URL passes --url itself.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("KESTROVA_SYNC_URL"));
    struct Case { const char* name; QStringList arguments; const char* says; };
    // Each case pairs a command line with a fragment its standard error must contain. The "keep
    // below 2" case passes --keep 1, and "both actions" combines --rollback with --status.
    const Case cases[] = {
        {"keep below 2", {"--url", "http://127.0.0.1:1/m.json", "--keep", "1"}, "keep must be"},
        {"rate not a number", {"--url", "http://127.0.0.1:1/m.json", "--rate", "fast"}, "rate 'fast'"},
        {"unknown option", {"--frobnicate"}, "frobnicate"},
        {"both actions", {"--rollback", "--status"}, "exclude each other"},
    };
    // Exit code 2 marks a usage error, as opposed to 1 for a failed sync and 0 for success or an
    // idle run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const toolprocess::Outcome result = runSync(c.arguments, environment);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(c.says)) << result.err.toStdString();
    }
}

// The timer may run before the settings are filled in: that is no failure.
TEST(SyncProgram, NoURLMeansTheSyncIsOff)
{
    // Without KESTROVA_SYNC_URL the program only reports that the sync is off and exits 0.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("KESTROVA_SYNC_URL"));
    QTemporaryDir dir;
    // The store is pointed into the temporary directory so that its absence can be checked
    // afterwards.
    const toolprocess::Outcome result =
        runSync({QStringLiteral("--store"), dir.filePath(QStringLiteral("sync"))}, environment);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.err.contains("No KESTROVA_SYNC_URL set: content sync is off")) << result.err.toStdString();
    // Having no state.json shows that the program returned before it created or wrote to the
    // store.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("sync/state.json"))));
}

TEST(SyncProgram, SettingsFromTheEnvironmentThenStatus)
{
    QTemporaryDir dir;
    // The public half of the generated pair becomes the file that KESTROVA_SYNC_KEY names, so the
    // signature written below would verify against it.
    const auto keys = contentsigner::generate();
    writeFile(dir.filePath(QStringLiteral("publisher.pub")), keys.publicPem);
    // Published under a file:// URL, which the sync refuses: it speaks HTTP and HTTPS only.
    const QByteArray json =
        synctest::manifestOf(4, {{QStringLiteral("playlist.json"), "{}"}}, dir.filePath(QStringLiteral("pub/files"))).toJson();
    QString error;
    writeFile(dir.filePath(QStringLiteral("pub/manifest.json")), json);
    // The signature is written next to the manifest in base64 with a trailing newline.
    writeFile(dir.filePath(QStringLiteral("pub/manifest.sig")), contentsigner::sign(keys.privatePem, json, &error)->toBase64() + '\n');

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTROVA_SYNC_URL"), QStringLiteral("file://") + dir.filePath(QStringLiteral("pub/manifest.json")));
    environment.insert(QStringLiteral("KESTROVA_SYNC_KEY"), dir.filePath(QStringLiteral("publisher.pub")));
    environment.insert(QStringLiteral("KESTROVA_CONTENT"), dir.filePath(QStringLiteral("var/content")));
    environment.insert(QStringLiteral("KESTROVA_SYNC_METRICS"), dir.filePath(QStringLiteral("sync.prom")));
    environment.insert(QStringLiteral("KESTROVA_SYNC_RATE"), QStringLiteral("1M"));
    // No options are passed, so every setting comes from the environment inserted above.
    const toolprocess::Outcome first = runSync({}, environment);
    EXPECT_EQ(first.exitCode, 1) << "file:// is not a protocol the sync speaks";
    EXPECT_TRUE(first.err.contains("Content sync failed (http): file://")) << first.err.toStdString();
    // KESTROVA_CONTENT is var/content, so the store is derived as its sibling var/sync.
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("var/sync/state.json")))) << "the store is beside the content";

    // --status only reads the state the first run left behind, so it exits 0 even though that run
    // failed.
    const toolprocess::Outcome status = runSync({QStringLiteral("--status")}, environment);
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_TRUE(status.out.contains("current version: none\n")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("failures http: 1\n")) << status.out.toStdString();
    EXPECT_TRUE(status.out.contains("consecutive failures: 1\n")) << status.out.toStdString();

    // Options win over the environment: another store, and the back-off skipped.
    const toolprocess::Outcome other = runSync({QStringLiteral("--store"), dir.filePath(QStringLiteral("elsewhere")), QStringLiteral("--now")},
                                 environment);
    // The failure here is recorded in the "elsewhere" store, so the var/sync history still holds
    // exactly one failure.
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere/state.json"))));
    // Without --now, the single failure recorded in var/sync makes this run back off and exit 0
    // without trying the fetch.
    const toolprocess::Outcome backingOff = runSync({}, environment);
    EXPECT_EQ(backingOff.exitCode, 0);
    EXPECT_TRUE(backingOff.err.contains("Backing off after 1 failed run")) << backingOff.err.toStdString();
}

} // namespace
