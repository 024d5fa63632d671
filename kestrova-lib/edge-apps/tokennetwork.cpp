#include "edge-apps/tokennetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

#include <stdlib.h>
#include <unistd.h>

#include <glog/logging.h>

namespace {

// Token answers are small; a larger one is not kept in memory.
constexpr qint64 kMaxAnswerSize = 1024 * 1024;
// How long the owner's destruction waits for the network thread to end.
constexpr unsigned long kStopWaitMs = 1000;

// The endpoint may come from an app's secrets: its URL stays out of the failure text.
QString withoutUrl(QString text, const QUrl& url)
{
    for (const QString& form : {url.toString(), url.toDisplayString(), url.toString(QUrl::FullyEncoded)})
        if (!form.isEmpty())
            text.replace(form, QStringLiteral("<token endpoint>"));
    return text;
}

// Network threads making their network access manager right now: the wait on the bus
// happens there.
std::atomic<int> g_makingNetwork{0};

// At exit Qt tears its bus connection down, and that tear-down never ends while another
// thread still waits for an answer on the bus, as Qt's bearer thread does while a network
// access manager is made. An exit in that time therefore ends the process at once, with
// the status it was given.
void endWithoutTearDownWhileMaking(int status, void*)
{
    if (g_makingNetwork.load() > 0)
        _exit(status);
}

} // namespace

// The network side of TokenNetwork: its network access manager is made on the network
// thread at the first request, and each reply goes back as a TokenAnswer.
class TokenNetworkWorker : public QObject {
    Q_OBJECT
public:
    void post(quint64 id, const QNetworkRequest& request, const QByteArray& body)
    {
        if (!m_network) {
            ++g_makingNetwork;
            m_network = new QNetworkAccessManager(this);
            --g_makingNetwork;
        }
        QNetworkReply* reply = m_network->post(request, body);
        m_replies.insert(id, reply);
        auto tooLarge = std::make_shared<bool>(false);
        connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64) {
            if (received > kMaxAnswerSize && !*tooLarge) {
                *tooLarge = true;
                reply->abort();
            }
        });
        connect(reply, &QNetworkReply::finished, this, [this, id, reply, tooLarge] {
            m_replies.remove(id);
            reply->deleteLater();
            TokenAnswer answer;
            answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            answer.succeeded = reply->error() == QNetworkReply::NoError;
            if (*tooLarge)
                answer.failure = QStringLiteral("the answer is too large");
            else if (!answer.succeeded)
                answer.failure = withoutUrl(reply->errorString(), reply->request().url());
            if (!*tooLarge && reply->isOpen()) // an aborted reply is closed
                answer.body = reply->readAll();
            emit answered(id, answer);
        });
    }

    // The owner has given up on the request (its time-out).
    void abort(quint64 id)
    {
        if (QNetworkReply* reply = m_replies.value(id))
            reply->abort();
    }

signals:
    void answered(quint64 id, const TokenAnswer& answer);

private:
    QNetworkAccessManager* m_network = nullptr;
    QHash<quint64, QNetworkReply*> m_replies;
};

TokenNetwork::TokenNetwork(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<TokenAnswer>();
}

TokenNetwork::~TokenNetwork()
{
    if (!m_thread)
        return;
    m_thread->quit();
    if (m_thread->wait(kStopWaitMs)) {
        delete m_thread; // the worker went with the thread's end
        return;
    }
    // Held up in the bus: a running thread cannot be deleted, so it and its worker are left
    // to end with the process.
    LOG(WARNING) << "Token request thread is still waiting for the network service; left to end with the program";
}

void TokenNetwork::post(const QNetworkRequest& request, const QByteArray& body, std::chrono::milliseconds timeout,
                        std::function<void(const TokenAnswer&)> done)
{
    if (!m_thread) {
        // Registered after the bus connection was made (the viewer's own service), so that
        // it runs before the connection's tear-down.
        static std::once_flag registered;
        std::call_once(registered, [] { on_exit(endWithoutTearDownWhileMaking, nullptr); });
        m_thread = new QThread;
        m_thread->setObjectName(QStringLiteral("Token requests"));
        m_worker = new TokenNetworkWorker;
        m_worker->moveToThread(m_thread);
        connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        connect(m_worker, &TokenNetworkWorker::answered, this, &TokenNetwork::onAnswered, Qt::QueuedConnection);
        m_thread->start();
    }
    const quint64 id = m_nextId++;
    // A deadline for the whole exchange, kept here: Qt's own transfer time-out restarts with
    // every byte, and a network thread held up in the bus would never see its own timer.
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, id] { onTimedOut(id); });
    deadline->start(int(timeout.count()));
    m_pending.insert(id, {deadline, std::move(done)});
    TokenNetworkWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, id, request, body] { worker->post(id, request, body); },
                              Qt::QueuedConnection);
}

void TokenNetwork::onAnswered(quint64 id, const TokenAnswer& answer)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return; // timed out before
    const Pending pending = *it;
    m_pending.erase(it);
    // Not deleted here: this may run inside the timer's own signal.
    pending.deadline->stop();
    pending.deadline->deleteLater();
    pending.done(answer);
}

void TokenNetwork::onTimedOut(quint64 id)
{
    TokenNetworkWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, id] { worker->abort(id); }, Qt::QueuedConnection);
    TokenAnswer answer;
    answer.failure = QStringLiteral("no answer within the time-out");
    onAnswered(id, answer);
}

#include "tokennetwork.moc"
