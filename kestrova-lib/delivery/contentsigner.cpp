/*
 * Wraps Botan's Ed25519 for the header's three calls: generate makes a fresh key and writes it out
 * twice as PEM, sign loads a PKCS#8 PEM private key and signs the whole message, and verify loads
 * a public PEM key and checks a signature against it. Each call makes its own random generator and
 * key objects, so no state is shared between calls. Exceptions thrown by Botan while loading or
 * signing are caught and become a message passed through setError.
 */
#include "delivery/contentsigner.h"

#include <botan/auto_rng.h>
#include <botan/data_src.h>
#include <botan/ed25519.h>
#include <botan/pkcs8.h>
#include <botan/pubkey.h>
#include <botan/x509_key.h>

#include <exception>
#include <memory>

namespace contentsigner {

namespace {

constexpr int kSignatureBytes = 64;
const char* const kAlgorithm = "Ed25519";

// A null error pointer is allowed; the reason is then dropped.
void setError(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
}

Botan::DataSource_Memory source(const QByteArray& bytes)
{
    return Botan::DataSource_Memory(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

} // namespace

KeyPair generate()
{
    Botan::AutoSeeded_RNG rng;
    const Botan::Ed25519_PrivateKey key(rng);
    KeyPair pair;
    pair.privatePem = QByteArray::fromStdString(Botan::PKCS8::PEM_encode(key));
    pair.publicPem = QByteArray::fromStdString(Botan::X509::PEM_encode(key));
    return pair;
}

std::optional<QByteArray> sign(const QByteArray& privatePem, const QByteArray& message, QString* error)
{
    try {
        Botan::AutoSeeded_RNG rng;
        Botan::DataSource_Memory pem = source(privatePem);
        const std::unique_ptr<Botan::Private_Key> key = Botan::PKCS8::load_key(pem);
        // A key of another algorithm loads without error, so the name is checked here; an RSA key,
        // for example, is refused with its name in the message.
        if (!key || key->algo_name() != kAlgorithm) {
            setError(error, QStringLiteral("the key is a %1 key, not an Ed25519 one")
                                .arg(key ? QString::fromStdString(key->algo_name()) : QStringLiteral("unknown")));
            return std::nullopt;
        }
        // "Pure" signs the message itself rather than a prehash of it, which is what the "Pure"
        // verifier in verify expects.
        Botan::PK_Signer signer(*key, rng, "Pure");
        const std::vector<uint8_t> signature =
            signer.sign_message(reinterpret_cast<const uint8_t*>(message.constData()), size_t(message.size()), rng);
        return QByteArray(reinterpret_cast<const char*>(signature.data()), int(signature.size()));
    } catch (const std::exception& e) {
        setError(error, QStringLiteral("not a PKCS#8 PEM private key (%1)").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

bool verify(const QByteArray& publicPem, const QByteArray& message, const QByteArray& signature, QString* error)
{
    std::unique_ptr<Botan::Public_Key> key;
    try {
        Botan::DataSource_Memory pem = source(publicPem);
        key.reset(Botan::X509::load_key(pem));
    } catch (const std::exception& e) {
        setError(error, QStringLiteral("not a PEM public key (%1)").arg(QString::fromUtf8(e.what())));
        return false;
    }
    if (!key || key->algo_name() != kAlgorithm) {
        setError(error, QStringLiteral("the public key is a %1 key, not an Ed25519 one")
                            .arg(key ? QString::fromStdString(key->algo_name()) : QStringLiteral("unknown")));
        return false;
    }
    // Checked before verifying so that a wrong length gets its own message; a 63- or 65-byte
    // signature stops here.
    if (signature.size() != kSignatureBytes) {
        setError(error, QStringLiteral("the signature is %1 bytes, not %2").arg(signature.size()).arg(kSignatureBytes));
        return false;
    }
    try {
        Botan::PK_Verifier verifier(*key, "Pure");
        if (verifier.verify_message(reinterpret_cast<const uint8_t*>(message.constData()), size_t(message.size()),
                                    reinterpret_cast<const uint8_t*>(signature.constData()),
                                    size_t(signature.size())))
            return true;
        setError(error, QStringLiteral("the signature does not match the message and key"));
    } catch (const std::exception& e) {
        setError(error, QStringLiteral("the signature cannot be checked (%1)").arg(QString::fromUtf8(e.what())));
    }
    return false;
}

} // namespace contentsigner
