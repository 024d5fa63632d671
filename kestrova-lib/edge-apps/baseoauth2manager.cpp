#include "baseoauth2manager.h"

#include <QNetworkAccessManager>

BaseOAuth2Manager::BaseOAuth2Manager(QObject* parent, const TokenServices& services)
    : QObject(parent)
    , m_network(nullptr)
    , m_services(services)
{
}

void BaseOAuth2Manager::onReplyReceived(QNetworkReply*)
{
}
