// Settings, secrets and headers of served apps: merging, the ready rule, authorization
// headers (and the values that cannot be headers), the script's settings and metadata.
#include "edgeservertest.h"

#include "edge-apps/kestrovajsgenerator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gmock/gmock.h>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using HeaderTexts = QList<QPair<QString, QString>>;

// Decodes each header's name and value bytes as UTF-8, so the cases below can state their expected
// headers as plain text pairs.
HeaderTexts headerTexts(const HttpHeaders& headers)
{
    HeaderTexts texts;
    for (const auto& header : headers)
        texts.append({QString::fromUtf8(header.first), QString::fromUtf8(header.second)});
    return texts;
}

// Secrets win over settings with the same key ("a" ends as "y"), and a key found only among the
// secrets is added. Only string settings keep their value: the number, boolean, object, array and
// null all merge to the empty string, the same as the empty string setting "e".
TEST(EdgeSettings, SecretsOverSettingsAndValuesAsText)
{
    // A folder that does not exist is enough, because only the merge is called and no file is ever
    // served.
    EdgeServer server(QStringLiteral("/nonexistent"));
    const QJsonObject settings = QJsonDocument::fromJson(
        R"({"a": "x", "n": 1, "b": true, "o": {"k": "v"}, "l": ["v"], "z": null, "s": "text", "e": ""})").object();
    const QMap<QString, QString> merged = server.mergedSecretsAndSettings(settings, {{"a", "y"}, {"only", "secret"}});
    EXPECT_EQ(merged, (QMap<QString, QString>{{"a", "y"}, {"n", ""}, {"b", ""}, {"o", ""}, {"l", ""}, {"z", ""},
                                              {"s", "text"}, {"e", ""}, {"only", "secret"}}));
}

