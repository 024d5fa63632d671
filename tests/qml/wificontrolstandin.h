// Stands in for WifiControl ("wifiControl") under the wizard's QML tests: it records what
// the wizard asks for and answers only when a test says so (tests emit its signals).
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

class WifiControlStandIn : public QObject {
    Q_OBJECT
    // What wifiAccessPoints() hands out.
    Q_PROPERTY(QVariantList accessPoints MEMBER m_accessPoints)
    Q_PROPERTY(QString scanError MEMBER m_scanError NOTIFY scanFinished)
    Q_PROPERTY(int scanRequests MEMBER m_scanRequests)
    // One { accessPointPath, ssid, password } per connection request.
    Q_PROPERTY(QVariantList connectionRequests MEMBER m_connectionRequests)
public:
    using QObject::QObject;

    Q_INVOKABLE void requestAccessPointsScan() { ++m_scanRequests; }
    Q_INVOKABLE QVariantList wifiAccessPoints() const { return m_accessPoints; }
    Q_INVOKABLE void addAndActivateConnection(const QString& accessPointPath, const QString& ssid, const QString& password);
    Q_INVOKABLE void addAndActivate8021WiredConnection(const QString& identity, const QString& password);
    Q_INVOKABLE void reset();

signals:
    void scanFinished();
    void connectionFailed(const QString& errorText);
    void connectionSucceeded();

private:
    QVariantList m_accessPoints;
    QString m_scanError;
    int m_scanRequests = 0;
    QVariantList m_connectionRequests;
};
