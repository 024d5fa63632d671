/*
 * Serves edge apps from a local HTTP server and reports their readiness and tokens to the rest of
 * the viewer. Calls on this object edit m_apps and m_metadata and then publish(), which builds a
 * fresh, immutable Served snapshot behind a mutex. Request handlers read only the snapshot taken
 * at the start of a request, and pass ready notices back to this object's thread by a queued call.
 * A client reaches an app only through its random id. Token flows end later and change the app
 * only if it is still served.
 */
#include "edge-apps/edgeserver.h"

#include "edge-apps/genericoauth2manager.h"
#include "edge-apps/kestrovajsgenerator.h"
#include "base/logging.h"
#include "base/logtext.h"
#include "edge-apps/powerbiauthmanager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>

#include <glog/logging.h>

namespace {

const QString kEdgePrefix = QStringLiteral("/edge/");
const QString kReadyPrefix = QStringLiteral("ready/");
const QString kRuntimeScript = QStringLiteral("kestrova.js");
const QByteArray kAuthorization = QByteArrayLiteral("Authorization");
const QString kBasicUser = QStringLiteral("http_basic_auth_username");
const QString kBasicPassword = QStringLiteral("http_basic_auth_password");
const QString kBearerToken = QStringLiteral("http_bearer_token");

} // namespace

// A value that QVariant cannot turn into a string becomes an empty stored name.
QMap<QString, QString> constructFileTree(const QVariantMap& fileTreeVariant)
{
    QMap<QString, QString> fileTree;
    for (auto it = fileTreeVariant.constBegin(); it != fileTreeVariant.constEnd(); ++it)
        fileTree.insert(it.key(), it.value().toString());
    return fileTree;
}

EdgeServer::EdgeServer(const QString& assetsDir, QObject* parent, const TokenServices& services)
    : QObject(parent)
    , m_server([this](const HttpRequest& request) { return route(request); })
    , m_assetsDir(assetsDir)
    , m_powerBiManager(new PowerBiAuthManager(this, services))
{
    // The Power BI manager is kept apart: its success signal also carries the embed URL, and it is
    // only tried for local apps.
    m_oauth2Managers.append(new GenericOauth2Manager(this, services));
    // One connection per manager for the server's life: each result is handed over once.
    for (BaseOAuth2Manager* manager : qAsConst(m_oauth2Managers)) {
        connect(manager, &BaseOAuth2Manager::oauthSuccess, this, &EdgeServer::onOAuthSuccess);
        connect(manager, &BaseOAuth2Manager::oauthFailed, this, &EdgeServer::edgeAppFailed);
    }
    connect(m_powerBiManager, &PowerBiAuthManager::success, this, &EdgeServer::onPowerBiSuccess);
    connect(m_powerBiManager, &PowerBiAuthManager::failed, this, &EdgeServer::edgeAppFailed);
    // Published at once, so that a request handled before any other change still finds a snapshot.
    publish();
}

EdgeServer::~EdgeServer()
{
    // Stops serving in the destructor body, before any member that route() reads is destroyed.
    m_server.stop();
}

void EdgeServer::publish()
{
    // A new snapshot each time rather than an edit of the current one: a handler still holding the
    // previous pointer keeps a consistent view, and the lock covers only the swap.
    auto next = std::make_shared<Served>();
    next->apps = m_apps;
    for (auto it = m_apps.constBegin(); it != m_apps.constEnd(); ++it)
        next->namesById.insert(it->id, it.key());
    next->metadata = m_metadata;
    next->port = m_port;
    QMutexLocker locker(&m_servedLock);
    m_served = std::move(next);
}

std::shared_ptr<const EdgeServer::Served> EdgeServer::served() const
{
    QMutexLocker locker(&m_servedLock);
    return m_served;
}

bool EdgeServer::start()
{
    const bool listening = m_server.listen();
    // The port is published even when listen fails, and a port of 0 counts as a failure too.
    m_port = m_server.port();
    publish();
    LOG(INFO) << "Edge app server port: " << m_port;
    if (!listening || m_port == 0) {
        LOG(ERROR) << "Failed to start edge app server.";
        return false;
    }
    return true;
}

