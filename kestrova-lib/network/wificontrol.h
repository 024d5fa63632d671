// WiFi and wired 802.1X set-up for the on-screen wizard, through NetworkManager.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

class WifiControlWorker;

// Scans for WiFi networks, lists one entry per network name and connects with a
// passphrase, or sets up a wired 802.1X (PEAP) connection; answers come as signals.
//
// NetworkManagerQt answers many questions with blocking bus calls, and a slow or absent
// NetworkManager would then stall the GUI thread and with it the keep-alive. All of its use
// therefore happens on a thread of its own, started at the first request: the constructor
// touches no bus, and a viewer without NetworkManager starts and plays as before.
class WifiControl : public QObject {
    Q_OBJECT
    // Why the last scan found nothing to list (no WiFi device, no NetworkManager); empty
    // when the scan could look.
    Q_PROPERTY(QString scanError READ scanError NOTIFY scanFinished)
public:
    explicit WifiControl(QObject* parent = nullptr);
    ~WifiControl() override;

    // The bus types of NetworkManager's calls: "NMVariantMapMap" (profile settings) and
    // "QDBusObjectPath", with their D-Bus marshalling.
    static void registerMetaTypes();

    // scanFinished follows once for every request.
    Q_INVOKABLE void requestAccessPointsScan();
    // The networks as the last finished scan left them: maps with "access_point_path",
    // "ssid" and "signal_strength", one per network name, ordered by name.
    Q_INVOKABLE QVariantList wifiAccessPoints() const;
    // connectionSucceeded or connectionFailed follows. Other WiFi profiles give way only
    // once the new one is active; a failed attempt leaves no profile behind.
    Q_INVOKABLE void addAndActivateConnection(const QString& accessPointPath, const QString& ssid,
                                              const QString& password);
    Q_INVOKABLE void addAndActivate8021WiredConnection(const QString& identity, const QString& password);

    QString scanError() const { return m_scanError; }

    // How long an activation may stay unfinished before it counts as failed.
    void setActivationTimeout(int msecs);

signals:
    void scanFinished();
    void connectionFailed(const QString& errorText);
    void connectionSucceeded();

private:
    WifiControlWorker* worker();

    WifiControlWorker* m_worker = nullptr; // on the NetworkManager thread
    QVariantList m_accessPoints;
    QString m_scanError;
    int m_activationTimeout;
};
