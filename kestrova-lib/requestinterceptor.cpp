/*
 * Decides for each request which of the asset's headers to set: the three general ones always, the
 * rest only when carriesAssetHeaders passes for the asset URL and the request.
 */
#include "requestinterceptor.h"

#include "logging.h"

#include <QWebEngineUrlRequestInfo>

RequestInterceptor::RequestInterceptor(const QUrl& url, Headers headers, QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_headers(std::move(headers))
    , m_url(url)
{
}

bool RequestInterceptor::isForEveryHost(const QByteArray& name)
{
    const QString text = QString::fromLatin1(name);
    // The match is exact and case-sensitive, so "user-agent" in another case is treated as an
    // asset header.
    return text == QLatin1String("User-Agent") || text == QLatin1String("Accept-Language")
        || text == QLatin1String("Accept-Encoding");
}

bool RequestInterceptor::carriesAssetHeaders(const QUrl& target, const QUrl& request)
{
    if (request.host(QUrl::FullyDecoded) != target.host(QUrl::FullyDecoded))
        return false;
    // Authorisation meant for an https page must not travel in clear text.
    const bool targetSecure = target.scheme() == QLatin1String("https");
    return !(targetSecure && request.scheme() == QLatin1String("http"));
}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl request = info.requestUrl();
    LOG(INFO) << "Domain: " << request.host(QUrl::FullyDecoded);
    LOG(INFO) << "Target Domain: " << m_url.host(QUrl::FullyDecoded);
    // General headers are set before the host check, so requests to other hosts still get them.
    for (const auto& header : m_headers) {
        if (isForEveryHost(header.first))
            info.setHttpHeader(header.first, header.second);
    }
    if (!carriesAssetHeaders(m_url, request))
        return;
    VLOG(1) << "Intercepting request to " << withEdgeAppIdsHidden(request.toString());
    for (const auto& header : m_headers) {
        if (!isForEveryHost(header.first))
            info.setHttpHeader(header.first, header.second);
    }
}
