#include "web/requestinterceptor.h"

#include "base/logging.h"
#include "base/logtext.h"
#include "web/contentschemehandler.h"

#include <QWebEngineUrlRequestInfo>

RequestInterceptor::RequestInterceptor(const QString& contentFolder, const QUrl& url, HttpHeaders headers,
                                       QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent)
    , m_contentFolder(contentFolder)
    , m_headers(std::move(headers))
    , m_url(url)
{
}

bool RequestInterceptor::isForEveryHost(const QByteArray& name)
{
    const QString text = QString::fromLatin1(name);
    return text == QLatin1String("User-Agent") || text == QLatin1String("Accept-Language")
        || text == QLatin1String("Accept-Encoding");
}

bool RequestInterceptor::carriesAssetHeaders(const QUrl& target, const QUrl& request)
{
    if (request.host(QUrl::FullyDecoded) != target.host(QUrl::FullyDecoded))
        return false;
    // Authorisation meant for an https page must not travel in clear text.
    const bool targetSecure = target.scheme() == QLatin1String("https");
    const bool requestInClear = request.scheme() == QLatin1String("http") || request.scheme() == QLatin1String("ws");
    return !(targetSecure && requestInClear);
}

bool RequestInterceptor::mayLoad(const QUrl& firstParty, const QUrl& request)
{
    // The engine would open a file:// path itself, after any check made here: pages of the
    // content folder reach its files only through the content scheme, which opens them.
    if (request.scheme() == QLatin1String("file"))
        return false;
    if (request.scheme() == QLatin1String(ContentSchemeHandler::scheme()))
        return firstParty.isEmpty() || firstParty.scheme() == QLatin1String(ContentSchemeHandler::scheme());
    return true;
}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl request = info.requestUrl();
    if (!mayLoad(info.firstPartyUrl(), request)) {
        // A file of the content folder named by its file:// URL is the same file under the
        // content scheme, for the content folder's pages.
        const QUrl local = ContentSchemeHandler::toSchemeUrl(m_contentFolder, request);
        if (!local.isEmpty() && mayLoad(info.firstPartyUrl(), local)) {
            info.redirect(local);
            return;
        }
        info.block(true);
        // Once for the page: one that tries in a loop must not fill the log.
        if (!m_refusedFile) {
            m_refusedFile = true;
            LOG(WARNING) << "Refused the file " << escapedForLog(request.toString(QUrl::RemoveQuery | QUrl::RemoveFragment))
                         << " to the page "
                         << escapedForLog(withEdgeAppIdsHidden(info.firstPartyUrl().toString()))
                         << ": pages load no files but those of the content folder";
        }
        return;
    }
    if (m_headers.isEmpty())
        return;
    VLOG(1) << "Domain: " << request.host(QUrl::FullyDecoded);
    VLOG(1) << "Target Domain: " << m_url.host(QUrl::FullyDecoded);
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
