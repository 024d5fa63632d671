/*
 * Builds the device metadata from the playlist's "metadata" and "cipher_data" JSON objects. The
 * constructors read named fields into members, add the version and the hardware to a copy of the
 * JSON, and turn each nonempty field into an X-Kestrova header. decryptSecrets walks the "secrets"
 * object of "cipher_data" app by app with one Decrypter::Session, so a key file is parsed once for
 * the whole walk. secretCount counts the same entries without decrypting them, and appSecrets
 * looks up one app's map afterwards.
 */
#include "playlist/kestrovametadata.h"

#include "base/devicefacts.h"
#include "base/logging.h"

#include <QJsonArray>

// The delegating constructor has already run. No cancel flag is passed, so decryptSecrets cannot
// give nullopt and the dereference always has a value.
KestrovaMetadata::KestrovaMetadata(const QJsonObject& metadata, const QJsonObject& cipherData, Decrypter decrypter)
    : KestrovaMetadata(metadata, std::move(decrypter))
{
    // An empty metadata object stays empty: not even the secrets are read.
    if (!metadata.isEmpty())
        m_secrets = *decryptSecrets(cipherData, m_decrypter);
}

KestrovaMetadata::KestrovaMetadata(const QJsonObject& metadata, Decrypter decrypter)
    : m_isEmpty(metadata.isEmpty())
    , m_json(metadata)
    , m_decrypter(std::move(decrypter))
{
    if (m_isEmpty)
        return;

    // A missing or non-string field reads as an empty text, which then adds no header.
    m_hostname = metadata.value(QStringLiteral("hostname")).toString();
    m_screenName = metadata.value(QStringLiteral("screen_name")).toString();
    m_location = metadata.value(QStringLiteral("location")).toString();
    // The package's version where the packaging states one, else the build's own.
    m_version = qEnvironmentVariableIsSet("SNAP_VERSION") ? qEnvironmentVariable("SNAP_VERSION")
                                                          : devicefacts::programVersion();
    // QJsonArray::at outside the array gives an undefined value, and toString of any non-string
    // value is empty. So with fewer than two string coordinates, the missing lat or lng header is
    // simply left out.
    const QJsonArray coordinates = metadata.value(QStringLiteral("coordinates")).toArray();
    m_latitude = coordinates.at(0).toString();
    m_longitude = coordinates.at(1).toString();
    m_hardware = devicefacts::hardware();

    // Inserted into the copy only, after the fields were read, so edge apps see these two keys
    // next to the playlist's own.
    m_json.insert(QStringLiteral("kestrova_version"), m_version);
    m_json.insert(QStringLiteral("hardware"), m_hardware);

    // Non-string tags become empty entries: ["a", 3, "b"] gives the header value "a,,b".
    const QJsonArray tags = metadata.value(QStringLiteral("tags")).toArray();
    for (const QJsonValue& tag : tags)
        m_tags.append(tag.toString());

    addHeaderIfNotEmpty(QStringLiteral("X-Kestrova-hostname"), m_hostname);
    addHeaderIfNotEmpty(QStringLiteral("X-Kestrova-screen-name"), m_screenName);
    addHeaderIfNotEmpty(QStringLiteral("X-Kestrova-location-name"), m_location);
    addHeaderIfNotEmpty(QStringLiteral("X-Kestrova-hardware"), m_hardware);
    addHeaderIfNotEmpty(QStringLiteral("X-Kestrova-version"), m_version);
    addHeaderIfNotEmpty(QStringLiteral("X-Kestrova-lat"), m_latitude);
    addHeaderIfNotEmpty(QStringLiteral("X-Kestrova-lng"), m_longitude);
    addHeaderIfNotEmpty(QStringLiteral("X-Kestrova-tags"), m_tags.join(QLatin1Char(',')));
    // A nonempty metadata object whose fields give no header still counts as empty, although
    // m_json holds it.
    m_isEmpty = m_headers.isEmpty();
}

// Example: {"secrets": {"a": {"x": …, "y": …}, "b": {"z": …}}} counts 3. An app whose value is not
// an object counts 0.
int KestrovaMetadata::secretCount(const QJsonObject& metadata, const QJsonObject& cipherData)
{
    if (metadata.isEmpty())
        return 0;
    int count = 0;
    const QJsonObject apps = cipherData.value(QStringLiteral("secrets")).toObject();
    for (auto app = apps.constBegin(); app != apps.constEnd(); ++app)
        count += app.value().toObject().size();
    return count;
}

std::optional<KestrovaMetadata::Secrets> KestrovaMetadata::decryptSecrets(const QJsonObject& cipherData,
                                                                          const Decrypter& decrypter,
                                                                          const std::atomic<bool>* cancelled)
{
    // The names of a few apps with failures go into the warning, with how many of each.
    constexpr int kAppsNamed = 5;
    Secrets result;
    int total = 0;
    int failed = 0;
    QStringList failedApps;
    QString firstError;
    // The key is read once for all of them.
    Decrypter::Session session(decrypter);
    // A missing or non-object "secrets" reads as an empty object, which gives an empty map and no
    // warning.
    const QJsonObject apps = cipherData.value(QStringLiteral("secrets")).toObject();
    for (auto app = apps.constBegin(); app != apps.constEnd(); ++app) {
        SecretMap appSecrets;
        int appFailed = 0;
        const QJsonObject secrets = app.value().toObject();
        for (auto secret = secrets.constBegin(); secret != secrets.constEnd(); ++secret) {
            // The flag is checked before each secret. A cancelled call drops everything decrypted
            // so far instead of returning part of it.
            if (cancelled && cancelled->load())
                return std::nullopt;
            QString error;
            // A failed secret is stored under its name with the empty text that decrypt gives
            // back.
            appSecrets.insert(secret.key(), session.decrypt(secret.value().toString(), &error));
            ++total;
            if (!error.isEmpty()) {
                ++appFailed;
                if (firstError.isEmpty())
                    firstError = error;
            }
        }
        // Only the first five failing apps in iteration order are named. With exactly five, the "
        // and maybe others" suffix still appears, because the code cannot tell that case from
        // more.
        if (appFailed > 0 && failedApps.size() < kAppsNamed)
            failedApps.append(QStringLiteral("%1 (%2)").arg(app.key()).arg(appFailed));
        failed += appFailed;
        // An app is entered even when all its secrets failed, so appSecrets finds it and logs no
        // INFO line.
        result.insert(app.key(), appSecrets);
    }
    if (failed > 0) {
        LOG(WARNING) << failed << " of " << total << " secrets of the playlist cannot be decrypted and stay empty, of "
                     << failedApps.join(QStringLiteral(", "))
                     << (failedApps.size() == kAppsNamed ? QStringLiteral(" and maybe others") : QString())
                     << "; the first: " << firstError;
    }
    return result;
}

KestrovaMetadata::SecretMap KestrovaMetadata::appSecrets(const QString& appName) const
{
    const auto found = m_secrets.constFind(appName);
    if (found == m_secrets.constEnd()) {
        LOG(INFO) << "App " << appName << " has no secrets.";
        return {};
    }
    // Returned by value, so the caller's map is not tied to m_secrets.
    return found.value();
}

void KestrovaMetadata::addHeaderIfNotEmpty(const QString& name, const QString& value)
{
    if (!value.isEmpty())
        m_headers.append(qMakePair(name.toUtf8(), value.toUtf8()));
}
