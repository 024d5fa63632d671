// Device metadata of the playlist with its three faces: HTTP headers for web and edge-app
// traffic, a JSON object for edge apps, and the decrypted per-app secrets.
#pragma once

#include "playlist/decrypter.h"
#include "base/httpheaders.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

class KestrovaMetadata {
public:
    using SecretMap = QMap<QString, QString>;
    // Each app's secrets by the app's name.
    using Secrets = QMap<QString, SecretMap>;

    // Empty: no headers, empty JSON, no secrets.
    KestrovaMetadata() = default;
    // Reads the "metadata" object and decrypts every secret of the "cipher_data" object.
    KestrovaMetadata(const QJsonObject& metadata, const QJsonObject& cipherData, Decrypter decrypter);
    // Reads the "metadata" object only; the secrets come later through setSecrets.
    KestrovaMetadata(const QJsonObject& metadata, Decrypter decrypter);

    // How many secrets "cipher_data" holds that this metadata would decrypt (none when the
    // metadata object is empty).
    static int secretCount(const QJsonObject& metadata, const QJsonObject& cipherData);
    // Decrypts every secret of "cipher_data"; a failed one is kept as an empty value, and
    // the failures of one call are told in one WARNING that counts them (app and secret
    // names, never values). Any thread: `cancelled` is looked at between secrets, and a
    // cancelled call gives nullopt without a word.
    static std::optional<Secrets> decryptSecrets(const QJsonObject& cipherData, const Decrypter& decrypter,
                                                 const std::atomic<bool>* cancelled = nullptr);
    void setSecrets(const Secrets& secrets) { m_secrets = secrets; }

    QJsonObject json() const { return m_json; }
    HttpHeaders getHeaders() const { return m_headers; }
    // The app's secrets by name; an app without an entry gets an empty map and an INFO line.
    SecretMap appSecrets(const QString& appName) const;
    void addHeaderIfNotEmpty(const QString& name, const QString& value);

    bool isEmpty() const { return m_isEmpty; }
    const QString& hostname() const { return m_hostname; }
    const QString& screenName() const { return m_screenName; }
    const QString& location() const { return m_location; }
    const QString& version() const { return m_version; }
    const QString& hardware() const { return m_hardware; }
    const QStringList& tags() const { return m_tags; }
    const QString& latitude() const { return m_latitude; }
    const QString& longitude() const { return m_longitude; }
    const Decrypter& decrypter() const { return m_decrypter; }
    const Secrets& secrets() const { return m_secrets; }

private:
    bool m_isEmpty = true;
    QString m_hostname;
    QString m_screenName;
    QString m_location;
    QString m_version;
    QString m_hardware;
    QStringList m_tags;
    QString m_latitude;
    QString m_longitude;
    HttpHeaders m_headers;
    QJsonObject m_json;
    Decrypter m_decrypter;
    Secrets m_secrets;
};

Q_DECLARE_METATYPE(KestrovaMetadata)
