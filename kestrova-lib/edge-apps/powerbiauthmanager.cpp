/*
 * Runs a two-step token exchange for each app. startAuthFlow first checks that the token endpoint
 * and both Power BI addresses may carry credentials, then POSTs the client-credentials form to the
 * token endpoint. The access token in that answer becomes the bearer token of a POST to the REST
 * service for an embed token, which is emitted with the embed address built from the same
 * PowerBiData. Each callback captures the app name and data by value, so every flow carries its
 * own state. Every failure path logs one ERROR line and emits failed.
 */
#include "edge-apps/powerbiauthmanager.h"

#include "base/logging.h"
#include "base/logtext.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUrl>

#include <glog/logging.h>

namespace {

// Names of the app settings the flow reads; all but kResource must be present for isConfigValid.
const QString kClientId = QStringLiteral("azure_ad_client_id");
const QString kClientSecret = QStringLiteral("azure_ad_client_secret");
const QString kScope = QStringLiteral("azure_ad_scope");
const QString kTenantId = QStringLiteral("azure_ad_tenant_id");
const QString kResource = QStringLiteral("azure_ad_resource");
const QString kResourceType = QStringLiteral("power_bi_resource_type");
const QString kResourceId = QStringLiteral("power_bi_resource_id");
const QString kGroupId = QStringLiteral("power_bi_group_id");

// A service's error answer goes into one log line, not all of it.
constexpr int kLoggedBodyLength = 2000;

} // namespace

using tokenrequest::pathSegment;

PowerBiAuthManager::PowerBiAuthManager(QObject* parent, const TokenServices& services)
    : QObject(parent)
    , m_network(new TokenNetwork(this))
    , m_services(services)
{
}

bool PowerBiAuthManager::isConfigValid(const QMap<QString, QString>& settings) const
{
    // Only presence is checked, so an empty value passes. A missing resource gives a URL with no
    // host, which refusal then turns down.
    for (const QString& name : {kClientId, kClientSecret, kScope, kTenantId, kResourceType, kResourceId, kGroupId})
        if (!settings.contains(name))
            return false;
    return true;
}

void PowerBiAuthManager::startAuthFlow(const QString& appName, const QMap<QString, QString>& settings)
{
    LOG(INFO) << "Starting PowerBi Auth Flow";
    // The tenant is percent-encoded and stays one path segment, while the resource is used as
    // written: resource R and tenant a/b give R/a%2Fb/oauth2/token.
    const QString url = QStringLiteral("%1/%2/oauth2/token").arg(settings.value(kResource), pathSegment(settings.value(kTenantId)));
    const QUrl azureUrl(url, QUrl::TolerantMode);
    const QString refused = refusal(appName, azureUrl);
    if (!refused.isEmpty()) {
        LOG(ERROR) << "Power Bi auth failed when obtaining AzureAd token: " << refused;
        emit failed(appName);
        return;
    }
    // The scope setting is sent as the form's resource field.
    const QByteArray body = tokenrequest::formBody({
        {QStringLiteral("client_id"), settings.value(kClientId)},
        {QStringLiteral("client_secret"), settings.value(kClientSecret)},
        {QStringLiteral("resource"), settings.value(kScope)},
        {QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
    });
    QNetworkRequest request(azureUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // The group, type and id travel in the callbacks because the settings map is not kept.
    const PowerBiData data{settings.value(kGroupId), settings.value(kResourceType), settings.value(kResourceId)};
    m_network->post(request, body, m_services.timeout, [this, appName, data](const TokenAnswer& answer) {
        onAzureTokenReceived(appName, answer, data);
    });
}

// Checks the three addresses in order and reports the first that fails, so a bad token endpoint is
// named before the REST or web address.
QString PowerBiAuthManager::refusal(const QString& appName, const QUrl& azureUrl) const
{
    // The embed address is checked with the others: the app's page loads it with the token.
    const QPair<QString, QUrl> addresses[] = {
        {kResource, azureUrl},
        {QStringLiteral("the Power BI REST address"), QUrl(m_services.powerBiApi)},
        {QStringLiteral("the Power BI web address"), QUrl(m_services.powerBiWeb)},
    };
    for (const auto& address : addresses)
        if (!tokenrequest::mayCarrySecrets(address.second))
            return tokenrequest::refusedAddress(address.first, appName);
    return {};
}

void PowerBiAuthManager::onAzureTokenReceived(const QString& appName, const TokenAnswer& answer, const PowerBiData& data)
{
    // Needs a successful exchange and a non-empty string access_token that is fit for a header.
    // Any other answer, including a success without that member, is a failure.
    if (const auto token = tokenrequest::tokenFromExchange(answer, QStringLiteral("access_token"))) {
        getPowerBiEmbedToken(appName, *token, data);
        return;
    }
    // failureReason says that no usable token was found when the answer carries no failure text of
    // its own.
    LOG(ERROR) << "Power Bi auth failed when obtaining AzureAd token: " << tokenrequest::failureReason(answer);
    emit failed(appName);
}

void PowerBiAuthManager::getPowerBiEmbedToken(const QString& appName, const QString& azureToken,
                                              const PowerBiData& data)
{
    // Group g, type report and id 7 give <api>/v1.0/myorg/groups/g/reports/7/GenerateToken: the s
    // after the type makes the collection name plural.
    const QString url = m_services.powerBiApi
        + QStringLiteral("/v1.0/myorg/groups/%1/%2s/%3/GenerateToken")
              .arg(pathSegment(data.groupId), pathSegment(data.resourceType), pathSegment(data.resourceId));
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The Azure token already passed the header-value check in tokenFromExchange before it is
    // placed here.
    request.setRawHeader("Authorization", "Bearer " + azureToken.toUtf8());
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("accessLevel"), QStringLiteral("View")}}).toJson(QJsonDocument::Indented);
    m_network->post(request, body, m_services.timeout, [this, appName, data](const TokenAnswer& answer) {
        onPowerBiTokenReceived(appName, answer, data);
    });
}

void PowerBiAuthManager::onPowerBiTokenReceived(const QString& appName, const TokenAnswer& answer,
                                                const PowerBiData& data)
{
    // A success still needs a usable token member. A success without one falls through to the
    // error log with its status and body.
    if (answer.succeeded) {
        LOG(INFO) << "Power BI token received";
        if (const auto token = tokenrequest::tokenFromAnswer(answer.body, QStringLiteral("token"))) {
            emit success(appName, *token, embedUrl(data));
            return;
        }
    }
    // The body is cut to kLoggedBodyLength bytes and escaped, so one answer stays on one log line.
    LOG(ERROR) << "Failed to get PowerBI embed token: " << tokenrequest::failureReason(answer)
               << " HTTP Code: " << answer.status
               << " Response Body: " << escapedForLog(QString::fromUtf8(answer.body.left(kLoggedBodyLength)));
    emit failed(appName);
}

QString PowerBiAuthManager::embedUrl(const PowerBiData& data) const
{
    // One encoded type fills both %1 markers. The id and the group are encoded too, so an & in
    // them cannot add a query field.
    const QString type = pathSegment(data.resourceType);
    return m_services.powerBiWeb
        + QStringLiteral("/%1Embed?%1Id=%2&groupId=%3").arg(type, pathSegment(data.resourceId), pathSegment(data.groupId));
}
