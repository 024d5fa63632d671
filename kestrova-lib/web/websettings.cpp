/*
 * Gives each web view a profile of its own and keeps the profile's request interceptor. The
 * constructor prepares a snap cache folder and guards the engine's default profile.
 * setupWebSettings makes each profile with a header-less interceptor, installRequestInterceptor
 * swaps in one that carries headers, and releaseProfile frees both once the view is destroyed.
 * m_interceptors maps each profile to its current interceptor, so a replaced or released one gets
 * deleted.
 */
#include "web/websettings.h"

#include "base/contentfolder.h"
#include "web/liverenderprocesses.h"
#include "base/logging.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWebEngineProfile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

QObject* findWebOutput(QQuickItem* webSurface)
{
    // A null surface, or one with no child named "webOutput", gives null; callers log this and
    // stop.
    return webSurface ? webSurface->findChild<QObject*>(QStringLiteral("webOutput")) : nullptr;
}

const void* address(const QObject* object)
{
    return static_cast<const void*>(object);
}

} // namespace

WebSettings::WebSettings(const QString& contentPath, const KestrovaMetadata& metadata, QObject* parent)
    : QObject(parent)
    , m_metadata(metadata)
    , m_contentPath(contentPath)
    , m_contentScheme(contentPath)
{
    // With SNAP_COMMON set, the cache folder is made there, and the first profile set up clears
    // its HTTP cache once; elsewhere nothing is cleared.
    const QString snapCommon = qEnvironmentVariable("SNAP_COMMON");
    if (!snapCommon.isEmpty()) {
        m_clearCachePending = true;
        QDir(snapCommon).mkdir(m_cacheDirName);
    }
    // A web view a slide makes for itself has the engine's default profile: it keeps to the
    // same rule as the viewer's pages, so it opens no file:// URL either.
    m_defaultProfileInterceptor = std::make_unique<RequestInterceptor>(m_contentPath, QUrl(), HttpHeaders());
    QQuickWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(m_defaultProfileInterceptor.get());
}

WebSettings::~WebSettings()
{
    // The default profile outlives this object and its interceptors.
    QQuickWebEngineProfile::defaultProfile()->setUrlRequestInterceptor(nullptr);
}

QString WebSettings::toKestrovaUserAgent(const QString& userAgent)
{
    // The greedy ".*" runs to the last whitespace, so "A QtWebEngine/1 Chrome/2 Safari/3" becomes
    // "A kestrova-viewer Safari/3".
    static const QRegularExpression engine(QStringLiteral("QtWebEngine/.*\\s"));
    QString result = userAgent;
    return result.replace(engine, QStringLiteral("kestrova-viewer "));
}

