/*
 * Gives each OAuth2 token manager its own token network, a child of the manager, and the token
 * services.
 */
#include "edge-apps/baseoauth2manager.h"

BaseOAuth2Manager::BaseOAuth2Manager(QObject* parent, const TokenServices& services)
    : QObject(parent)
    , m_network(new TokenNetwork(this))
    , m_services(services)
{
}

void BaseOAuth2Manager::onReplyReceived(const QString&, const TokenAnswer&)
{
}
