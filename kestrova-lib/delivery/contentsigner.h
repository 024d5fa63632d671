// Ed25519 keys and signatures of published manifests. Keys are PEM: the private key as
// PKCS#8, the public key as X.509 SubjectPublicKeyInfo, as OpenSSL reads and writes them.
// Nothing here throws; a failure comes back with its reason.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace contentsigner {

struct KeyPair {
    QByteArray privatePem;
    QByteArray publicPem;
};
KeyPair generate();
// The 64-byte Ed25519 signature; nullopt with the reason when the key cannot be read.
std::optional<QByteArray> sign(const QByteArray& privatePem, const QByteArray& message, QString* error);
// True only for a good signature by this public key; the reason in *error otherwise.
bool verify(const QByteArray& publicPem, const QByteArray& message, const QByteArray& signature, QString* error);

} // namespace contentsigner
