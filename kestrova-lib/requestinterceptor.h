// Adds a web asset's HTTP headers (its own, the device metadata headers, an edge app's
// authorisation) to the requests its page makes: only to the asset's own host, and never
// in clear over http when the asset itself is https. "User-Agent", "Accept-Language" and
// "Accept-Encoding" go to every request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

#include <utility>

class RequestInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    RequestInterceptor(const QUrl& url, Headers headers, QObject* parent = nullptr);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // Whether a header goes to every request, whatever its host.
    static bool isForEveryHost(const QByteArray& name);
    // Whether the asset's own headers go to a request for `request`: same host, and not
    // downgraded from https to http.
    static bool carriesAssetHeaders(const QUrl& target, const QUrl& request);

private:
    Headers m_headers;
    QUrl m_url;
};