QString WebSettings::cacheLocation() const
{
    const QString snapCommon = qEnvironmentVariable("SNAP_COMMON");
    if (!snapCommon.isEmpty())
        return snapCommon + QLatin1Char('/') + m_cacheDirName;
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

void WebSettings::setupWebSettings(QQuickItem* webSurface)
{
    QObject* view = findWebOutput(webSurface);
    if (!view) {
        LOG(WARNING) << "No web view in the surface " << address(webSurface);
        return;
    }
    // The profile has no parent; releaseProfile deletes it, and m_liveProfiles counts it until
    // then.
    auto* profile = new QQuickWebEngineProfile();
    ++m_liveProfiles;
    profile->setOffTheRecord(false);
    profile->setStorageName(QStringLiteral("kestrova"));
    profile->setSpellCheckEnabled(false);
    profile->setHttpUserAgent(toKestrovaUserAgent(profile->httpUserAgent()));
    VLOG(1) << "Set user agent to: " << profile->httpUserAgent();
    profile->setHttpCacheMaximumSize(maxCacheSize());
    const QString location = cacheLocation();
    profile->setPersistentStoragePath(location);
    VLOG(1) << "Set persistent storage location to: " << profile->persistentStoragePath();
    profile->setCachePath(location);
    VLOG(1) << "Set cache location to: " << profile->cachePath();
    // Only the first profile after construction clears the cache, since every profile uses the
    // same cache path.
    if (m_clearCachePending) {
        profile->clearHttpCache();
        LOG(INFO) << "Cleared cache at: " << profile->cachePath();
        m_clearCachePending = false;
    }
    profile->installUrlSchemeHandler(ContentSchemeHandler::scheme(), &m_contentScheme);
    setInterceptor(profile, QUrl(), {});
    view->setProperty("profile", QVariant::fromValue(profile));
    LiveRenderProcesses::instance().track(view);
    // Freed once the page that used it is gone; a web build every few seconds for months
    // would otherwise keep every profile it ever made.
    connect(view, &QObject::destroyed, this, [this, profile] { releaseProfile(profile); });
}

void WebSettings::releaseProfile(QQuickWebEngineProfile* profile)
{
    --m_liveProfiles;
    profile->setUrlRequestInterceptor(nullptr);
    // Deleted from the event loop, after the view's own tear-down; the interceptor after
    // the profile that may still point at it.
    profile->deleteLater();
    // take also removes the map entry, so a profile later made at the same address finds no stale
    // interceptor; a QPointer whose interceptor is already gone yields null and is skipped.
    if (RequestInterceptor* interceptor = m_interceptors.take(profile))
        interceptor->deleteLater();
}

void WebSettings::installRequestInterceptor(QQuickItem* webSurface, QString url, QVariantMap headersQml,
                                           bool includeMetadata)
{
    HttpHeaders headers;
    // A header with a line break or NUL is dropped on its own and the others are kept; its name is
    // percent-encoded in the log, so those bytes do not reach the log line.
    const auto add = [&headers](const QByteArray& name, const QByteArray& value) {
        if (!isSafeHeader(name, value)) {
            LOG(WARNING) << "Dropping header " << QString::fromUtf8(name.toPercentEncoding(" -_./:"))
                         << ": its name or value holds a line break or NUL";
            return;
        }
        headers.append({name, value});
    };
    for (auto it = headersQml.constBegin(); it != headersQml.constEnd(); ++it)
        add(it.key().toUtf8(), it.value().toByteArray());
    VLOG(1) << "Installing request interceptor for websurface " << address(webSurface)
              << ". Metadata included: " << (includeMetadata ? 1 : 0);
    if (includeMetadata) {
        for (const auto& header : m_metadata.getHeaders())
            add(header.first, header.second);
    }
    if (headers.isEmpty())
        return; // the one set with the profile keeps the files from the page

    QObject* view = findWebOutput(webSurface);
    // A view whose "profile" property holds no profile gets no headers.
    auto* profile = view ? view->property("profile").value<QQuickWebEngineProfile*>() : nullptr;
    if (!profile) {
        LOG(WARNING) << "No web profile to intercept requests of websurface " << address(webSurface);
        return;
    }
    // The target's host and scheme decide which requests carry the asset's own headers; see
    // carriesAssetHeaders.
    const QUrl target(url, QUrl::TolerantMode);
    VLOG(1) << "Intercept requests for: " << withEdgeAppIdsHidden(target.toDisplayString());
    setInterceptor(profile, target, headers);
}

void WebSettings::setInterceptor(QQuickWebEngineProfile* profile, const QUrl& target,
                                 const HttpHeaders& headers)
{
    auto* interceptor = new RequestInterceptor(m_contentPath, target, headers, this);
    // The new interceptor is installed before the old one is scheduled for deletion, so the
    // profile never points at a deleted one.
    profile->setUrlRequestInterceptor(interceptor);
    if (RequestInterceptor* previous = m_interceptors.value(profile))
        previous->deleteLater();
    m_interceptors.insert(profile, interceptor);
}

std::optional<bool> WebSettings::parseVerifySsl(const QString& content)
{
    // The value is trimmed and lower-cased first, so " Yes\n" reads as true.
    const QString value = content.trimmed().toLower();
    if (value == QLatin1String("true") || value == QLatin1String("1") || value == QLatin1String("yes"))
        return true;
    if (value == QLatin1String("false") || value == QLatin1String("0") || value == QLatin1String("no"))
        return false;
    return std::nullopt;
}

bool WebSettings::sslVerificationEnabled()
{
    // The file is read on every call, so a change to ".verify_ssl" applies at the next certificate
    // error.
    const QString content = ContentFolder(m_contentPath).verifySslSetting();
    if (content.isEmpty()) {
        LOG(WARNING) << "Unable to get ssl verification value from the config file";
        LOG(WARNING) << "VerifySsl will use the current value: " << (m_verifySsl ? 1 : 0);
        // An empty reading keeps the last value, which is true until the file says otherwise.
        return m_verifySsl;
    }
    if (const auto value = parseVerifySsl(content)) {
        m_verifySsl = *value;
    } else {
        // A typo must not turn certificate checks off.
        LOG(WARNING) << "Unrecognised value in .verify_ssl; certificates are verified";
        m_verifySsl = true;
    }
    VLOG(1) << "Ssl verification value set from the config file: " << (m_verifySsl ? 1 : 0);
    return m_verifySsl;
}

QString WebSettings::pageUrl(const QString& source) const
{
    // When toSchemeUrl finds no mapping it returns an empty URL, and the source is returned
    // exactly as given.
    const QUrl local = ContentSchemeHandler::toSchemeUrl(m_contentPath, QUrl(source, QUrl::TolerantMode));
    return local.isEmpty() ? source : local.toString(QUrl::FullyEncoded);
}

void WebSettings::setMetadata(const KestrovaMetadata& metadata)
{
    m_metadata = metadata;
}