HttpResponse EdgeServer::route(const HttpRequest& request)
{
    // GET /edge/<id>... and POST /edge/ready/<id>; <id> is one path segment.
    if (request.path.startsWith(kEdgePrefix)) {
        const QString rest = request.path.mid(kEdgePrefix.size());
        if (request.method == "GET") {
            // For /edge/123/img/a.png the rest is 123/img/a.png and the id 123; /edge/ alone gives
            // an empty id and a 404.
            const QString id = rest.section(QLatin1Char('/'), 0, 0);
            // The temporary pointer from served() lives to the end of the full expression, so the
            // snapshot outlives the call.
            if (!id.isEmpty())
                return handleContent(*served(), request, id);
        } else if (request.method == "POST" && rest.startsWith(kReadyPrefix)) {
            const QString id = rest.mid(kReadyPrefix.size());
            // ready/12/x is refused, so only a single-segment id is looked up.
            if (!id.isEmpty() && !id.contains(QLatin1Char('/')))
                return handleReady(*served(), id);
        }
    }
    return HttpResponse::withStatus(404);
}

HttpResponse EdgeServer::handleContent(const Served& served, const HttpRequest& request, const QString& id)
{
    // The name follows the "/" after the id; one more leading "/" is dropped.
    QString name = request.path.mid(kEdgePrefix.size() + id.size() + 1);
    // For /edge/123/img/a.png the name skips 6 + 3 + 1 characters and is img/a.png;
    // /edge/123//a.png gives a.png.
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    // The id opens the app's script with its secrets: the log names the app instead.
    const QString appName = appNameFromId(served, id);
    if (appName.isEmpty())
        return HttpResponse::withStatus(404);
    // Verbosity 1: a page that polls, or a flood, would write a line per request, and the
    // log's lock is one the real-time GUI thread takes too.
    VLOG(1) << "Edge app " << appName << " requested " << escapedForLog(name);
    // Before the file tree: a tree entry of that name is never served.
    if (name == kRuntimeScript)
        return handleKestrovaJS(served, request, appName);

    // Dereferenced without a check: appName came from namesById of the same snapshot, which
    // publish builds from the same map of apps.
    const EdgeApp& app = *served.apps.constFind(appName);
    const auto stored = app.fileTree.constFind(name);
    if (stored == app.fileTree.constEnd()) {
        if (mayLogRefusal())
            LOG(INFO) << "File:" << escapedForLog(name) << " not present in the file tree.";
        return HttpResponse::withStatus(404);
    }
    const QString filePath = m_assetsDir + QLatin1Char('/') + stored.value();
    if (!QFileInfo::exists(filePath)) {
        if (mayLogRefusal())
            LOG(ERROR) << "Unable to read app content" << m_assetsDir << "/" << escapedForLog(name);
        return HttpResponse::withStatus(404);
    }
    HttpResponse response;
    // The response carries the canonical path, with links resolved and checked to stay in the
    // assets folder, not filePath as it was written.
    response.filePath = storedFilePath(stored.value());
    if (response.filePath.isEmpty())
        return HttpResponse::withStatus(404);

    // By the requested name's extension, not the stored file's name or content.
    const QByteArray type = m_contentTypes.of(name);
    VLOG(1) << "File tree name: " << escapedForLog(name) << "Actual file name: "
            << escapedForLog(QFileInfo(filePath).fileName()) << "Mime type:" << type.constData();
    response.headers.append({QByteArrayLiteral("Content-Type"), type});
    return response;
}

HttpResponse EdgeServer::handleReady(const Served& served, const QString& id)
{
    // An empty name, the QMap default for an unknown id, means no served app has it.
    const QString appName = served.namesById.value(id);
    if (appName.isEmpty()) {
        if (mayLogRefusal())
            LOG(INFO) << "Ready signal posted for app id tag-" << edgeAppIdTag(id) << ", which no served app has";
        return HttpResponse::withStatus(404);
    }
    LOG(INFO) << "Ready signal posted for app " << appName;
    // The surfaces waiting for it live on the GUI thread.
    QMetaObject::invokeMethod(this, [this, appName, id] { markReadyForRender(appName, id); }, Qt::QueuedConnection);
    return HttpResponse::withStatus(200);
}

