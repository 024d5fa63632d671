/*
 * Turns base64 text into plaintext with an RSA key that is held either in a PKCS#8 file or on a
 * token. Decrypter::decrypt builds a throwaway Session for each call. A Session loads the key file
 * at its first text and keeps the parsed key, its RNG and its decryptor in a LoadedKey for later
 * texts; if the load failed, it keeps the failure and hands it out again. Every Botan or token
 * step runs inside guarded, so an exception becomes an Outcome with an error text.
 */
#include "playlist/decrypter.h"

#include "base/logging.h"
#include "playlist/pkcs11token.h"

#include <QByteArray>
#include <QFile>

#include <botan/data_src.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/system_rng.h>

#include <exception>
#include <memory>
#include <utility>

namespace {

// Three results are possible: plaintext with no error, an error, or neither. Session::decrypt
// reports the last as "Can't decrypt data.".
struct Outcome {
    QByteArray plaintext;
    QString error; // set when decryption went wrong, rather than merely giving nothing
    bool errorIsWhole = false; // the error is the whole message, not the reason for "Can't decrypt data"
};

// A key file read and parsed, with its decryptor (making one costs about as much as a
// decryption): ready for many texts, or what went wrong.
struct LoadedKey {
    std::unique_ptr<Botan::Private_Key> key;
    Botan::System_RNG rng;
    // Members are destroyed in reverse order, so the decryptor goes before the rng and the key it
    // was built from.
    std::unique_ptr<Botan::PK_Decryptor_EME> decryptor;
    Outcome failure;
};

// Botan reports every failure as an exception; so may an allocation on either path.
template <typename Step>
Outcome guarded(Step step)
{
    // Callers tell success from failure by error.isEmpty() alone, so an exception with an empty
    // what() must still yield a nonempty text.
    try {
        return step();
    } catch (const std::exception& e) {
        const QString description = QString::fromUtf8(e.what());
        return {{}, description.isEmpty() ? QStringLiteral("unknown error") : description};
    } catch (...) {
        return {{}, QStringLiteral("unknown error")};
    }
}

void loadKeyFile(const QString& path, LoadedKey& loaded)
{
    // On success the failure stays default, with an empty error; Session checks whether the
    // decryptor is set, not this field.
    loaded.failure = guarded([&]() -> Outcome {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {{}, QStringLiteral("Can't open private key file."), true};
        const QByteArray keyBytes = file.readAll();
        Botan::DataSource_Memory source(reinterpret_cast<const uint8_t*>(keyBytes.constData()),
                                        size_t(keyBytes.size()));
        // Botan's load_key throws on data it cannot parse, and guarded turns that into the failure
        // text.
        std::unique_ptr<Botan::Private_Key> key = Botan::PKCS8::load_key(source);
        if (key->algo_name() != "RSA")
            return {{}, QStringLiteral("Private key is %1, not RSA").arg(QString::fromStdString(key->algo_name()))};
        // The decryptor is built from *key before the key moves into loaded; moving a unique_ptr
        // leaves the key object at the same address.
        loaded.decryptor = std::make_unique<Botan::PK_Decryptor_EME>(*key, loaded.rng, "OAEP(SHA-256)");
        loaded.key = std::move(key);
        return {};
    });
}

Outcome decryptWithKeyFile(Botan::PK_Decryptor_EME& decryptor, const QByteArray& cipherText)
{
    // A wrong key or damaged ciphertext makes Botan's decrypt throw, and guarded reports it as the
    // reason.
    return guarded([&]() -> Outcome {
        const Botan::secure_vector<uint8_t> plain =
            decryptor.decrypt(reinterpret_cast<const uint8_t*>(cipherText.constData()), size_t(cipherText.size()));
        return {QByteArray(reinterpret_cast<const char*>(plain.data()), int(plain.size())), {}};
    });
}

Outcome decryptOnTheToken(const QByteArray& cipherText)
{
    return guarded([&]() -> Outcome {
        // The token's error keeps errorIsWhole false, so it gets the "Can't decrypt data: "
        // prefix.
        const TokenResult token = decryptOnToken(cipherText);
        return {token.plaintext, token.error};
    });
}

} // namespace

Decrypter::Decrypter(QString keyPath)
    : m_keyPath(std::move(keyPath))
{
}

QString Decrypter::decrypt(const QString& cipherText) const
{
    QString error;
    const QString plaintext = decrypt(cipherText, &error);
    if (!error.isEmpty())
        LOG(WARNING) << error;
    return plaintext;
}

QString Decrypter::decrypt(const QString& cipherText, QString* error) const
{
    // A fresh Session per call means a key file is read and parsed again on every call of this
    // overload.
    return Session(*this).decrypt(cipherText, error);
}

struct Decrypter::Session::Key {
    LoadedKey file;
};

Decrypter::Session::Session(const Decrypter& decrypter)
    : m_keyPath(decrypter.m_keyPath)
{
}

Decrypter::Session::~Session() = default;

QString Decrypter::Session::decrypt(const QString& cipherText, QString* error)
{
    const QString& keyPath = m_keyPath;
    if (keyPath.isEmpty()) {
        *error = QStringLiteral("Path to private key is empty.");
        return {};
    }
    // Anything outside the base64 alphabet, line breaks included, is skipped.
    const QByteArray cipherBytes = QByteArray::fromBase64(cipherText.toUtf8());

    Outcome outcome;
    // Only this exact text selects the token; any other nonempty text is taken as a file path.
    if (keyPath == QLatin1String("tpm")) {
        outcome = decryptOnTheToken(cipherBytes);
    } else {
        // The first text loads the key, and later texts of this Session reuse it or its stored
        // failure.
        if (!m_key) {
            m_key = std::make_unique<Key>();
            loadKeyFile(keyPath, m_key->file);
        }
        outcome = m_key->file.decryptor ? decryptWithKeyFile(*m_key->file.decryptor, cipherBytes) : m_key->file.failure;
    }
    if (!outcome.error.isEmpty()) {
        *error = outcome.errorIsWhole ? outcome.error : QStringLiteral("Can't decrypt data: ") + outcome.error;
        return {};
    }
    // An empty plaintext counts as failure too, so a caller never gets success with an empty
    // result.
    if (outcome.plaintext.isEmpty()) {
        *error = QStringLiteral("Can't decrypt data.");
        return {};
    }
    return QString::fromUtf8(outcome.plaintext);
}
