// Device metadata: headers, the JSON face and the per-app secrets.
#include "playlist/kestrovametadata.h"

#include "base/devicefacts.h"

#include "devicekey.h"
#include "logcapture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using testsupport::DeviceKey;
using testsupport::LogCapture;

namespace {

// Malformed or non-object JSON yields an empty object, so a typo in a case reads as empty metadata
// rather than failing loudly.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Converts to std::string pairs in the order getHeaders gives them, so EXPECT_EQ compares that
// order and prints readable values on failure.
HeaderList headers(const KestrovaMetadata& metadata)
{
    HeaderList result;
    for (const auto& header : metadata.getHeaders())
        result.emplace_back(header.first.toStdString(), header.second.toStdString());
    return result;
}

// Sets SNAP_VERSION for one scope, or removes it when given nullptr; the destructor always removes
// it rather than restoring any earlier value, so no case sees another's setting.
class SnapVersion {
public:
    explicit SnapVersion(const char* value)
    {
        if (value)
            qputenv("SNAP_VERSION", value);
        else
            qunsetenv("SNAP_VERSION");
    }
    ~SnapVersion() { qunsetenv("SNAP_VERSION"); }
};

// This machine's model and this build's version, as the device facts read them.
const std::string hardware = devicefacts::hardware().toStdString();
// Expected hardware and version headers for cases that leave SNAP_VERSION unset; both are read
// once, at static initialisation.
const std::string version = devicefacts::programVersion().toStdString();

} // namespace

TEST(KestrovaMetadata, HeadersInTheirFixedOrder)
{
    struct Case {
        const char* name;
        const char* metadata;
        const char* snapVersion;
        // The full header list in its exact order; an empty list means the metadata also counts as
        // empty.
        HeaderList expected;
    };
    // The "everything" case fixes the order hostname, screen name, location, hardware, version,
    // lat, lng, tags, and joins tags with commas, keeping the empty one ("a,,b"). Wrongly typed
    // values are dropped silently, one coordinate gives lat alone, and empty metadata gives no
    // headers even with SNAP_VERSION set.
    const Case cases[] = {
        {"hostname only", R"({"hostname": "lobby-1"})", nullptr,
         {{"X-Kestrova-hostname", "lobby-1"}, {"X-Kestrova-hardware", hardware}, {"X-Kestrova-version", version}}},
        {"everything", R"({"hostname": "h", "screen_name": "Lobby", "location": "Zürich HQ",
                           "coordinates": ["47.37", "8.54"], "tags": ["a", "", "b"]})",
         "2.9.1",
         {{"X-Kestrova-hostname", "h"},
          {"X-Kestrova-screen-name", "Lobby"},
          {"X-Kestrova-location-name", "Zürich HQ"},
          {"X-Kestrova-hardware", hardware},
          {"X-Kestrova-version", "2.9.1"},
          {"X-Kestrova-lat", "47.37"},
          {"X-Kestrova-lng", "8.54"},
          {"X-Kestrova-tags", "a,,b"}}},
        {"coordinates as numbers and wrongly typed values", R"({"hostname": 7, "coordinates": [47.37, 8.54],
                                                                "tags": "a,b", "location": null})",
         nullptr, {{"X-Kestrova-hardware", hardware}, {"X-Kestrova-version", version}}},
        {"one coordinate", R"({"coordinates": ["-33.86"]})", nullptr,
         {{"X-Kestrova-hardware", hardware}, {"X-Kestrova-version", version}, {"X-Kestrova-lat", "-33.86"}}},
        {"only unknown keys", R"({"owner": "ops"})", nullptr,
         {{"X-Kestrova-hardware", hardware}, {"X-Kestrova-version", version}}},
        {"empty metadata", "{}", "2.9.1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the metadata so the version header can pick it up; the name shadows the
        // namespace-level version for this iteration only.
        SnapVersion version(c.snapVersion);
        const KestrovaMetadata metadata(object(c.metadata), {}, Decrypter());
        EXPECT_EQ(headers(metadata), c.expected);
        EXPECT_EQ(metadata.isEmpty(), c.expected.empty());
    }
}

TEST(KestrovaMetadata, JsonFaceCarriesVersionAndHardware)
{
    // With SNAP_VERSION unset, version() must match the device facts exactly.
    SnapVersion version(nullptr);
    const KestrovaMetadata metadata(
        object(R"({"hostname": "h", "hardware": "Commodore 64", "kestrova_version": "0.1", "owner": {"team": "ops"}})"),
        {}, Decrypter());
    // The hardware and kestrova_version given in the input are replaced by the device's own
    // values; other keys, nested objects included, pass through unchanged.
    QJsonObject expected = object(R"({"hostname": "h", "owner": {"team": "ops"}})");
    expected.insert("hardware", devicefacts::hardware());
    expected.insert("kestrova_version", devicefacts::programVersion());
    EXPECT_EQ(metadata.json(), expected);
    EXPECT_EQ(metadata.version(), devicefacts::programVersion());
    EXPECT_NE(metadata.version(), "unknown");
    EXPECT_EQ(metadata.tags(), QStringList());

    // A default-constructed metadata is empty in every view: headers, JSON and secrets.
    const KestrovaMetadata empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.getHeaders().isEmpty());
    EXPECT_TRUE(empty.json().isEmpty());
    EXPECT_TRUE(empty.secrets().isEmpty());
}

