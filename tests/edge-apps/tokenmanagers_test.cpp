// The token managers against loopback HTTPS endpoints that a test CA vouches for, and
// what the edge server does with their results.
#include "edgeservertest.h"

#include "edge-apps/genericoauth2manager.h"
#include "edge-apps/kestrovajsgenerator.h"
#include "edge-apps/powerbiauthmanager.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkProxyFactory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest/QTest>

#include <unistd.h>

#include <gmock/gmock.h>

using edgetesting::decodeForm;
using edgetesting::FakeEndpoint;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Form = QList<QPair<QString, QString>>;

namespace {

// This is the upper bound in milliseconds on any one wait. Each wait returns as soon as its
// condition holds, so the bound only matters when a flow hangs.
constexpr int kFlowWait = 60000;

// Waits until one of the two signals has come.
bool waitForEither(QSignalSpy& a, QSignalSpy& b)
{
    // qWaitFor keeps processing events while it polls, which lets the managers' network replies
    // arrive on this thread. It returns false if neither spy has counted a signal within
    // kFlowWait.
    return QTest::qWaitFor([&] { return a.count() + b.count() > 0; }, kFlowWait);
}

// The helpers build settings that lead to the fixture's loopback HTTPS endpoint. They also give
// the request paths those settings produce and the answers a successful flow needs.
class TokenManagersTest : public EdgeServerTest {
protected:
    // These are the three keys the OAuth2 manager requires. The endpoint URL appends the given
    // path, so each case can point at an answer of its own.
    QMap<QString, QString> oauthSettings(const QString& path = QStringLiteral("/token")) const
    {
        return {{"oauth2_client_id", "client"}, {"oauth2_client_secret", "s3cret"},
                {"oauth2_endpoint", endpoint.url(path)}};
    }
    // The values hold '/', '?', ' ', '+' and '=', which must be percent-encoded in paths or
    // survive form encoding. azure_ad_resource is the endpoint's /login, so the Azure AD request
    // reaches the fake endpoint.
    QMap<QString, QString> powerBiSettings(const QString& type = QStringLiteral("report")) const
    {
        return {{"azure_ad_client_id", "azure-client"},
                {"azure_ad_client_secret", "azure+secret /="},
                {"azure_ad_scope", "https://analysis.windows.net/powerbi/api"},
                {"azure_ad_tenant_id", "tenant/1?x"},
                {"azure_ad_resource", endpoint.url(QStringLiteral("/login"))},
                {"power_bi_resource_type", type},
                {"power_bi_resource_id", "R 1"},
                {"power_bi_group_id", "G/1"}};
    }
    // The paths the settings above lead to, as sent.
    static QByteArray azurePath() { return "/login/tenant%2F1%3Fx/oauth2/token"; }
    // For "report" this gives ".../groups/G%2F1/reports/R%201/GenerateToken". The type is
    // pluralised with an "s", and the group and resource ids have '/' sent as %2F and the space as
    // %20.
    static QByteArray generateTokenPath(const QByteArray& type = "report")
    {
        return "/powerbi/v1.0/myorg/groups/G%2F1/" + type + "s/R%201/GenerateToken";
    }
    // This sets both answers a Power BI flow needs to succeed: the Azure AD access token first,
    // then the embed token for the given resource type.
    void answerPowerBi(const QByteArray& type = "report")
    {
        endpoint.setAnswer(azurePath(), {200, R"({"access_token": "azure-token", "expires_in": 3599})"});
        endpoint.setAnswer(generateTokenPath(type), {200, R"({"token": "embed-token", "tokenId": "x"})"});
    }
    // This keeps the fixture's services but with a 1.5 s time-out, so cases aimed at a server that
    // never answers fail quickly instead of nearing kFlowWait.
    TokenServices shortTimeout() const
    {
        TokenServices shorter = services();
        shorter.timeout = std::chrono::milliseconds(1500);
        return shorter;
    }
};

TEST_F(TokenManagersTest, OAuthFormBodyFieldsEncodingAndHeaders)
{
    GenericOauth2Manager manager(nullptr, services());
    endpoint.setAnswer("/token", {200, R"({"access_token": "tok"})"});
    const QString awkward = QStringLiteral("a+b c&d=e%f/ü");
    // The expected field is an ordered list, and decodeForm keeps the body's order, so the order
    // of the fields is checked, not only their presence. An empty scope is still sent, as
    // "scope=".
    const struct {
        const char* name;
        QMap<QString, QString> extra;
        Form expected;
    } cases[] = {
        {"required only", {},
         {{"client_id", "client"}, {"client_secret", "s3cret"}, {"grant_type", "client_credentials"}}},
        {"scope and audience, in that order", {{"oauth2_audience", "aud"}, {"oauth2_scope", "read write"}},
         {{"client_id", "client"}, {"client_secret", "s3cret"}, {"grant_type", "client_credentials"},
          {"scope", "read write"}, {"audience", "aud"}}},
        {"values a form decoder reads back", {{"oauth2_client_secret", awkward}, {"oauth2_scope", ""}},
         {{"client_id", "client"}, {"client_secret", awkward}, {"grant_type", "client_credentials"}, {"scope", ""}}},
    };
    // The spies live across all cases. Each case waits for the success count to rise past its own
    // starting value.
    QSignalSpy success(&manager, &BaseOAuth2Manager::oauthSuccess);
    QSignalSpy failure(&manager, &BaseOAuth2Manager::oauthFailed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<QString, QString> settings = oauthSettings();
        for (auto it = c.extra.constBegin(); it != c.extra.constEnd(); ++it)
            settings.insert(it.key(), it.value());
        ASSERT_TRUE(manager.isConfigValid(settings));
        const int before = success.count();
        manager.startOAuthFlow(QStringLiteral("app"), settings);
        ASSERT_TRUE(QTest::qWaitFor([&] { return success.count() > before; }, kFlowWait));
        // Each flow sends one request to /token, so the last recorded request belongs to this
        // case.
        const auto& request = endpoint.requests().last();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/token");
        EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(decodeForm(request.body), c.expected);
        // A literal '+' must go out as %2B and a space as %20. A form decoder would otherwise read
        // the '+' back as a space and change the secret.
        EXPECT_FALSE(request.body.contains('+')) << "a '+' would read as a space";
        EXPECT_FALSE(request.body.contains(' '));
    }
    // After the loop, the last body comes from the awkward case. Each reserved character is
    // percent-encoded, and "ü" is sent as its UTF-8 bytes.
    EXPECT_THAT(endpoint.requests().last().body.toStdString(), HasSubstr("client_secret=a%2Bb%20c%26d%3De%25f%2F%C3%BC"));
    EXPECT_EQ(failure.count(), 0);
}

// What an answer means; each flow ends with exactly one of the two signals.
TEST_F(TokenManagersTest, OAuthAnswers)
{
    GenericOauth2Manager manager(nullptr, services());
    // A null token means the flow must fail. Only a non-empty string access_token in a successful
    // answer yields oauthSuccess. A number, null, empty string, CR/LF, non-JSON, a top-level array
    // or an error status fail even when a token is present.
    const struct {
        const char* name;
        int status;
        QByteArray body;
        const char* token; // null: failure
    } cases[] = {
        {"token", 200, R"({"access_token": "tok-1", "token_type": "Bearer", "expires_in": 3600})", "tok-1"},
        {"no access_token", 200, R"({"token": "tok"})", nullptr},
        {"number", 200, R"({"access_token": 42})", nullptr},
        {"null", 200, R"({"access_token": null})", nullptr},
        {"empty", 200, R"({"access_token": ""})", nullptr},
        {"line break in the token", 200, R"({"access_token": "tok\r\nX-Injected: 1"})", nullptr},
        {"not JSON", 200, "access_token=tok", nullptr},
        {"JSON array", 200, R"([{"access_token": "tok"}])", nullptr},
        {"HTTP error with a token", 401, R"({"access_token": "tok"})", nullptr},
        {"server error", 500, "", nullptr},
    };
    QSignalSpy success(&manager, &BaseOAuth2Manager::oauthSuccess);
    QSignalSpy failure(&manager, &BaseOAuth2Manager::oauthFailed);
    int flows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own path and app name, so the answer and the signal's app argument
        // can only belong to this flow.
        const QString path = QStringLiteral("/answer%1").arg(flows);
        const QString app = QStringLiteral("app-%1").arg(flows);
        endpoint.setAnswer(path.toUtf8(), {c.status, c.body});
        // A capture is created anew for each case, so the ERROR lines counted below come from this
        // flow.
        LogCapture log;
        const int successes = success.count();
        const int failures = failure.count();
        manager.startOAuthFlow(app, oauthSettings(path));
        ++flows;
        // The spies are never cleared: a late second signal of an earlier flow would show.
        ASSERT_TRUE(QTest::qWaitFor([&] { return success.count() + failure.count() >= flows; }, kFlowWait));
        if (c.token) {
            ASSERT_EQ(success.count(), successes + 1);
            EXPECT_EQ(success.last(), (QVariantList{app, QString::fromLatin1(c.token)}));
            EXPECT_THAT(log.messages(google::GLOG_ERROR), testing::IsEmpty());
        } else {
            ASSERT_EQ(failure.count(), failures + 1);
            EXPECT_EQ(failure.last(), QVariantList{app});
            const auto errors = log.messages(google::GLOG_ERROR);
            // A failed flow logs exactly one ERROR line with a fixed prefix. The endpoint URL,
            // which may carry credentials or internal addresses, stays out of it.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_THAT(errors[0], testing::StartsWith("OAuth request failed: "));
            EXPECT_THAT(errors[0], Not(HasSubstr(endpoint.url().toStdString()))) << "the endpoint stays out of the log";
        }
    }
    // Over all ten cases, each flow ended with exactly one of the two signals.
    EXPECT_EQ(success.count() + failure.count(), flows);
}

