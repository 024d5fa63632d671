// Watches over every request a web surface's page makes. It keeps the device's files from
// pages: a page kept in the content folder loads files from there (through the content
// scheme, whose handler opens them) and nowhere else, a page from the network no file at
// all. And it adds the asset's HTTP headers (its own, the
// device metadata headers, an edge app's authorisation): only to the asset's own host, and
// never in clear over http or ws when the asset itself is https. "User-Agent",
// "Accept-Language" and "Accept-Encoding" go to every request.
#pragma once

#include "base/httpheaders.h"

#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

class RequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    // contentFolder: the presentation's folder, the only files pages may load; a file://
    // URL inside it is sent to the content scheme.
    RequestInterceptor(const QString& contentFolder, const QUrl& url, HttpHeaders headers, QObject* parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // Whether a header goes to every request, whatever its host.
    static bool isForEveryHost(const QByteArray& name);
    // Whether the asset's own headers go to a request for `request`: same host, and not
    // downgraded from https to http or ws.
    static bool carriesAssetHeaders(const QUrl& target, const QUrl& request);
    // Whether a page shown for `firstParty` may load `request`: no file:// URL at all (the
    // engine would open it itself), the content scheme only from a page of that scheme, and
    // anything else.
    static bool mayLoad(const QUrl& firstParty, const QUrl& request);

private:
    QString m_contentFolder;
    HttpHeaders m_headers;
    QUrl m_url;
    bool m_refusedFile = false;
};
