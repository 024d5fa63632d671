/*
 * Gets an OAuth2 client-credentials token for a remote edge app from the endpoint named in its
 * settings and reports it through oauthSuccess or oauthFailed. startOAuthFlow posts the client id,
 * secret and optional scope and audience as a form, and the network layer's callback hands the
 * answer to onReplyReceived for the same app name.
 */
#include "edge-apps/genericoauth2manager.h"

#include "base/logging.h"

#include <QNetworkRequest>
#include <QUrl>

#include <glog/logging.h>

namespace {
// Keys looked up in the settings map the caller passes in, not form field names.
const QString kClientId = QStringLiteral("oauth2_client_id");
const QString kClientSecret = QStringLiteral("oauth2_client_secret");
const QString kEndpoint = QStringLiteral("oauth2_endpoint");
const QString kScope = QStringLiteral("oauth2_scope");
const QString kAudience = QStringLiteral("oauth2_audience");
} // namespace

GenericOauth2Manager::GenericOauth2Manager(QObject* parent, const TokenServices& services)
    : BaseOAuth2Manager(parent, services)
{
}

bool GenericOauth2Manager::isConfigValid(const QMap<QString, QString>& settings) const
{
    return settings.contains(kClientId) && settings.contains(kClientSecret) && settings.contains(kEndpoint);
}

void GenericOauth2Manager::startOAuthFlow(const QString& appName, const QMap<QString, QString>& settings)
{
    const QUrl endpoint(settings.value(kEndpoint), QUrl::TolerantMode);
    // The check comes before the form is built, so an endpoint refused here never receives the
    // client secret; oauthFailed is emitted before this call returns.
    if (!tokenrequest::mayCarrySecrets(endpoint)) {
        LOG(ERROR) << "OAuth request failed: " << tokenrequest::refusedAddress(kEndpoint, appName);
        emit oauthFailed(appName);
        return;
    }
    QList<QPair<QString, QString>> fields{
        {QStringLiteral("client_id"), settings.value(kClientId)},
        {QStringLiteral("client_secret"), settings.value(kClientSecret)},
        {QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
    };
    // A present key is sent even when its value is empty; an absent one adds no field.
    if (settings.contains(kScope))
        fields.append({QStringLiteral("scope"), settings.value(kScope)});
    if (settings.contains(kAudience))
        fields.append({QStringLiteral("audience"), settings.value(kAudience)});

    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    m_network->post(request, tokenrequest::formBody(fields), m_services.timeout,
                    [this, appName](const TokenAnswer& answer) { onReplyReceived(appName, answer); });
}

void GenericOauth2Manager::onReplyReceived(const QString& appName, const TokenAnswer& answer)
{
    if (const auto token = tokenrequest::tokenFromExchange(answer, QStringLiteral("access_token"))) {
        emit oauthSuccess(appName, *token);
        return;
    }
    LOG(ERROR) << "OAuth request failed: " << tokenrequest::failureReason(answer);
    emit oauthFailed(appName);
}
