/*
 * Helpers shared by the token flows: form bodies, token extraction from JSON answers, path
 * encoding, failure wording and the decision on which addresses may carry credentials.
 */
#include "edge-apps/tokenrequest.h"

#include "base/httpheaders.h"
#include "edge-apps/loopback.h"
#include "edge-apps/tokennetwork.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace tokenrequest {

QByteArray formBody(const QList<QPair<QString, QString>>& fields)
{
    QByteArray body;
    for (const auto& field : fields) {
        // Fields are joined with & in list order, and an empty list gives an empty body. Example:
        // field a with value x y gives a=x%20y.
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
    }
    return body;
}

std::optional<QString> tokenFromAnswer(const QByteArray& body, const QString& member)
{
    // A body that is not a JSON object yields an undefined value, which is not a string, so no
    // token comes back.
    const QJsonValue value = QJsonDocument::fromJson(body).object().value(member);
    if (!value.isString())
        return std::nullopt;
    const QString token = value.toString();
    // The token becomes an Authorization value.
    if (token.isEmpty() || !isSafeHeaderValue(token.toUtf8()))
        return std::nullopt;
    return token;
}

std::optional<QString> tokenFromExchange(const TokenAnswer& answer, const QString& member)
{
    if (!answer.succeeded)
        return std::nullopt;
    return tokenFromAnswer(answer.body, member);
}

QString pathSegment(const QString& value)
{
    // Everything but unreserved characters is encoded, the slash included, so a value stays one
    // segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString failureReason(const TokenAnswer& answer)
{
    return answer.failure.isEmpty() ? QStringLiteral("the answer holds no usable token") : answer.failure;
}

bool mayCarrySecrets(const QUrl& url)
{
    // Allows https to any host, or http only to a loopback host. A URL with no host, such as a
    // relative one, is refused.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

QString refusedAddress(const QString& source, const QString& appName)
{
    return QStringLiteral("%1 of app %2 is not an https:// address; no credentials are sent in clear")
        .arg(source, appName);
}

} // namespace tokenrequest