TEST(KestrovaMetadata, SecretsAreDecryptedOncePerConstruction)
{
    const DeviceKey key;
    // Three secrets in two apps: one of them is not ciphertext and must fail, while the two
    // encrypted with the test key must decrypt, the non-ASCII one as UTF-8.
    QJsonObject secrets{
        {"weather", QJsonObject{{"api_key", key.encrypt("s3cr3t-ü")}, {"broken", "not base64 ciphertext"}}},
        {"menu", QJsonObject{{"token", key.encrypt("menu-token")}}},
    };
    // Only the "secrets" entry is read; "ignored" is a plain string and is not counted, which is
    // why the warning says 3.
    const QJsonObject cipherData{{"secrets", secrets}, {"ignored", "x"}};

    LogCapture log;
    const KestrovaMetadata metadata(object(R"({"hostname": "h"})"), cipherData, Decrypter(key.keyPath()));
    // One failed secret, warned about once, named but not shown; the others decrypted.
    ASSERT_EQ(log.messages(google::GLOG_WARNING).size(), 1u);
    // A prefix match, since the decrypter's detail after "Can't decrypt data" is not fixed.
    EXPECT_EQ(log.messages(google::GLOG_WARNING)[0].rfind("1 of 3 secrets of the playlist cannot be decrypted and "
                                                           "stay empty, of weather (1); the first: Can't decrypt data",
                                                           0),
              0u)
        << log.messages(google::GLOG_WARNING)[0];
    // Cleared so that the later checks see only what lookups and copying log.
    log.clear();

    const auto weather = metadata.appSecrets("weather");
    EXPECT_EQ(weather.value("api_key"), QString::fromUtf8("s3cr3t-ü"));
    ASSERT_TRUE(weather.contains("broken"));
    // A secret that failed keeps its key with an empty value instead of disappearing.
    EXPECT_EQ(weather.value("broken"), "");
    EXPECT_EQ(metadata.appSecrets("menu").value("token"), "menu-token");
    // Copies share the decrypted values: no decryption, no log.
    const KestrovaMetadata copy = metadata;
    EXPECT_EQ(copy.appSecrets("menu").value("token"), "menu-token");
    EXPECT_TRUE(log.lines().empty());

    // An app without an entry gets an empty map and one INFO line, and no warning.
    EXPECT_TRUE(metadata.appSecrets("clock").isEmpty());
    EXPECT_EQ(log.summary(), std::vector<std::string>{"I:App clock has no secrets."});
}

// However many secrets fail, one WARNING counts them and names a few apps, never a value
// or a ciphertext.
TEST(KestrovaMetadata, FailedSecretsAreCountedInOneWarning)
{
    // 8 apps of 50 secrets each, 400 in all; with a key file that does not exist, every one fails.
    QJsonObject apps;
    for (int app = 0; app < 8; ++app) {
        QJsonObject secrets;
        for (int secret = 0; secret < 50; ++secret)
            secrets.insert(QStringLiteral("key%1").arg(secret), QStringLiteral("Y2lwaGVy%1dGV4dA==").arg(app));
        apps.insert(QStringLiteral("app%1").arg(app), secrets);
    }
    LogCapture log;
    const KestrovaMetadata metadata(object(R"({"hostname": "h"})"), QJsonObject{{"secrets", apps}},
                                    Decrypter(QStringLiteral("/nonexistent/key.pem")));
    // The first five apps are named with their counts and the rest are summed up as "and maybe
    // others", so the line stays short however many apps fail.
    EXPECT_EQ(log.messages(google::GLOG_WARNING),
              std::vector<std::string>{"400 of 400 secrets of the playlist cannot be decrypted and stay empty, of "
                                       "app0 (50), app1 (50), app2 (50), app3 (50), app4 (50) and maybe others; the "
                                       "first: Can't open private key file."});
    // All 8 apps remain present, each with empty values.
    EXPECT_EQ(metadata.secrets().size(), 8);
    EXPECT_EQ(metadata.appSecrets("app7").value("key49"), "");

    // A cancelled decryption gives nothing and says nothing.
    log.clear();
    // Cancelled before the call starts, so decryptSecrets gives a result that tests false and logs
    // nothing.
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(KestrovaMetadata::decryptSecrets(QJsonObject{{"secrets", apps}},
                                                  Decrypter(QStringLiteral("/nonexistent/key.pem")), &cancelled));
    EXPECT_TRUE(log.lines().empty());
}

TEST(KestrovaMetadata, EmptyMetadataReadsNoSecrets)
{
    const QJsonObject cipherData{{"secrets", QJsonObject{{"weather", QJsonObject{{"api_key", "AAAA"}}}}}};
    LogCapture log;
    // Empty metadata skips decryption entirely, so the missing key file causes no warning.
    const KestrovaMetadata metadata(QJsonObject(), cipherData, Decrypter(QStringLiteral("/nonexistent/key.pem")));
    EXPECT_TRUE(metadata.isEmpty());
    EXPECT_TRUE(metadata.getHeaders().isEmpty());
    EXPECT_TRUE(log.lines().empty()) << "nothing may be decrypted";
    EXPECT_TRUE(metadata.appSecrets("weather").isEmpty());
    // The secrets were never read, so the app looks absent and the lookup logs its INFO line.
    EXPECT_EQ(log.summary(), std::vector<std::string>{"I:App weather has no secrets."});
}