TEST_F(TokenManagersTest, OAuthFailuresOfTheExchange)
{
    // This second endpoint presents a certificate that the services' trust settings do not accept;
    // "/token" would succeed there if a request ever got through.
    FakeEndpoint untrusted(certificates().untrustedCertificate(), certificates().untrustedKey());
    untrusted.setAnswer("/token", {200, R"({"access_token": "tok"})"});
    // The third member marks this answer as withheld. The case using "/silent" expects the
    // time-out reason.
    endpoint.setAnswer("/silent", {200, {}, true});
    // A short time-out makes the silent case fail after 1.5 s.
    GenericOauth2Manager manager(nullptr, shortTimeout());
    // Empty values still pass isConfigValid, as the loop checks. The flow itself must then fail.
    QMap<QString, QString> empty{{"oauth2_client_id", ""}, {"oauth2_client_secret", ""}, {"oauth2_endpoint", ""}};
    QMap<QString, QString> untrustedSettings = oauthSettings();
    untrustedSettings.insert(QStringLiteral("oauth2_endpoint"), untrusted.url(QStringLiteral("/token")));
    const struct {
        const char* name;
        QMap<QString, QString> settings;
        const char* reason;
    } cases[] = {
        {"certificate of an unknown CA", untrustedSettings, ""},
        {"endpoint that never answers", oauthSettings(QStringLiteral("/silent")), "no answer within the time-out"},
        {"empty settings", empty, ""},
        {"closed port", {{"oauth2_client_id", "c"}, {"oauth2_client_secret", "s"}, {"oauth2_endpoint", "https://127.0.0.1:1/t"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(manager.isConfigValid(c.settings));
        // The spies are created per case, so each count of 1 is this flow's only signal.
        QSignalSpy success(&manager, &BaseOAuth2Manager::oauthSuccess);
        QSignalSpy failure(&manager, &BaseOAuth2Manager::oauthFailed);
        LogCapture log;
        manager.startOAuthFlow(QStringLiteral("app"), c.settings);
        ASSERT_TRUE(waitForEither(success, failure));
        EXPECT_EQ(success.count(), 0);
        EXPECT_EQ(failure.count(), 1);
        EXPECT_THAT(log.summary(), Contains(HasSubstr(std::string("E:OAuth request failed: ") + c.reason)));
    }
    // The TLS handshake with the untrusted server fails before any HTTP request is made, so it
    // recorded none.
    EXPECT_TRUE(untrusted.requests().isEmpty()) << "nothing is sent to a server Qt does not trust";
    // A missing key makes the config invalid, unlike the empty values accepted above: presence
    // decides validity, not content.
    EXPECT_FALSE(manager.isConfigValid({{"oauth2_client_id", ""}, {"oauth2_endpoint", ""}}));
}

// A loopback listener that counts the connections made to it and closes each at once.
class ConnectionCounter : public QTcpServer {
public:
    // The port is chosen by the system on the loopback interface. The test reads it back with
    // serverPort().
    ConnectionCounter() { listen(QHostAddress::LocalHost); }
    int connections = 0;

protected:
    // The descriptor is closed without being wrapped in a socket. The client sees the connection
    // drop, and each attempt, proxied or not, adds one to the count.
    void incomingConnection(qintptr descriptor) override
    {
        ++connections;
        ::close(int(descriptor));
    }
};

// Every request for a host other than this machine goes to the counter as its HTTP proxy:
// a request that is started shows there, and none leaves the machine.
class ProxiedThroughCounter : public QNetworkProxyFactory {
public:
    explicit ProxiedThroughCounter(quint16 port)
        : m_port(port)
    {
    }
    // Loopback hosts, by the name "localhost" or by a loopback address, go direct so the fake
    // endpoints stay reachable. Every other host goes through the counter as an HTTP proxy.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const QString host = query.peerHostName();
        if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback())
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_port)};
    }

