#include "web/requestinterceptor.h"

#include "base/logging.h"
#include "base/logtext.h"

#include <QDir>
#include <QFileInfo>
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

bool RequestInterceptor::mayLoad(const QString& contentFolder, const QUrl& firstParty, const QUrl& request)
{
    if (request.scheme() != QLatin1String("file"))
        return true;
    if (contentFolder.isEmpty() || !(firstParty.isEmpty() || firstParty.isLocalFile()))
        return false;
    // Resolved, so that neither "..", nor a link in the folder, leads out of it.
    const QString folder = QFileInfo(contentFolder).canonicalFilePath();
    const QString file = QFileInfo(request.toLocalFile()).canonicalFilePath();
    return !folder.isEmpty() && file.startsWith(folder + QLatin1Char('/'));
}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QUrl request = info.requestUrl();
    if (!mayLoad(m_contentFolder, info.firstPartyUrl(), request)) {
        info.block(true);
        // Once for the page: one that tries in a loop must not fill the log.
        if (!m_refusedFile) {
            m_refusedFile = true;
            LOG(WARNING) << "Refused the file " << escapedForLog(request.toLocalFile()) << " to the page "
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
