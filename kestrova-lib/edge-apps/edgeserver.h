// The local HTTP server of the edge apps: serves local apps' files under a random per-app
// id, hands each app its runtime script with the device metadata and its settings, takes
// the apps' ready notifications, keeps the headers the web view must send for each app
// and starts the token flows some apps need before they can be shown. Requests are
// answered on the HTTP server's thread from a snapshot of the served apps that the GUI
// thread replaces whenever they change; only the ready notices come back to the GUI thread.
#pragma once

#include "base/contenttypes.h"
#include "base/logbudget.h"
#include "edge-apps/edgeapp.h"
#include "edge-apps/httpserver.h"
#include "playlist/kestrovametadata.h"
#include "edge-apps/tokenrequest.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class BaseOAuth2Manager;
class PowerBiAuthManager;
class QUrl;

// Every key of the asset's file tree with its value as text.
QMap<QString, QString> constructFileTree(const QVariantMap& fileTreeVariant);

class EdgeServer : public QObject {
    Q_OBJECT
public:
    enum EntrypointType { Local = 0, Remote = 1 };

    // Files of local apps are looked up in assetsDir. Does not listen yet.
    explicit EdgeServer(const QString& assetsDir, QObject* parent = nullptr, const TokenServices& services = {});
    // Stops the HTTP server before anything a request reads goes.
    ~EdgeServer() override;

    // Listens on 127.0.0.1 at a port the system picks.
    bool start();

    // Starts serving an app; edgeAppReady or edgeAppFailed follows (before this returns
    // for apps without a token flow).
    Q_INVOKABLE void serveApp(QString appName, QString entryPoint, bool readySignal, QVariantMap fileTreeVariant,
                              QVariantMap settingsVariant);
    // Balances one serveApp; the entry goes with the last.
    Q_INVOKABLE void stopServingApp(QString appName);
    Q_INVOKABLE QString appId(QString appName) const;
    // Header name -> value (QByteArray) the web view must send for the app; of several
    // pairs with one name the last added wins.
    Q_INVOKABLE QVariantMap getAppHttpHeaders(QString appName) const;
    Q_INVOKABLE bool isLocalApp(QString entrypoint) const;
    Q_INVOKABLE int port() const { return m_port; }
    // Whether every stored file name names a regular file inside the assets folder.
    Q_INVOKABLE bool ensureEdgeAppAssetsExist(QStringList assets) const;

    void updateMetadata(const KestrovaMetadata& metadata);
    QMap<QString, EdgeApp> apps() const { return m_apps; }

    EntrypointType detectEntrypointType(const QString& entrypoint) const;
    // A decimal id from the system's cryptographic generator, unused by any entry.
    QString generateId() const;
    void updateAppList(const QString& appName, const QMap<QString, QString>& fileTree, const QJsonObject& settings,
                       bool readyToRender);
    void handleLocalApp(const QString& appName, bool readySignal, const QMap<QString, QString>& fileTree,
                        const QJsonObject& settings, const QMap<QString, QString>& secrets);
    void handleRemoteApp(const QString& appName, const QJsonObject& settings, const QMap<QString, QString>& secrets);

    // Settings as text, then the secrets over them.
    QMap<QString, QString> mergedSecretsAndSettings(const QJsonObject& settings,
                                                    const QMap<QString, QString>& secrets) const;
    // Whether the app asks to be held back until it signals that it is ready.
    bool requiresReadyToRender(const QMap<QString, QString>& merged) const;
    // Basic and Bearer authorization from the settings; a value that would break the
    // header (CR, LF, NUL) is refused with a WARNING.
    HttpHeaders createHeadersFromSettings(const QMap<QString, QString>& merged) const;

    // The stored file of a local app as an absolute path inside the assets folder, or
    // empty (with an ERROR line) when the name leads elsewhere or to no regular file.
    QString storedFilePath(const QString& storedName) const;

signals:
    // requiresReadyToRender carries the entry's readyToRender unchanged: true means show
    // the app once loaded, false means wait for edgeAppReadyForRender.
    void edgeAppReady(QString appName, bool requiresReadyToRender);
    void edgeAppReadyForRender(QString appName);
    void edgeAppFailed(QString appName);

private:
    // What requests read, as it was when the GUI thread last changed it; never changed
    // once published.
    struct Served {
        QMap<QString, EdgeApp> apps;
        QHash<QString, QString> namesById;
        KestrovaMetadata metadata;
        int port = 0;
    };

    // Replaces the snapshot after a change of the apps, the metadata or the port.
    void publish();
    std::shared_ptr<const Served> served() const;

    // These run on the HTTP server's thread.
    HttpResponse route(const HttpRequest& request);
    HttpResponse handleContent(const Served& served, const HttpRequest& request, const QString& id);
    HttpResponse handleKestrovaJS(const Served& served, const HttpRequest& request, const QString& appName);
    HttpResponse handleReady(const Served& served, const QString& id);
    // The name of the app with that id, or empty (with an INFO line).
    QString appNameFromId(const Served& served, const QString& id);
    // Whether a line about a refused request may be written: a client can send them in a
    // loop, and the log's lock is one the real-time GUI thread takes too.
    bool mayLogRefusal();

    // Back on the GUI thread: the app of that id signalled that it is ready.
    void markReadyForRender(const QString& appName, const QString& id);
    QMap<QString, QString> scriptSettings(const KestrovaMetadata& metadata, const QString& appName,
                                          const EdgeApp& app) const;
    // One WARNING per app name when a remote app's credentials would reach a host other
    // than this device over plain http.
    void warnOfCredentialsInClear(const QString& appName, const QUrl& entryPoint, const QMap<QString, QString>& merged);
    void onPowerBiSuccess(const QString& appName, const QString& embedToken, const QString& embedUrl);
    void onOAuthSuccess(const QString& appName, const QString& token);

    static constexpr int kRefusalLinesPerMinute = 20;
    const int m_corsProxyPort = 3030;
    int m_port = 0;
    HttpServer m_server;
    // The GUI thread's own: requests read the snapshot.
    QMap<QString, EdgeApp> m_apps;
    const QString m_assetsDir;
    KestrovaMetadata m_metadata;
    LogBudget m_refusalLines{kRefusalLinesPerMinute};
    mutable QMutex m_servedLock;
    std::shared_ptr<const Served> m_served;
    ContentTypes m_contentTypes;
    QList<BaseOAuth2Manager*> m_oauth2Managers;
    // Apps already warned of credentials travelling unencrypted, for the run.
    QSet<QString> m_warnedInClear;
    PowerBiAuthManager* m_powerBiManager;
};
