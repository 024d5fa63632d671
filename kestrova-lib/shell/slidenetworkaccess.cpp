/*
 * Stands between the QML engine and the network: each request goes through the I/O-free rule
 * first. File reads it allows are opened beneath the content folder and answered from memory by a
 * HeldReply. Refused requests get a failing HeldReply and a rate-limited WARNING. Everything else
 * goes to the stock manager with redirects left to the engine. The factory hands every manager it
 * creates the same LogBudget, so refusals from all the engine's threads share one log allowance.
 */
#include "shell/slidenetworkaccess.h"

#include "base/logging.h"
#include "base/logtext.h"
#include "base/safefile.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <unistd.h>

namespace {

// Given to the single LogBudget each factory builds.
constexpr int kRefusalLinesPerMinute = 10;

// A finished reply from memory: a file's bytes, or an error. Its signals come from the
// event loop, in the order the engine's own file replies give them.
class HeldReply : public QNetworkReply {
public:
    // Carries the engine's request, URL and operation so the reply reads as an answer to that
    // request.
    HeldReply(const QNetworkRequest& request, QNetworkAccessManager::Operation operation, QObject* parent)
        : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
    }

    // The reply is already finished when returned, but its signals are queued. The caller gets to
    // connect before they fire; emitted here, they would reach nobody.
    void serve(const QByteArray& data)
    {
        m_data = data;
        // Unbuffered, so every read goes straight to readData over m_data.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setHeader(QNetworkRequest::ContentLengthHeader, qint64(m_data.size()));
        // What a file read answered before: slides test for 200.
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QByteArrayLiteral("OK"));
        setFinished(true);
        const qint64 size = m_data.size();
        QMetaObject::invokeMethod(this, [this, size] {
            emit metaDataChanged();
            emit downloadProgress(size, size);
            emit readyRead();
            emit finished();
        }, Qt::QueuedConnection);
    }

    // Opened as well, so the engine may read it; it yields no bytes. Then error, then finished.
    void fail(NetworkError code, const QString& text)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        setError(code, text);
        setFinished(true);
        QMetaObject::invokeMethod(this, [this, code] {
            emit errorOccurred(code);
            emit finished();
        }, Qt::QueuedConnection);
    }

    void abort() override {}
    // What is left of m_data past the read offset: 100 bytes with 40 read leaves 60.
    qint64 bytesAvailable() const override { return m_data.size() - m_offset + QNetworkReply::bytesAvailable(); }
    bool isSequential() const override { return true; }
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // With 10000 bytes, offset 8192 and maxSize 4096, count is 1808; the next call returns -1,
        // which marks the end.
        const qint64 count = qMin(maxSize, qint64(m_data.size()) - m_offset);
        if (count <= 0)
            return -1;
        memcpy(data, m_data.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
};

} // namespace

SlideNetworkAccess::SlideNetworkAccess(const QString& contentFolder, int edgePort, std::shared_ptr<LogBudget> refusals,
                                       QObject* parent)
    : QNetworkAccessManager(parent)
    , m_contentFolder(contentFolder)
    , m_edgePort(edgePort)
    , m_refusals(std::move(refusals))
{
    // A redirect is requested anew, through the same rule, never followed inside.
    setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

SlideNetworkAccess::Rule SlideNetworkAccess::rule(const QString& contentFolder, int edgePort, Operation operation,
                                                  const QUrl& url)
{
    // The scheme is compared without case, so "FILE:" URLs meet the same rule.
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0) {
        if (operation != GetOperation && operation != HeadOperation)
            return {Rule::Refuse, {}, QStringLiteral("slides write no files")};
        // Written out: "a/../b" names b. Whatever the path names, the file is opened beneath
        // the folder, so no link on the way leads out of it.
        const QString folder = QDir::cleanPath(contentFolder);
        const QString path = QDir::cleanPath(url.toLocalFile());
        if (folder.isEmpty() || !path.startsWith(folder + QLatin1Char('/')))
            return {Rule::Refuse, {}, QStringLiteral("slides read no files but those of the content folder")};
        // /srv/show/img/a.png gives "img/a.png", the path openBeneath takes.
        return {Rule::ServeFile, path.mid(folder.size() + 1), {}};
    }
    // Only the port is compared, so any host naming it is refused. A URL without a port reports
    // -1, and a port of 0 disables the check.
    if (edgePort > 0 && url.port() == edgePort)
        return {Rule::Refuse, {}, QStringLiteral("the edge apps' server answers their own pages only")};
    return {Rule::PassOn, {}, {}};
}

