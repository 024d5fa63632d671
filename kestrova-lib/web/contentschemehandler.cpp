#include "web/contentschemehandler.h"

#include "base/logging.h"
#include "base/logtext.h"
#include "base/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <unistd.h>

namespace {

// Every URL of the scheme names this host: pages of the content folder are one origin,
// so their fetches and XMLHttpRequests of each other's files are same-origin ones.
const QString kHost = QStringLiteral("content");

// The content folder's path as a prefix, cleaned, without a final "/".
QString folderPath(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

} // namespace

ContentSchemeHandler::ContentSchemeHandler(const QString& contentFolder, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent)
    , m_contentFolder(contentFolder)
{
}

QByteArray ContentSchemeHandler::scheme()
{
    return QByteArrayLiteral("kestrova-content");
}

void ContentSchemeHandler::registerScheme()
{
    QWebEngineUrlScheme definition(scheme());
    definition.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Local: pages from the network may not load its files. Secure, as file:// pages
    // were: the page may use what needs a secure context. Not CORS-enabled: that lets no
    // fetch() through in this engine (file:// had none either), XMLHttpRequest works.
    definition.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme
                        | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(definition);
}

QUrl ContentSchemeHandler::toSchemeUrl(const QString& contentFolder, const QUrl& url)
{
    if (!url.isLocalFile() || contentFolder.isEmpty())
        return QUrl();
    const QString path = QDir::cleanPath(url.toLocalFile());
    QString relative;
    // The folder as given, or where it leads when it is a link itself.
    for (const QString& folder : {folderPath(contentFolder), QFileInfo(contentFolder).canonicalFilePath()}) {
        if (!folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'))) {
            relative = path.mid(folder.size() + 1);
            break;
        }
    }
    if (relative.isEmpty())
        return QUrl();
    QUrl result;
    result.setScheme(QString::fromLatin1(scheme()));
    result.setHost(kHost);
    result.setPath(QLatin1Char('/') + relative);
    if (url.hasQuery())
        result.setQuery(url.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    if (url.hasFragment())
        result.setFragment(url.fragment(QUrl::FullyEncoded), QUrl::TolerantMode);
    return result;
}

QString ContentSchemeHandler::relativePath(const QUrl& url)
{
    if (url.scheme() != QLatin1String(scheme()) || url.host() != kHost)
        return QString();
    QString path = url.path(QUrl::FullyDecoded);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

bool ContentSchemeHandler::mayServe(const QUrl& initiator)
{
    return initiator.isEmpty() || (initiator.scheme() == QLatin1String(scheme()) && initiator.host() == kHost);
}

int ContentSchemeHandler::open(const QString& contentFolder, const QUrl& url, QString* error)
{
    const QString relative = relativePath(url);
    if (relative.isEmpty()) {
        *error = QStringLiteral("it names no file of the content folder");
        return -1;
    }
    if (relative.contains(QChar(0))) {
        *error = QStringLiteral("its name holds a NUL");
        return -1;
    }
    qint64 size = 0;
    return safefile::openBeneath(contentFolder, relative, &size, error);
}

void ContentSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    const auto refuse = [&](const QString& reason, QWebEngineUrlRequestJob::Error code) {
        job->fail(code);
        int heldBack = 0;
        if (m_refusalLines.take(heldBack)) {
            const QUrl initiator = job->initiator();
            LOG(WARNING) << "Refused the file " << escapedForLog(relativePath(url)) << " of the content folder"
                         << (initiator.isEmpty() ? QString() : QStringLiteral(" to ") + escapedForLog(initiator.toString()))
                         << ": " << escapedForLog(reason)
                         << (heldBack > 0 ? QStringLiteral(" (%1 more refusals not logged)").arg(heldBack) : QString());
        }
    };
    if (!mayServe(job->initiator()))
        return refuse(QStringLiteral("only pages of the content folder load its files"),
                      QWebEngineUrlRequestJob::RequestDenied);
    if (job->requestMethod() != QByteArrayLiteral("GET"))
        return refuse(QStringLiteral("a %1 request; files are only read").arg(QString::fromLatin1(job->requestMethod())),
                      QWebEngineUrlRequestJob::RequestDenied);
    QString error;
    const int fd = open(m_contentFolder, url, &error);
    if (fd < 0)
        return refuse(error, QWebEngineUrlRequestJob::UrlNotFound);
    // Read by the engine on its IO thread, as the page consumes it; freed with the job.
    auto* file = new QFile();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return refuse(QStringLiteral("the opened file cannot be read"), QWebEngineUrlRequestJob::RequestFailed);
    }
    connect(job, &QObject::destroyed, file, &QObject::deleteLater);
    job->reply(m_contentTypes.of(QFileInfo(relativePath(url)).fileName()), file);
}