private:
    // This is the counter's listening port, the one every non-loopback request is sent to.
    quint16 m_port;
};

// Credentials go only over https, or over plain http to this machine: any other address
// fails the flow at once with an ERROR naming where it came from, and no request starts.
TEST_F(TokenManagersTest, CredentialsNeverTravelInClear)
{
    ConnectionCounter counter;
    ASSERT_TRUE(counter.isListening());
    // Qt owns the factory; the guard takes it out (and deletes it) again.
    struct Guard {
        // The destructor runs on every exit from the test, including an ASSERT's early return, so
        // later tests get the default proxy setup back.
        ~Guard() { QNetworkProxyFactory::setApplicationProxyFactory(nullptr); }
    } guard;
    // The factory is installed only after the guard exists, so it is removed on every path out of
    // the test.
    QNetworkProxyFactory::setApplicationProxyFactory(new ProxiedThroughCounter(counter.serverPort()));
    // This endpoint has no certificate: plain.url() is the http base used by the cases that allow
    // clear text to this machine.
    FakeEndpoint plain;
    plain.setAnswer("/token", {200, R"({"access_token": "tok"})"});
    // These are the same paths the Power BI flow requests at the HTTPS endpoint, so a Power BI
    // flow aimed at the plain endpoint can complete.
    plain.setAnswer("/login/tenant%2F1%3Fx/oauth2/token", {200, R"({"access_token": "azure-token"})"});
    plain.setAnswer("/powerbi/v1.0/myorg/groups/G%2F1/reports/R%201/GenerateToken", {200, R"({"token": "embed"})"});
    answerPowerBi();
    const QString counterPort = QString::number(counter.serverPort());
    const QString plainBase = plain.url();
    // withApi and withWeb copy the services with one Power BI address changed. They check
    // addresses that come from the services rather than from app settings.
    const auto withApi = [this](const QString& api) {
        TokenServices changed = services();
        changed.powerBiApi = api;
        return changed;
    };
    const auto withWeb = [this](const QString& web) {
        TokenServices changed = services();
        changed.powerBiWeb = web;
        return changed;
    };
    // refusedSource is the text the single ERROR line must contain, naming which setting or
    // service address was refused. For the Power BI cases, an empty address keeps the fixture's
    // azure_ad_resource.
    const struct {
        const char* name;
        bool powerBi;   // else OAuth2
        QString address; // oauth2_endpoint, or azure_ad_resource ("" keeps the fixture's)
        TokenServices services;
        const char* refusedSource; // null: allowed
    } cases[] = {
        {"http to a remote host", false, "http://192.0.2.1/token", services(), "oauth2_endpoint"},
        {"http to a remote name", false, "http://token.example.invalid/token", services(), "oauth2_endpoint"},
        {"http to a name that starts like loopback", false, "http://127.0.0.1.example.invalid/token", services(),
         "oauth2_endpoint"},
        {"HTTP in capitals", false, "HTTP://192.0.2.1/token", services(), "oauth2_endpoint"},
        {"ftp to this machine", false, "ftp://127.0.0.1:" + counterPort + "/token", services(), "oauth2_endpoint"},
        {"no scheme", false, "127.0.0.1:" + counterPort + "/token", services(), "oauth2_endpoint"},
        {"empty", false, "", services(), "oauth2_endpoint"},
        // Sent, through the counter, which leaves it unanswered.
        {"https to a remote host", false, "https://192.0.2.1/token", shortTimeout(), nullptr},
        {"https to 127.0.0.1", false, endpoint.url(QStringLiteral("/token")), services(), nullptr},
        {"http to 127.0.0.1", false, plainBase + "/token", services(), nullptr},
        {"http to localhost", false, "http://localhost:" + QString::number(plain.serverPort()) + "/token", services(),
         nullptr},
        {"azure_ad_resource over http to a remote host", true, "http://192.0.2.1/login", services(), "azure_ad_resource"},
        {"azure_ad_resource over ftp", true, "ftp://127.0.0.1:" + counterPort + "/login", services(),
         "azure_ad_resource"},
        {"Power BI REST address over http to a remote host", true, "", withApi("http://192.0.2.1/powerbi"),
         "the Power BI REST address"},
        {"Power BI web address over http to a remote host", true, "", withWeb("http://192.0.2.1"),
         "the Power BI web address"},
        {"Power BI over http to 127.0.0.1", true, plainBase + "/login", withApi(plainBase + "/powerbi"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both managers are built for every case with the case's services, but only the one the
        // case names is started.
        GenericOauth2Manager oauth(nullptr, c.services);
        PowerBiAuthManager powerBi(nullptr, c.services);
        // The managers' signals differ in name and number of arguments, so the spies take SIGNAL
        // strings. The cast gives both branches of the conditional one type.
        QSignalSpy success(c.powerBi ? static_cast<QObject*>(&powerBi) : &oauth,
                           c.powerBi ? SIGNAL(success(QString, QString, QString)) : SIGNAL(oauthSuccess(QString, QString)));
        QSignalSpy failure(c.powerBi ? static_cast<QObject*>(&powerBi) : &oauth,
                           c.powerBi ? SIGNAL(failed(QString)) : SIGNAL(oauthFailed(QString)));
        // This is every place a started request could show: a proxy connection at the counter or a
        // request at either endpoint. Any started request raises the sum.
        const auto reached = [&] { return counter.connections + endpoint.requests().size() + plain.requests().size(); };
        const int before = reached();
        LogCapture log;
        if (c.powerBi) {
            QMap<QString, QString> settings = powerBiSettings();
            if (!c.address.isEmpty())
                settings.insert(QStringLiteral("azure_ad_resource"), c.address);
            powerBi.startAuthFlow(QStringLiteral("lobby-board"), settings);
        } else {
            QMap<QString, QString> settings = oauthSettings();
            settings.insert(QStringLiteral("oauth2_endpoint"), c.address);
            oauth.startOAuthFlow(QStringLiteral("lobby-board"), settings);
        }
        if (c.refusedSource) {
            // This is checked before any wait, so the refusal must happen inside the start call
            // itself, not after a network round trip.
            EXPECT_EQ(failure.count(), 1) << "failed at once";
            ASSERT_TRUE(waitForEither(success, failure));
            QTest::qWait(300); // time for a request that was started after all
            EXPECT_EQ(reached(), before) << "a request was started";
            EXPECT_EQ(success.count(), 0);
            EXPECT_EQ(failure.count(), 1);
            const auto errors = log.messages(google::GLOG_ERROR);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_THAT(errors[0], HasSubstr(c.refusedSource));
            EXPECT_THAT(errors[0], HasSubstr("lobby-board"));
            // The empty-address case is skipped here because every log line contains the empty
            // string.
            if (!c.address.isEmpty()) {
                EXPECT_THAT(errors[0], Not(HasSubstr(c.address.toStdString()))) << "the address stays out of the log";
            }
        } else {
            ASSERT_TRUE(waitForEither(success, failure));
            // "https to a remote host" counts here through its connection to the counter. The
            // counter closes that connection and leaves the flow to fail.
            EXPECT_GT(reached(), before) << "the request was sent";
        }
    }
}

TEST_F(TokenManagersTest, PowerBiRequestsAndEmbedUrls)
{
    PowerBiAuthManager manager(nullptr, services());
    const struct {
        const char* type;
        const char* embedUrl;
    } cases[] = {
        {"report", "https://app.powerbi.com/reportEmbed?reportId=R%201&groupId=G%2F1"},
        {"dashboard", "https://app.powerbi.com/dashboardEmbed?dashboardId=R%201&groupId=G%2F1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        answerPowerBi(c.type);
        QSignalSpy success(&manager, &PowerBiAuthManager::success);
        QSignalSpy failure(&manager, &PowerBiAuthManager::failed);
        const int before = endpoint.requests().size();
        LogCapture log;
        manager.startAuthFlow(QStringLiteral("bi"), powerBiSettings(QString::fromLatin1(c.type)));
        ASSERT_TRUE(waitForEither(success, failure));
        ASSERT_EQ(success.count(), 1);
        // A success carries the app id, the embed token from GenerateToken and the embed URL.
        EXPECT_EQ(success.first(), (QVariantList{"bi", "embed-token", c.embedUrl}));
        // The summary holds exactly these two INFO lines, so a successful flow logs nothing else
        // at any level.
        EXPECT_EQ(log.summary(), (std::vector<std::string>{"I:Starting PowerBi Auth Flow", "I:Power BI token received"}));

        // The flow makes two requests in order: Azure AD first, then GenerateToken, which needs
        // the token from the first.
        ASSERT_EQ(endpoint.requests().size(), before + 2);
        const auto& azure = endpoint.requests()[before];
        EXPECT_EQ(azure.method, "POST");
        EXPECT_EQ(azure.target, azurePath());
        EXPECT_EQ(azure.headers.value("content-type"), "application/x-www-form-urlencoded");
        // The form fields are client_id, client_secret, resource and grant_type, in that order.
        // The resource field carries azure_ad_scope, not azure_ad_resource. The secret's '+', ' ',
        // '/' and '=' come back intact.
        EXPECT_EQ(decodeForm(azure.body), (Form{{"client_id", "azure-client"},
                                                {"client_secret", "azure+secret /="},
                                                {"resource", "https://analysis.windows.net/powerbi/api"},
                                                {"grant_type", "client_credentials"}}));
        const auto& generate = endpoint.requests()[before + 1];
        EXPECT_EQ(generate.method, "POST");
        EXPECT_EQ(generate.target, generateTokenPath(c.type));
        // The Azure AD access token is passed on as a Bearer token.
        EXPECT_EQ(generate.headers.value("authorization"), "Bearer azure-token");
        EXPECT_EQ(generate.headers.value("content-type"), "application/json");
        // The body requests view access only, in the same indented JSON layout the script's
        // objects use.
        EXPECT_EQ(generate.body, "{\n    \"accessLevel\": \"View\"\n}\n");
    }
}

TEST_F(TokenManagersTest, PowerBiFailures)
{
    PowerBiAuthManager manager(nullptr, services());
    // This manager has the short time-out and is used only for the case whose Azure AD endpoint
    // never answers.
    PowerBiAuthManager impatient(nullptr, shortTimeout());
    // Without azure_ad_resource the config still counts as valid (see PowerBiRequiredSettings),
    // but the flow fails at the Azure AD step.
    QMap<QString, QString> noResource = powerBiSettings();
    noResource.remove(QStringLiteral("azure_ad_resource"));
    QMap<QString, QString> silent = powerBiSettings();
    silent.insert(QStringLiteral("azure_ad_resource"), endpoint.url(QStringLiteral("/silent")));
    // The Azure AD path is azure_ad_resource's path plus the encoded tenant and "/oauth2/token". A
    // resource of ".../silent" therefore leads to "/silent/tenant%2F1%3Fx/oauth2/token".
    endpoint.setAnswer("/silent/tenant%2F1%3Fx/oauth2/token", {200, {}, true});
    const struct {
        const char* name;
        QByteArray azureAnswer;
        int generateStatus;
        QByteArray generateAnswer;
        QMap<QString, QString> settings;
        bool received;            // "Power BI token received" logged: the exchange succeeded
        std::vector<std::string> error; // parts of the one ERROR line
    } cases[] = {
        {"403 from GenerateToken", R"({"access_token": "azure-token"})", 403, R"({"error": {"code": "Forbidden"}})",
         powerBiSettings(), false,
         {"Failed to get PowerBI embed token: ", " HTTP Code: 403 Response Body: {\"error\": {\"code\": \"Forbidden\"}}"}},
        {"no token member", R"({"access_token": "azure-token"})", 200, R"({"tokenId": "x"})", powerBiSettings(), true,
         {"Failed to get PowerBI embed token: ", " HTTP Code: 200 Response Body: {\"tokenId\": \"x\"}"}},
        {"token not a string", R"({"access_token": "azure-token"})", 200, R"({"token": 7})", powerBiSettings(), true,
         {"Failed to get PowerBI embed token: "}},
        {"a line break in the answer is escaped", R"({"access_token": "azure-token"})", 500, "oops\nE1212 forged",
         powerBiSettings(), false, {" HTTP Code: 500 Response Body: oops\\x0aE1212 forged"}},
        {"no Azure AD token", R"({"error": "invalid_client"})", 200, {}, powerBiSettings(), false,
         {"Power Bi auth failed when obtaining AzureAd token: "}},
        {"Azure AD token not a string", R"({"access_token": 1})", 200, {}, powerBiSettings(), false,
         {"Power Bi auth failed when obtaining AzureAd token: "}},
        {"no azure_ad_resource", {}, 200, {}, noResource, false,
         {"Power Bi auth failed when obtaining AzureAd token: "}},
        {"Azure AD never answers", {}, 200, {}, silent, false,
         {"Power Bi auth failed when obtaining AzureAd token: no answer within the time-out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answers at the same two paths are replaced for each case. Cases that fail at Azure
        // AD never reach GenerateToken, so its answer does not matter there.
        endpoint.setAnswer(azurePath(), {200, c.azureAnswer});
        endpoint.setAnswer(generateTokenPath(), {c.generateStatus, c.generateAnswer});
        EXPECT_TRUE(manager.isConfigValid(c.settings));
        LogCapture log;
        // Maps are compared by content, so only the silent case runs on the manager with the short
        // time-out.
        PowerBiAuthManager& used = c.settings == silent ? impatient : manager;
        QSignalSpy success(&used, &PowerBiAuthManager::success);
        QSignalSpy failure(&used, &PowerBiAuthManager::failed);
        used.startAuthFlow(QStringLiteral("bi"), c.settings);
        ASSERT_TRUE(waitForEither(success, failure));
        EXPECT_EQ(success.count(), 0);
        ASSERT_EQ(failure.count(), 1);
        EXPECT_EQ(failure.first(), QVariantList{"bi"});
        std::vector<std::string> infos{"Starting PowerBi Auth Flow"};
        if (c.received)
            infos.push_back("Power BI token received");
        // The INFO lines must match exactly, so a failing flow logs nothing else at INFO.
        EXPECT_EQ(log.messages(google::GLOG_INFO), infos);
        const auto errors = log.messages(google::GLOG_ERROR);
        ASSERT_EQ(errors.size(), 1u);
        // Each case names the parts its one ERROR line must contain. A line break in an answer
        // shows as "\x0a", so the answer cannot start a log line of its own.
        for (const auto& part : c.error)
            EXPECT_THAT(errors[0], HasSubstr(part));
    }
}

TEST_F(TokenManagersTest, PowerBiRequiredSettings)
{
    // Of the eight settings, seven are required. Dropping any one of them makes the config
    // invalid, while dropping azure_ad_resource does not.
    PowerBiAuthManager manager;
    const QMap<QString, QString> all = powerBiSettings();
    EXPECT_TRUE(manager.isConfigValid(all));
    for (const QString& name : all.keys()) {
        QMap<QString, QString> without = all;
        without.remove(name);
        EXPECT_EQ(manager.isConfigValid(without), name == QLatin1String("azure_ad_resource")) << name.toStdString();
    }
}

} // namespace

namespace {

// serveApp takes a QVariantMap, so each string setting is wrapped in a QVariant under the same
// key.
QVariantMap variantMap(const QMap<QString, QString>& map)
{
    QVariantMap result;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

// A remote app is ready once its token is in its headers; a refused token fails it.
TEST_F(TokenManagersTest, ServerHandsOverOAuthTokens)
{
    endpoint.setAnswer("/token", {200, R"({"access_token": "fetched"})"});
    endpoint.setAnswer("/refused", {401, R"({"error": "invalid_client"})"});
    QSignalSpy ready(server.get(), &EdgeServer::edgeAppReady);
    QSignalSpy failed(server.get(), &EdgeServer::edgeAppFailed);

    QVariantMap settings = variantMap(oauthSettings());
    // A static bearer token is given too, to show which of two Authorization values the server
    // hands out.
    settings.insert(QStringLiteral("http_bearer_token"), QStringLiteral("static"));
    server->serveApp(QStringLiteral("remote"), QStringLiteral("https://example.invalid/"), false, {}, settings);
    // Ready is not emitted during serveApp. It waits for the OAuth flow's token.
    EXPECT_EQ(ready.count(), 0) << "not before the token is there";
    ASSERT_TRUE(ready.wait(kFlowWait));
    // This app's entry reads true. The local Power BI app below, which sets
    // kestrova_render_notification, reads false instead.
    EXPECT_EQ(ready.first(), (QVariantList{"remote", true}));
    EXPECT_EQ(server->getAppHttpHeaders(QStringLiteral("remote")),
              (QVariantMap{{"Authorization", QByteArray("Bearer fetched")}})) << "the fetched token wins";

    server->serveApp(QStringLiteral("refused"), QStringLiteral("https://example.invalid/"), false, {},
                     variantMap(oauthSettings(QStringLiteral("/refused"))));
    // A 401 from the token endpoint ends the serve with edgeAppFailed and no Authorization header.
    ASSERT_TRUE(failed.wait(kFlowWait));
    EXPECT_EQ(failed.first(), QVariantList{"refused"});
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(server->getAppHttpHeaders(QStringLiteral("refused")), QVariantMap());
}

// The managers are connected once: three serves in a row give three results, not one
// per connection made so far. The app's headers stay those of one serve and one token.
TEST_F(TokenManagersTest, EachResultIsHandedOverOnce)
{
    endpoint.setAnswer("/token", {200, R"({"access_token": "fetched"})"});
    answerPowerBi();
    QSignalSpy ready(server.get(), &EdgeServer::edgeAppReady);
    QVariantMap remoteSettings = variantMap(oauthSettings());
    remoteSettings.insert(QStringLiteral("http_bearer_token"), QStringLiteral("static"));
    // Both apps are served three times without waiting in between, so six flows run side by side.
    for (int i = 0; i < 3; ++i) {
        server->serveApp(QStringLiteral("remote"), QStringLiteral("https://example.invalid/"), false, {}, remoteSettings);
        server->serveApp(QStringLiteral("bi"), QStringLiteral("index.html"), false, {}, variantMap(powerBiSettings()));
    }
    // The wait ends once six ready signals have come. Exactly six, three of them for "remote",
    // means each result was handed over once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() >= 6; }, kFlowWait));
    int remote = 0;
    for (const auto& arguments : ready)
        remote += arguments.first() == QLatin1String("remote");
    EXPECT_EQ(remote, 3);
    EXPECT_EQ(ready.count(), 6);
    EXPECT_EQ(server->apps().value(QStringLiteral("remote")).httpHeaders,
              (HttpHeaders{{"Authorization", "Bearer static"}, {"Authorization", "Bearer fetched"}}));

    // A re-serve rebuilds the headers and its flow brings the token again, last.
    endpoint.setAnswer("/token", {200, R"({"access_token": "renewed"})"});
    // Clearing the spy lets ready.wait() below count only the re-serve's signal.
    ready.clear();
    server->serveApp(QStringLiteral("remote"), QStringLiteral("https://example.invalid/"), false, {}, remoteSettings);
    // Right after serveApp, before the new flow ends, the headers hold only the static token
    // again.
    EXPECT_EQ(server->apps().value(QStringLiteral("remote")).httpHeaders, (HttpHeaders{{"Authorization", "Bearer static"}}));
    ASSERT_TRUE(ready.wait(kFlowWait));
    // Once the flow ends, the renewed token is appended after the static one, and it is the value
    // getAppHttpHeaders gives.
    EXPECT_EQ(server->apps().value(QStringLiteral("remote")).httpHeaders,
              (HttpHeaders{{"Authorization", "Bearer static"}, {"Authorization", "Bearer renewed"}}));
    EXPECT_EQ(server->getAppHttpHeaders(QStringLiteral("remote")),
              (QVariantMap{{"Authorization", QByteArray("Bearer renewed")}}));
}

// A token that arrives after its app's last surface has gone does not bring the entry
// back (it would live on with a count of 0).
TEST_F(TokenManagersTest, TokensForAppsNoLongerServedAreIgnored)
{
    endpoint.setAnswer("/token", {200, R"({"access_token": "fetched"})"});
    answerPowerBi();
    QSignalSpy ready(server.get(), &EdgeServer::edgeAppReady);
    LogCapture log;
    server->serveApp(QStringLiteral("remote"), QStringLiteral("https://example.invalid/"), false, {},
                     variantMap(oauthSettings()));
    // The app is stopped right after being served, while its token flow is still running.
    server->stopServingApp(QStringLiteral("remote"));
    server->serveApp(QStringLiteral("bi"), QStringLiteral("index.html"), false, {}, variantMap(powerBiSettings()));
    server->stopServingApp(QStringLiteral("bi"));
    // This counts the log lines that report a token discarded because its app had already gone.
    const auto arrived = [&log] {
        int count = 0;
        for (const auto& line : log.summary())
            count += line.find("arrived after the app stopped being served") != std::string::npos;
        return count;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived() == 2; }, kFlowWait));
    EXPECT_THAT(log.summary(), Contains("I:OAuth token for remote arrived after the app stopped being served"));
    EXPECT_THAT(log.summary(), Contains("I:Power BI token for bi arrived after the app stopped being served"));
    EXPECT_EQ(ready.count(), 0);
    // Neither late token recreated an entry for its app.
    EXPECT_TRUE(server->apps().isEmpty());
}

TEST_F(TokenManagersTest, LocalAppsNeverStartOAuthAndRemoteAppsNeverPowerBi)
{
    QSignalSpy ready(server.get(), &EdgeServer::edgeAppReady);
    // An app served from index.html with OAuth settings starts no OAuth flow. A remote URL with
    // Power BI settings starts no Power BI flow. Both are ready during serveApp and the endpoint
    // sees no request.
    server->serveApp(QStringLiteral("local"), QStringLiteral("index.html"), false, {}, variantMap(oauthSettings()));
    server->serveApp(QStringLiteral("remote"), QStringLiteral("https://example.invalid/"), false, {},
                     variantMap(powerBiSettings()));
    EXPECT_EQ(ready.count(), 2) << "both ready at once";
    EXPECT_TRUE(endpoint.requests().isEmpty());
}

// After a Power BI success the script carries the embed token and URL and no longer the
// client credentials, even when they came as secrets.
TEST_F(TokenManagersTest, ServerHandsOverPowerBiTokens)
{
    answerPowerBi();
    server->updateMetadata(metadataWithSecrets(QStringLiteral("lobby"), {{"bi", {{"azure_ad_client_secret", "from-secret"}}}}));
    QMap<QString, QString> settings = powerBiSettings();
    settings.remove(QStringLiteral("azure_ad_client_secret"));
    // With the render notification set, the ready signal below carries false for "bi".
    settings.insert(QStringLiteral("kestrova_render_notification"), QStringLiteral("1"));
    settings.insert(QStringLiteral("title"), QStringLiteral("Sales"));
    QSignalSpy ready(server.get(), &EdgeServer::edgeAppReady);
    LogCapture log;
    const QString id = serveLocal(QStringLiteral("bi"), demoTree(), variantMap(settings));
    EXPECT_EQ(ready.count(), 0);
    ASSERT_TRUE(ready.wait(kFlowWait));
    EXPECT_EQ(ready.first(), (QVariantList{"bi", false})) << "the app still asks to be held back";
    EXPECT_THAT(log.summary(), Contains("I:Received power bi token and embed url. Edge app is ready to load."));
    EXPECT_THAT(log.summary(), Contains("I:Edge app is ready to render: 0"));
    EXPECT_EQ(decodeForm(endpoint.requests().first().body).value(1).second, QStringLiteral("from-secret"));

    // The script's settings are the served ones minus azure_ad_client_id, plus the embed token and
    // URL. The secret was never in them, and the tenant, scope and resource stay.
    QMap<QString, QString> expected = settings;
    expected.remove(QStringLiteral("azure_ad_client_id"));
    expected.insert(QStringLiteral("power_bi_access_token"), QStringLiteral("embed-token"));
    expected.insert(QStringLiteral("power_bi_embed_url"),
                    QStringLiteral("https://app.powerbi.com/reportEmbed?reportId=R%201&groupId=G%2F1"));
    // The served script must equal, byte for byte, one generated from metadata without secrets,
    // with proxy port 3030 and the server's own port.
    const QByteArray script =
        KestrovaJSGenerator().jsString(id, metadataWithSecrets("lobby", {}).json(), expected, 3030, server->port()).toUtf8();
    EXPECT_EQ(edgetesting::get(url("/edge/" + id + "/kestrova.js?version=1")).body, script);
}

// No secret, credential or token reaches the log, at any verbosity, on success or failure.
TEST_F(TokenManagersTest, SecretsNeverInTheLog)
{
    // Verbosity 3 turns on the verbose log lines as well, so they are searched too.
    testsupport::Verbosity verbose(3);
    // Each of these values is placed somewhere below: as an app secret, a setting, a header, or a
    // token an endpoint returns.
    const QStringList secrets{"app-secret-value", "oauth-client-secret", "fetched-access-token", "azure-token-xyz",
                              "embed-token-xyz", "basic-password", "bearer-secret", "injected-bearer"};
    server->updateMetadata(metadataWithSecrets(QStringLiteral("lobby"),
                                               {{"bi", {{"azure_ad_client_secret", "app-secret-value"}}},
                                                {"bi403", {{"azure_ad_client_secret", "app-secret-value"}}},
                                                {"remote", {{"oauth2_client_secret", "oauth-client-secret"}}},
                                                {"refused", {{"oauth2_client_secret", "oauth-client-secret"}}}}));
    endpoint.setAnswer("/token", {200, R"({"access_token": "fetched-access-token"})"});
    endpoint.setAnswer("/refused", {401, R"({"error": "invalid_client"})"});
    endpoint.setAnswer(azurePath(), {200, R"({"access_token": "azure-token-xyz"})"});
    endpoint.setAnswer(generateTokenPath(), {200, R"({"token": "embed-token-xyz"})"});
    // The G403 group makes bi403 fail with a 403, so a failure line is logged. Its body names no
    // secret.
    endpoint.setAnswer("/powerbi/v1.0/myorg/groups/G403/reports/R%201/GenerateToken", {403, R"({"error": "Forbidden"})"});

    LogCapture log;
    QSignalSpy ready(server.get(), &EdgeServer::edgeAppReady);
    QSignalSpy failed(server.get(), &EdgeServer::edgeAppFailed);
    QVariantMap remote = variantMap(oauthSettings());
    remote.remove(QStringLiteral("oauth2_client_secret"));
    remote.insert(QStringLiteral("http_basic_auth_username"), QStringLiteral("user"));
    remote.insert(QStringLiteral("http_basic_auth_password"), QStringLiteral("basic-password"));
    remote.insert(QStringLiteral("http_bearer_token"), QStringLiteral("bearer-secret"));
    server->serveApp(QStringLiteral("remote"), QStringLiteral("https://example.invalid/"), false, {}, remote);
    QVariantMap refused = variantMap(oauthSettings(QStringLiteral("/refused")));
    refused.remove(QStringLiteral("oauth2_client_secret"));
    server->serveApp(QStringLiteral("refused"), QStringLiteral("https://example.invalid/"), false, {}, refused);
    // This bearer token contains CR/LF. The app still counts as ready, and the header value must
    // not reach the log either.
    server->serveApp(QStringLiteral("injected"), QStringLiteral("https://example.invalid/"), false, {},
                     {{"http_bearer_token", "injected-bearer\r\nX-Injected: 1"}});
    QVariantMap bi = variantMap(powerBiSettings());
    bi.remove(QStringLiteral("azure_ad_client_secret"));
    const QString biId = serveLocal(QStringLiteral("bi"), demoTree(), bi);
    QVariantMap forbidden = bi;
    forbidden.insert(QStringLiteral("power_bi_group_id"), QStringLiteral("G403"));
    serveLocal(QStringLiteral("bi403"), demoTree(), forbidden);

    // Three apps become ready (remote, injected, bi) and two fail (refused, bi403). All five flows
    // or serves have ended before the log is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() == 3 && failed.count() == 2; }, kFlowWait))
        << ready.count() << " ready, " << failed.count() << " failed";
    // Fetching the script and a page runs the serving path's logging, which is searched along with
    // the rest.
    const auto answers = edgetesting::curlAll({{url("/edge/" + biId + "/kestrova.js?version=1")},
                                               {url("/edge/" + biId + "/index.html")}});
    // These positive checks show the token and header really went through the code, so their
    // absence from the log means something.
    EXPECT_TRUE(answers[0].body.contains("embed-token-xyz")) << "the script does carry the token";
    EXPECT_EQ(server->getAppHttpHeaders(QStringLiteral("remote")).value("Authorization").toByteArray(),
              "Bearer fetched-access-token");

    const auto lines = log.summary();
    // More than ten lines confirms verbose logging was captured before it is searched.
    EXPECT_GT(lines.size(), 10u);
    for (const auto& line : lines)
        for (const QString& secret : secrets)
            EXPECT_THAT(line, Not(HasSubstr(secret.toStdString())));
}

} // namespace