QNetworkReply* SlideNetworkAccess::createRequest(Operation operation, const QNetworkRequest& request,
                                                 QIODevice* outgoingData)
{
    const Rule decision = rule(m_contentFolder, m_edgePort, operation, request.url());
    switch (decision.kind) {
    case Rule::ServeFile:
        return serveFile(operation, request, decision.relative);
    case Rule::Refuse:
        return refuse(operation, request, decision.reason);
    case Rule::PassOn:
        break;
    }
    QNetworkRequest onward(request);
    // Set on the request itself as well. A redirect then comes back to the engine, whose new
    // request passes through rule again.
    onward.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return QNetworkAccessManager::createRequest(operation, onward, outgoingData);
}

QNetworkReply* SlideNetworkAccess::serveFile(Operation operation, const QNetworkRequest& request,
                                             const QString& relative)
{
    qint64 size = 0;
    QString error;
    // Yields the descriptor and the file's size; on failure the error text becomes the refusal
    // reason.
    const int fd = safefile::openBeneath(m_contentFolder, relative, &size, &error);
    if (fd < 0)
        return refuse(operation, request, error);
    // Checked before any byte is read, so a file over 64 MiB is never loaded.
    if (size > kMaxFileBytes) {
        ::close(fd);
        return refuse(operation, request,
                      QStringLiteral("the file has %1 bytes, more than the %2 a slide may read")
                          .arg(size)
                          .arg(kMaxFileBytes));
    }
    QFile file;
    QByteArray data;
    // On success QFile takes over the descriptor and closes it. On failure it is closed by hand,
    // so each path closes it once.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // A HEAD request gets an empty body.
        if (operation == GetOperation)
            data = file.read(kMaxFileBytes);
    } else {
        ::close(fd);
    }
    auto* reply = new HeldReply(request, operation, this);
    reply->serve(data);
    return reply;
}

QNetworkReply* SlideNetworkAccess::refuse(Operation operation, const QNetworkRequest& request, const QString& reason)
{
    int heldBack = 0;
    // A WARNING is written only when the shared budget gives a line. Lines it held back are
    // counted first in one INFO line.
    if (m_refusals->take(heldBack)) {
        if (heldBack > 0)
            LOG(INFO) << "Held back " << heldBack << " lines of requests refused to slides";
        // The URL is logged without query and fragment, with edge app ids hidden and escaped.
        LOG(WARNING) << "Refused "
                     << escapedForLog(withEdgeAppIdsHidden(request.url().toString(QUrl::RemoveQuery
                                                                                  | QUrl::RemoveFragment)))
                     << " to a slide: " << reason;
    }
    auto* reply = new HeldReply(request, operation, this);
    reply->fail(QNetworkReply::ContentAccessDenied, QStringLiteral("Refused: ") + reason);
    return reply;
}

SlideNetworkAccessFactory::SlideNetworkAccessFactory(const QString& contentFolder, int edgePort)
    : m_contentFolder(contentFolder)
    , m_edgePort(edgePort)
    , m_refusals(std::make_shared<LogBudget>(kRefusalLinesPerMinute))
{
}

// The engine passes the parent, which owns the manager; all of them share m_refusals.
QNetworkAccessManager* SlideNetworkAccessFactory::create(QObject* parent)
{
    return new SlideNetworkAccess(m_contentFolder, m_edgePort, m_refusals, parent);
}