void EdgeServer::markReadyForRender(const QString& appName, const QString& id)
{
    const auto it = m_apps.find(appName);
    // Stopped meanwhile, nothing waits for it; served afresh under a new id, the notice is
    // not the new page's.
    if (it == m_apps.end() || it->id != id) {
        LOG(INFO) << "Ready signal of app " << appName << " came after it stopped being served";
        return;
    }
    it->readyToRender = true;
    publish();
    emit edgeAppReadyForRender(appName);
}

HttpResponse EdgeServer::handleKestrovaJS(const Served& served, const HttpRequest& request, const QString& appName)
{
    LOG(INFO) << "Handling kestrova.js request for app: " << appName;
    bool isNumber = false;
    // Base 10, so version=01 counts as 1 and is taken. version=abc, or no version, logs 0 and gets
    // a 404.
    const int version = request.query.queryItemValue(QStringLiteral("version")).toInt(&isNumber, 10);
    if (!isNumber || version != 1) {
        LOG(WARNING) << "Invalid or missing version requested for kestrova.js: " << (isNumber ? version : 0);
        return HttpResponse::withStatus(404);
    }
    // A copy, found by a name that came from the same snapshot.
    const EdgeApp app = served.apps.value(appName);
    HttpResponse response;
    response.body = KestrovaJSGenerator()
                        .jsString(app.id, served.metadata.json(), scriptSettings(served.metadata, appName, app),
                                  m_corsProxyPort, served.port)
                        .toUtf8();
    // The script holds settings, secrets and fetched tokens; these headers ask clients not to keep
    // a copy with values older than the latest publish.
    response.headers = {
        {QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store, no-cache, must-revalidate, max-age=0")},
        {QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache")},
        {QByteArrayLiteral("Expires"), QByteArrayLiteral("0")},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/javascript; charset=utf-8")},
    };
    return response;
}

QMap<QString, QString> EdgeServer::scriptSettings(const KestrovaMetadata& metadata, const QString& appName,
                                                  const EdgeApp& app) const
{
    // Order decides. Secrets override settings of the same key, injected values override both, and
    // hidden keys are removed last. A hidden key therefore never reaches the script, whichever of
    // the three held it.
    QMap<QString, QString> settings = mergedSecretsAndSettings(app.settings, metadata.appSecrets(appName));
    for (auto it = app.injectedSettings.constBegin(); it != app.injectedSettings.constEnd(); ++it)
        settings.insert(it.key(), it.value());
    for (const QString& hidden : app.hiddenSettingKeys)
        settings.remove(hidden);
    return settings;
}

void EdgeServer::serveApp(QString appName, QString entryPoint, bool readySignal, QVariantMap fileTreeVariant,
                          QVariantMap settingsVariant)
{
    const EntrypointType type = detectEntrypointType(entryPoint);
    const QMap<QString, QString> fileTree = constructFileTree(fileTreeVariant);
    const QJsonObject settings = QJsonObject::fromVariantMap(settingsVariant);
    const QMap<QString, QString> secrets = m_metadata.appSecrets(appName);
    if (type == Local) {
        handleLocalApp(appName, readySignal, fileTree, settings, secrets);
        return;
    }
    // Only remote entry points are checked, against the same merged map the token managers see.
    warnOfCredentialsInClear(appName, QUrl(entryPoint), mergedSecretsAndSettings(settings, secrets));
    handleRemoteApp(appName, settings, secrets);
}

void EdgeServer::warnOfCredentialsInClear(const QString& appName, const QUrl& entryPoint,
                                          const QMap<QString, QString>& merged)
{
    // The rule the token requests follow: plain http only to this device itself.
    if (entryPoint.scheme() != QLatin1String("http") || tokenrequest::mayCarrySecrets(entryPoint)
        || m_warnedInClear.contains(appName))
        return;
    // Basic or Bearer from the settings, or a token a flow will fetch.
    const bool credentials = (merged.contains(kBasicUser) && merged.contains(kBasicPassword))
        || merged.contains(kBearerToken)
        || std::any_of(m_oauth2Managers.cbegin(), m_oauth2Managers.cend(),
                       [&merged](const BaseOAuth2Manager* manager) { return manager->isConfigValid(merged); });
    if (!credentials)
        return;
    // One warning per app name, whatever the number of serves.
    m_warnedInClear.insert(appName);
    LOG(WARNING) << "Edge app " << appName << " sends its credentials unencrypted to "
                 << escapedForLog(entryPoint.host()) << ": its entry point is http://, not https://";
}

void EdgeServer::handleLocalApp(const QString& appName, bool readySignal, const QMap<QString, QString>& fileTree,
                                const QJsonObject& settings, const QMap<QString, QString>& secrets)
{
    const QMap<QString, QString> merged = mergedSecretsAndSettings(settings, secrets);
    // With readySignal false and kestrova_render_notification set to "1", ready is false and the
    // app waits for its POST to /edge/ready/<id>. Every other case gives true.
    const bool ready = readySignal || !requiresReadyToRender(merged);
    updateAppList(appName, fileTree, settings, ready);
    // With Power BI settings, readiness waits for onPowerBiSuccess; a failed flow signals
    // edgeAppFailed instead.
    if (!m_powerBiManager->isConfigValid(merged)) {
        emit edgeAppReady(appName, ready);
        return;
    }
    m_powerBiManager->startAuthFlow(appName, merged);
}

void EdgeServer::handleRemoteApp(const QString& appName, const QJsonObject& settings,
                                 const QMap<QString, QString>& secrets)
{
    // Remote apps get an empty file tree and are ready at once: their pages are not served from
    // here.
    updateAppList(appName, {}, settings, true);
    const QMap<QString, QString> merged = mergedSecretsAndSettings(settings, secrets);
    // Set after updateAppList, which clears the headers, and published again so handlers see them.
    m_apps[appName].httpHeaders = createHeadersFromSettings(merged);
    publish();
    // The first manager whose settings fit runs the only flow of this serve; its result, not this
    // method, announces readiness.
    for (BaseOAuth2Manager* manager : qAsConst(m_oauth2Managers)) {
        if (manager->isConfigValid(merged)) {
            manager->startOAuthFlow(appName, merged);
            return;
        }
    }
    emit edgeAppReady(appName, true);
}

void EdgeServer::stopServingApp(QString appName)
{
    const auto it = m_apps.find(appName);
    if (it == m_apps.end()) {
        LOG(INFO) << "App " << appName << " is not served";
        return;
    }
    // Serves are counted: with two serves, the first stop leaves the app served and only the
    // second erases it.
    if (--it->serveCount != 0)
        return;
    LOG(INFO) << "App " << appName << " is no longer served";
    // The id goes with the entry; a later serve draws a new one, so URLs of the old page stop
    // matching.
    m_apps.erase(it);
    publish();
}

QString EdgeServer::appId(QString appName) const
{
    return m_apps.value(appName).id;
}

bool EdgeServer::isLocalApp(QString entrypoint) const
{
    return detectEntrypointType(entrypoint) == Local;
}

EdgeServer::EntrypointType EdgeServer::detectEntrypointType(const QString& entrypoint) const
{
    return entrypoint.startsWith(QLatin1String("http://")) || entrypoint.startsWith(QLatin1String("https://"))
        ? Remote
        : Local;
}

QString EdgeServer::appNameFromId(const Served& served, const QString& id)
{
    const QString name = served.namesById.value(id);
    // The log shows only a tag derived by edgeAppIdTag, not the id itself.
    if (name.isEmpty() && mayLogRefusal())
        LOG(INFO) << "App with id tag-" << edgeAppIdTag(id) << " is not in edge apps.";
    return name;
}

bool EdgeServer::mayLogRefusal()
{
    int heldBack = 0;
    // take gives false while refusal lines are held back; when a line is allowed, heldBack holds
    // the count to report.
    if (!m_refusalLines.take(heldBack))
        return false;
    if (heldBack > 0)
        LOG(INFO) << "Edge app server held back " << heldBack << " lines of refused requests";
    return true;
}

QString EdgeServer::generateId() const
{
    // The id is all that stands between a local client and an app's script with its
    // secrets: drawn from the system's cryptographic generator, never a seeded one.
    for (;;) {
        // A 64-bit draw written in decimal, up to 20 digits; a clash with an id in m_apps draws
        // again.
        const QString id = QString::number(QRandomGenerator::system()->generate64());
        const bool used = std::any_of(m_apps.cbegin(), m_apps.cend(), [&id](const EdgeApp& app) { return app.id == id; });
        if (!used)
            return id;
    }
}

void EdgeServer::updateAppList(const QString& appName, const QMap<QString, QString>& fileTree,
                               const QJsonObject& settings, bool readyToRender)
{
    // operator[] creates the entry on a first serve, with serveCount 0 and no id.
    EdgeApp& app = m_apps[appName];
    ++app.serveCount;
    app.fileTree = fileTree;
    app.settings = settings;
    // A repeated serve replaces tree, settings and ready state; the id stays, so pages already
    // loaded keep working.
    app.readyToRender = readyToRender;
    // Each serve brings its headers afresh, those of an earlier token flow included: a
    // fresh flow brings its own token.
    app.httpHeaders.clear();
    app.headersEndWithToken = false;
    if (app.id.isEmpty())
        app.id = generateId();
    publish();
}

bool EdgeServer::ensureEdgeAppAssetsExist(QStringList assets) const
{
    // Inside the loop the call comes before && all, so every asset is checked and each bad one
    // gets its own log line.
    bool all = true;
    for (const QString& asset : qAsConst(assets))
        all = !storedFilePath(asset).isEmpty() && all;
    return all;
}

QString EdgeServer::storedFilePath(const QString& storedName) const
{
    const QString given = m_assetsDir + QLatin1Char('/') + storedName;
    // Empty when the folder does not exist; the root is then "/" and the size check refuses every
    // name.
    QString root = QFileInfo(m_assetsDir).canonicalFilePath();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    // Empty for a missing file, which then fails the prefix check.
    const QString canonical = QFileInfo(given).canonicalFilePath();
    // Names are taken as they are written: no way up, no absolute names, and whatever
    // symbolic links they pass must end inside the folder, at a regular file.
    const bool inside = !storedName.isEmpty() && !QDir::isAbsolutePath(storedName)
        && !storedName.split(QLatin1Char('/')).contains(QStringLiteral("..")) && !storedName.contains(QChar(0))
        && root.size() > 1 && canonical.startsWith(root) && QFileInfo(canonical).isFile();
    // For example a/../b is refused by its segments even when it resolves inside, and a link to a
    // file outside fails the prefix. The trailing slash keeps a sibling folder with the same name
    // start from matching.
    if (!inside) {
        LOG(ERROR) << "Edge app file " << escapedForLog(given)
                   << " is missing, outside the assets folder or not a regular file";
        return {};
    }
    return canonical;
}

QMap<QString, QString> EdgeServer::mergedSecretsAndSettings(const QJsonObject& settings,
                                                            const QMap<QString, QString>& secrets) const
{
    QMap<QString, QString> merged;
    // A JSON value that is not a string, such as a number, becomes an empty string; secrets are
    // inserted after, so they win on a shared key.
    for (auto it = settings.constBegin(); it != settings.constEnd(); ++it)
        merged.insert(it.key(), it.value().toString());
    for (auto it = secrets.constBegin(); it != secrets.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

bool EdgeServer::requiresReadyToRender(const QMap<QString, QString>& merged) const
{
    // Only the exact string "1" asks for the ready signal; "true" or a missing key do not.
    return merged.value(QStringLiteral("kestrova_render_notification"), QStringLiteral("0")) == QLatin1String("1");
}

HttpHeaders EdgeServer::createHeadersFromSettings(const QMap<QString, QString>& merged) const
{
    HttpHeaders headers;
    if (merged.contains(kBasicUser) && merged.contains(kBasicPassword)) {
        // Base64 never holds a line break.
        const QByteArray credentials = (merged.value(kBasicUser) + QLatin1Char(':') + merged.value(kBasicPassword)).toUtf8();
        headers.append({kAuthorization, "Basic " + credentials.toBase64()});
    }
    if (merged.contains(kBearerToken)) {
        const QByteArray value = "Bearer " + merged.value(kBearerToken).toUtf8();
        if (isSafeHeaderValue(value))
            headers.append({kAuthorization, value});
        else
            LOG(WARNING) << "Refusing the Authorization header from " << kBearerToken
                         << ": the value holds a CR, LF or NUL character";
    }
    return headers;
}

QVariantMap EdgeServer::getAppHttpHeaders(QString appName) const
{
    const auto it = m_apps.constFind(appName);
    if (it == m_apps.constEnd()) {
        LOG(WARNING) << "No app with name " << appName << " being served.";
        return {};
    }
    QVariantMap headers;
    // Two Authorization pairs become one key: insert keeps the later, so a token or a bearer
    // setting wins over Basic.
    for (const auto& header : it->httpHeaders)
        headers.insert(QString::fromUtf8(header.first.constData()), QVariant(header.second));
    return headers;
}

void EdgeServer::updateMetadata(const KestrovaMetadata& metadata)
{
    // The runtime script sees new secrets at once through the snapshot; flows take them at the
    // next serve.
    m_metadata = metadata;
    publish();
}

void EdgeServer::onPowerBiSuccess(const QString& appName, const QString& embedToken, const QString& embedUrl)
{
    const auto it = m_apps.find(appName);
    if (it == m_apps.end()) {
        // The app stopped being served while its flow ran: nothing waits for the token.
        LOG(INFO) << "Power BI token for " << appName << " arrived after the app stopped being served";
        return;
    }
    // Injected into the runtime script; from now on the two Azure AD keys are withheld from it.
    it->injectedSettings.insert(QStringLiteral("power_bi_access_token"), embedToken);
    it->injectedSettings.insert(QStringLiteral("power_bi_embed_url"), embedUrl);
    it->hiddenSettingKeys.insert(QStringLiteral("azure_ad_client_secret"));
    it->hiddenSettingKeys.insert(QStringLiteral("azure_ad_client_id"));
    publish();
    // Read from m_apps: the ready state the serve set decides whether surfaces still wait for the
    // ready notice.
    const bool readyToRender = it->readyToRender;
    LOG(INFO) << "Received power bi token and embed url. Edge app is ready to load.";
    LOG(INFO) << "Edge app is ready to render: " << (readyToRender ? 1 : 0);
    emit edgeAppReady(appName, readyToRender);
}

void EdgeServer::onOAuthSuccess(const QString& appName, const QString& token)
{
    const auto it = m_apps.find(appName);
    if (it == m_apps.end()) {
        LOG(INFO) << "OAuth token for " << appName << " arrived after the app stopped being served";
        return;
    }
    const QByteArray value = "Bearer " + token.toUtf8();
    if (!isSafeHeaderValue(value)) {
        LOG(WARNING) << "Refusing the OAuth token of " << appName << " as a header: it holds a CR, LF or NUL character";
        // A token unfit for a header ends the flow as a failure, with no headers changed.
        emit edgeAppFailed(appName);
        return;
    }
    // The last Authorization pair wins over those from the settings; a newer token
    // replaces the one before.
    if (it->headersEndWithToken)
        it->httpHeaders.removeLast();
    // With Basic from the settings, the first token makes the list Basic, Bearer t1. The next
    // removes t1 and gives Basic, Bearer t2. A serve between them clears both.
    it->httpHeaders.append({kAuthorization, value});
    it->headersEndWithToken = true;
    publish();
    emit edgeAppReady(appName, true);
}