// edgeAppReady's flag for a local app without a token flow.
TEST(EdgeSettings, ReadyRuleOfLocalApps)
{
    EdgeServer server(QStringLiteral("/nonexistent"));
    // The only secret is kestrova_render_notification = "1" for the app named "secret-one". That
    // case is expected not ready although it has no setting, so secrets feed the ready rule just
    // as settings do.
    server.updateMetadata(metadataWithSecrets(QStringLiteral("lobby"), {{"secret-one", {{"kestrova_render_notification", "1"}}}}));
    // From the cases, an app starts not ready only when the merged value is the text "1" and it is
    // served without readySignal. A number 1 or boolean true merges to "" as in the test above, so
    // it counts like an absent setting and the app is ready.
    const struct {
        const char* name;
        QVariant setting; // invalid: absent
        bool readySignal;
        bool expected;
    } cases[] = {
        {"secret-one", {}, false, false}, // the secret "1" counts
        {"no setting", {}, false, true},
        {"setting 1", "1", false, false},
        {"setting 1 with ready signal", "1", true, true},
        {"setting 0", "0", false, true},
        {"setting true", "true", false, true},
        {"number 1", 1, false, true},
        {"boolean true", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh spy per case, so a count of one means this serveApp call emitted edgeAppReady
        // exactly once, carrying the app name and its flag.
        QSignalSpy ready(&server, &EdgeServer::edgeAppReady);
        QVariantMap settings;
        if (c.setting.isValid())
            settings.insert(QStringLiteral("kestrova_render_notification"), c.setting);
        server.serveApp(QString::fromLatin1(c.name), QStringLiteral("index.html"), c.readySignal, {}, settings);
        ASSERT_EQ(ready.count(), 1);
        EXPECT_EQ(ready.first(), (QVariantList{QString::fromLatin1(c.name), c.expected}));
        // The same flag is also kept on the app's entry, and the two must agree.
        EXPECT_EQ(server.apps().value(QString::fromLatin1(c.name)).readyToRender, c.expected);
    }
}

TEST(EdgeSettings, AuthorizationHeadersFromSettings)
{
    EdgeServer server(QStringLiteral("/nonexistent"));
    // Basic needs both the user name and the password keys, though the password may be empty;
    // either one alone yields no header. An empty bearer still yields "Bearer ". A value
    // containing CR, LF or NUL would add header lines of its own, so it is refused with one
    // warning. A refused bearer does not drop a valid Basic header.
    const struct {
        const char* name;
        QMap<QString, QString> merged;
        HeaderTexts expected;
        bool warning;
    } cases[] = {
        {"basic with an empty password", {{"http_basic_auth_username", "user"}, {"http_basic_auth_password", ""}},
         {{"Authorization", "Basic dXNlcjo="}}, false},
        {"basic in UTF-8", {{"http_basic_auth_username", "jürgen"}, {"http_basic_auth_password", "pä:ss"}},
         {{"Authorization", "Basic " + QString::fromLatin1(QByteArray("jürgen:pä:ss").toBase64())}}, false},
        {"user name alone", {{"http_basic_auth_username", "user"}}, {}, false},
        {"password alone", {{"http_basic_auth_password", "pw"}}, {}, false},
        {"bearer", {{"http_bearer_token", "t0k"}}, {{"Authorization", "Bearer t0k"}}, false},
        {"empty bearer", {{"http_bearer_token", ""}}, {{"Authorization", "Bearer "}}, false},
        {"bearer with CR LF", {{"http_bearer_token", "t0k\r\nX-Injected: 1"}}, {}, true},
        {"bearer with LF", {{"http_bearer_token", "t0k\nX-Injected: 1"}}, {}, true},
        {"bearer with NUL", {{"http_bearer_token", QStringLiteral("t0k") + QChar(0) + "x"}}, {}, true},
        {"refused bearer keeps basic",
         {{"http_basic_auth_username", "u"}, {"http_basic_auth_password", "p"}, {"http_bearer_token", "a\rb"}},
         {{"Authorization", "Basic dTpw"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture per case, so the warning count covers only this case's call.
        LogCapture log;
        EXPECT_EQ(headerTexts(server.createHeadersFromSettings(c.merged)), c.expected);
        EXPECT_EQ(log.messages(google::GLOG_WARNING).size(), c.warning ? 1u : 0u);
        // Every logged line is checked, not just the warnings, so the refusal message must not
        // quote the value it refused.
        for (const auto& line : log.summary())
            EXPECT_THAT(line, Not(HasSubstr("t0k"))) << "the refused value stays out of the log";
    }
    // Both present: Basic first, then Bearer.
    const auto both = server.createHeadersFromSettings(
        {{"http_basic_auth_username", "u"}, {"http_basic_auth_password", "p"}, {"http_bearer_token", "b"}});
    // With all three keys there are two headers, in a fixed order: Basic first, Bearer second.
    ASSERT_EQ(both.size(), 2);
    EXPECT_EQ(both[0].second, "Basic dTpw");
    EXPECT_EQ(both[1].second, "Bearer b");
}

TEST(EdgeSettings, HeadersTheWebViewSends)
{
    EdgeServer server(QStringLiteral("/nonexistent"));
    const QVariantMap both{{"http_basic_auth_username", "u"}, {"http_basic_auth_password", "p"}, {"http_bearer_token", "b"}};
    server.serveApp(QStringLiteral("remote"), QStringLiteral("https://example.invalid/"), false, {}, both);
    server.serveApp(QStringLiteral("local"), QStringLiteral("index.html"), false, {}, both);
    server.serveApp(QStringLiteral("injected"), QStringLiteral("https://example.invalid/"), false, {},
                    {{"http_bearer_token", "b\r\nX-Injected: 1"}});

    // Capture starts after the three serves, so the warning for the injected token, logged while
    // serving, is outside it. Looking up apps that are served must log nothing.
    LogCapture log;
    // The map is keyed by header name, so of the two Authorization pairs only the later Bearer one
    // survives.
    EXPECT_EQ(server.getAppHttpHeaders(QStringLiteral("remote")),
              (QVariantMap{{"Authorization", QByteArray("Bearer b")}})) << "the last Authorization pair wins";
    EXPECT_EQ(server.getAppHttpHeaders(QStringLiteral("local")), QVariantMap()) << "local apps send no headers";
    // The app's only header was refused at serve time, so nothing is left to send.
    EXPECT_EQ(server.getAppHttpHeaders(QStringLiteral("injected")), QVariantMap());
    EXPECT_THAT(log.summary(), IsEmpty());
    EXPECT_EQ(server.getAppHttpHeaders(QStringLiteral("unknown")), QVariantMap());
    EXPECT_EQ(log.summary(), std::vector<std::string>{"W:No app with name unknown being served."});
}

// An app kept on screen while other builds serve and stop it again and again, for months:
// its headers stay those of one serve, and a re-serve brings the new settings' headers.
TEST(EdgeSettings, ServedAppsHeadersAreThoseOfTheLatestServe)
{
    EdgeServer server(QStringLiteral("/nonexistent"));
    const QString name = QStringLiteral("remote");
    const QString entry = QStringLiteral("https://example.invalid/");
    const QVariantMap both{{"http_basic_auth_username", "u"}, {"http_basic_auth_password", "p"}, {"http_bearer_token", "b"}};
    server.serveApp(name, entry, false, {}, both);
    const auto once = server.apps().value(name).httpHeaders;
    ASSERT_EQ(once.size(), 2);
    // Each stop undoes one serve, so after every cycle the app is still served once by the first
    // serve.
    for (int cycle = 0; cycle < 10000; ++cycle) {
        server.serveApp(name, entry, false, {}, both);
        server.stopServingApp(name);
    }
    // The loop neither adds entries nor leaves the count raised: one entry, counted once, with the
    // headers it had before.
    EXPECT_EQ(server.apps().size(), 1);
    EXPECT_EQ(server.apps().value(name).serveCount, 1);
    EXPECT_EQ(server.apps().value(name).httpHeaders, once);

    // A serve with other settings while the app is served rebuilds the headers from the new
    // settings.
    server.serveApp(name, entry, false, {}, {{"http_bearer_token", "rotated"}});
    EXPECT_EQ(headerTexts(server.apps().value(name).httpHeaders), (HeaderTexts{{"Authorization", "Bearer rotated"}}));
    // Serving with no settings empties the headers instead of keeping the rotated bearer.
    server.serveApp(name, entry, false, {}, {});
    EXPECT_THAT(server.apps().value(name).httpHeaders, IsEmpty());
}

// Credentials of a remote app over plain http to another host travel unencrypted: one
// WARNING per app for the run. This device itself and https are fine.
TEST(EdgeSettings, CredentialsInClearWarnOncePerApp)
{
    EdgeServer server(QStringLiteral("/nonexistent"));
    const QVariantMap basic{{"http_basic_auth_username", "u"}, {"http_basic_auth_password", "p"}};
    const QVariantMap bearer{{"http_bearer_token", "b"}};
    // An endpoint nothing listens on: the flow fails later, without a token.
    const QVariantMap oauth{{"oauth2_client_id", "c"}, {"oauth2_client_secret", "s"},
                            {"oauth2_endpoint", "https://127.0.0.1:9/token"}};
    // Credentials mean a user name with a password, a bearer token or a client id and secret for
    // the token flow; a user name alone does not count. Host matching is case-insensitive and
    // covers all of 127/8 and ::1. "localhost.example" still warns, so the host must match whole,
    // not by prefix.
    const struct {
        const char* name;
        const char* entry;
        QVariantMap settings;
        bool warning;
    } cases[] = {
        {"basic over http", "http://signage.example/board", basic, true},
        {"bearer over http with a port", "http://signage.example:8080/", bearer, true},
        {"token flow over http", "http://10.0.0.5/", oauth, true},
        {"user name alone", "http://signage.example/", {{"http_basic_auth_username", "u"}}, false},
        {"no credentials", "http://signage.example/", {{"title", "x"}}, false},
        {"https", "https://signage.example/", basic, false},
        {"localhost", "http://localhost:8000/", basic, false},
        {"LOCALHOST", "http://LOCALHOST/", bearer, false},
        {"127.0.0.1", "http://127.0.0.1:8000/", basic, false},
        {"elsewhere in 127/8", "http://127.4.5.6/", bearer, false},
        {"::1", "http://[::1]:8000/", basic, false},
        {"a name that starts like localhost", "http://localhost.example/", bearer, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is also the app name, so each case is a new app, and an earlier case's
        // once-only warning cannot hide this one.
        const QString name = QString::fromLatin1(c.name);
        LogCapture log;
        // Three serve and stop rounds, yet at most one warning: the warning is kept once per app,
        // not once per serve.
        for (int serve = 0; serve < 3; ++serve) {
            server.serveApp(name, QString::fromLatin1(c.entry), false, {}, c.settings);
            server.stopServingApp(name);
        }
        const auto warnings = log.messages(google::GLOG_WARNING);
        ASSERT_EQ(warnings.size(), c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_THAT(warnings.front(), HasSubstr("Edge app " + name.toStdString() + " sends its credentials unencrypted"));
            // The warning names only the URL's host; for "signage.example:8080" the port is not
            // part of what is checked.
            EXPECT_THAT(warnings.front(), HasSubstr(QUrl(QString::fromLatin1(c.entry)).host().toStdString()));
        }
        // The credentials' header value itself must never reach the log.
        for (const auto& line : log.summary())
            EXPECT_THAT(line, Not(HasSubstr("Basic dTpw")));
    }
}

// The script's settings: the app's settings under its secrets; metadata and secrets as
// they are when the script is asked for; headers stay as built at the serve.
TEST_F(EdgeServerTest, ScriptSettingsAndMetadataUpdates)
{
    server->updateMetadata(metadataWithSecrets(QStringLiteral("lobby"), {{"clock", {{"a", "secret-a"}, {"c", "secret-c"}}}}));
    // With secrets a and c, the script should hold a's secret over the setting "1", b's setting, c
    // from the secrets alone, and "" for the number n.
    const QString id = serveLocal(QStringLiteral("clock"), demoTree(), {{"b", "2"}, {"a", "1"}, {"n", 5}});
    server->serveApp(QStringLiteral("remote"), QStringLiteral("https://example.invalid/"), false, {},
                     {{"http_bearer_token", "before"}});
    const QString scriptUrl = url("/edge/" + id + "/kestrova.js?version=1");

    // The expected body comes from the same generator with the given arguments, so the test checks
    // which settings and metadata reach the script, not the script's wording.
    const auto script = [&](const KestrovaMetadata& metadata, const QMap<QString, QString>& settings) {
        return KestrovaJSGenerator().jsString(id, metadata.json(), settings, 3030, server->port()).toUtf8();
    };
    const KestrovaMetadata first = metadataWithSecrets(QStringLiteral("lobby"), {});
    EXPECT_EQ(edgetesting::get(scriptUrl).body,
              script(first, {{"a", "secret-a"}, {"b", "2"}, {"c", "secret-c"}, {"n", ""}}));

    // The new metadata keeps only "c" as a secret for the clock, so "a" falls back to the app's
    // own setting "1".
    const KestrovaMetadata second = metadataWithSecrets(QStringLiteral("hall"), {{"clock", {{"c", "rotated"}}}});
    server->updateMetadata(second);
    // The script is built when it is requested, so the updated metadata and secrets show up
    // without a new serve.
    EXPECT_EQ(edgetesting::get(scriptUrl).body, script(second, {{"a", "1"}, {"b", "2"}, {"c", "rotated"}, {"n", ""}}));
    // Headers are built at serve time, so a metadata update leaves the remote app's bearer token
    // unchanged.
    EXPECT_EQ(server->getAppHttpHeaders(QStringLiteral("remote")),
              (QVariantMap{{"Authorization", QByteArray("Bearer before")}}));
}

} // namespace
