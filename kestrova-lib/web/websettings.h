// Sets up the web engine for every surface that shows web content (web pages and edge
// apps): a profile with the viewer's user agent and a bounded on-disk cache, the content
// scheme's handler that serves pages of the content folder, the request interceptor that
// keeps the device's files from pages and adds an asset's headers, and
// the TLS verification setting from the content folder's ".verify_ssl".
#pragma once

#include "playlist/kestrovametadata.h"
#include "web/contentschemehandler.h"
#include "web/requestinterceptor.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class QQuickItem;
class QQuickWebEngineProfile;

class WebSettings : public QObject {
    Q_OBJECT
public:
    WebSettings(const QString& contentPath, const KestrovaMetadata& metadata, QObject* parent = nullptr);
    ~WebSettings() override;

    // Asked by a web view at every certificate error; reads ".verify_ssl" each time.
    Q_INVOKABLE bool sslVerificationEnabled();
    // Gives the surface's view ("webOutput") a profile of its own. All profiles share one
    // storage folder, so cookies and local storage are the same for every page; a profile
    // and its request interceptor are freed once their view is gone.
    Q_INVOKABLE void setupWebSettings(QQuickItem* webSurface);
    // Puts the asset's headers (and, with includeMetadata, the device metadata headers)
    // on the requests of the surface's profile; replaces an interceptor set before.
    Q_INVOKABLE void installRequestInterceptor(QQuickItem* webSurface, QString url, QVariantMap headersQml,
                                               bool includeMetadata);
    // The URL a web view loads for an asset's source: a page of the content folder under
    // the content scheme, any other URL as it is.
    Q_INVOKABLE QString pageUrl(const QString& source) const;
    void setMetadata(const KestrovaMetadata& metadata);

    static QString toKestrovaUserAgent(const QString& userAgent);
    QString cacheLocation() const;
    int maxCacheSize() const { return 536870912; }

    // ".verify_ssl" content: on for "true", "1", "yes", off for "false", "0", "no" (any
    // letter case); anything else is not understood.
    static std::optional<bool> parseVerifySsl(const QString& content);

    // Profiles of views that still exist.
    int liveProfileCount() const { return m_liveProfiles; }

private:
    void releaseProfile(QQuickWebEngineProfile* profile);
    // Every profile has one interceptor from the start: it keeps the device's files from
    // the page, with or without headers to add.
    void setInterceptor(QQuickWebEngineProfile* profile, const QUrl& target,
                        const HttpHeaders& headers);

    bool m_verifySsl = true;
    bool m_clearCachePending = false;
    KestrovaMetadata m_metadata;
    const QString m_cacheDirName = QStringLiteral("web-cache");
    QString m_contentPath;
    // Serves the content folder's pages and files to every profile.
    ContentSchemeHandler m_contentScheme;
    QHash<QQuickWebEngineProfile*, QPointer<RequestInterceptor>> m_interceptors;
    // The engine's default profile's, which no page of ours uses.
    std::unique_ptr<RequestInterceptor> m_defaultProfileInterceptor;
    int m_liveProfiles = 0;
};
