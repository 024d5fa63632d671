#include "tokenrequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {
const char kTimedOut[] = "tokenRequestTimedOut";
const char kTooLarge[] = "tokenRequestTooLarge";
// Token answers are small; a larger one is not kept in memory.
constexpr qint64 kMaxAnswerSize = 1024 * 1024;
} // namespace

namespace tokenrequest {

QByteArray formBody(const QList<QPair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& field : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
    }
    return body;
}

std::optional<QString> tokenFromAnswer(const QByteArray& body, const QString& member)
{
    const QJsonValue value = QJsonDocument::fromJson(body).object().value(member);
    if (!value.isString())
        return std::nullopt;
    const QString token = value.toString();
    if (token.isEmpty() || token.contains(QLatin1Char('\r')) || token.contains(QLatin1Char('\n'))
        || token.contains(QChar(0)))
        return std::nullopt;
    return token;
}

std::optional<QString> tokenFromReply(QNetworkReply* reply, const QString& member)
{
    if (reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return tokenFromAnswer(reply->readAll(), member);
}

QString pathSegment(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QNetworkAccessManager* networkOf(QObject* owner, QNetworkAccessManager*& network)
{
    if (!network)
        network = new QNetworkAccessManager(owner);
    return network;
}

QNetworkReply* post(QNetworkAccessManager* network, const QNetworkRequest& request, const QByteArray& body,
                    const QString& appName, std::chrono::milliseconds timeout)
{
    QNetworkReply* reply = network->post(request, body);
    reply->setProperty("appName", appName);
    // A deadline for the whole exchange: Qt's own transfer time-out restarts with every
    // byte, so a trickling endpoint would hold the flow open for good.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kTimedOut, true);
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(int(timeout.count()));
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxAnswerSize && !reply->property(kTooLarge).toBool()) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    });
    return reply;
}

QString failureReason(QNetworkReply* reply)
{
    if (reply->property(kTimedOut).toBool())
        return QStringLiteral("no answer within the time-out");
    if (reply->property(kTooLarge).toBool())
        return QStringLiteral("the answer is too large");
    if (reply->error() != QNetworkReply::NoError) {
        // The endpoint may come from an app's secrets: its URL stays out of the log.
        QString reason = reply->errorString();
        const QUrl url = reply->request().url();
        for (const QString& form : {url.toString(), url.toDisplayString(), url.toString(QUrl::FullyEncoded)})
            if (!form.isEmpty())
                reason.replace(form, QStringLiteral("<token endpoint>"));
        return reason;
    }
    return QStringLiteral("the answer holds no usable token");
}

} // namespace tokenrequest
