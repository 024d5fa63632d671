// Ed25519 signatures of manifests: a round trip, every change that must break one, and
// keys that are not keys.
#include "delivery/contentsigner.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace {

const QByteArray message = "{\"format\": 1, \"version\": 7, \"files\": []}\n";

TEST(ContentSignerTest, SignsAndVerifies)
{
    const contentsigner::KeyPair keys = contentsigner::generate();
    EXPECT_TRUE(keys.privatePem.startsWith("-----BEGIN PRIVATE KEY-----")) << keys.privatePem.constData();
    EXPECT_TRUE(keys.publicPem.startsWith("-----BEGIN PUBLIC KEY-----")) << keys.publicPem.constData();
    QString error;
    const auto signature = contentsigner::sign(keys.privatePem, message, &error);
    ASSERT_TRUE(signature) << error.toStdString();
    EXPECT_EQ(signature->size(), 64);
    EXPECT_TRUE(contentsigner::verify(keys.publicPem, message, *signature, &error)) << error.toStdString();
    // Ed25519 is deterministic: the same message, the same signature.
    EXPECT_EQ(contentsigner::sign(keys.privatePem, message, &error), signature);
    // The empty message signs too.
    const auto emptySignature = contentsigner::sign(keys.privatePem, QByteArray(), &error);
    ASSERT_TRUE(emptySignature);
    EXPECT_TRUE(contentsigner::verify(keys.publicPem, QByteArray(), *emptySignature, &error));
}

TEST(ContentSignerTest, AnyChangeBreaksTheSignature)
{
    const contentsigner::KeyPair keys = contentsigner::generate();
    const contentsigner::KeyPair otherKeys = contentsigner::generate();
    QString error;
    const QByteArray signature = *contentsigner::sign(keys.privatePem, message, &error);

    for (int bit = 0; bit < message.size() * 8; bit += 7) {
        SCOPED_TRACE(bit);
        QByteArray changed = message;
        changed[bit / 8] = char(changed[bit / 8] ^ (1 << (bit % 8)));
        error.clear();
        EXPECT_FALSE(contentsigner::verify(keys.publicPem, changed, signature, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    for (int bit = 0; bit < 64 * 8; bit += 5) {
        SCOPED_TRACE(bit);
        QByteArray changed = signature;
        changed[bit / 8] = char(changed[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(contentsigner::verify(keys.publicPem, message, changed, &error));
    }
    struct Case {
        const char* name;
        QByteArray publicPem;
        QByteArray message;
        QByteArray signature;
    };
    const Case cases[] = {
        {"another key", otherKeys.publicPem, message, signature},
        {"a byte more", keys.publicPem, message + ' ', signature},
        {"a byte less", keys.publicPem, message.chopped(1), signature},
        {"signature cut", keys.publicPem, message, signature.left(63)},
        {"signature longer", keys.publicPem, message, signature + '\0'},
        {"signature empty", keys.publicPem, message, QByteArray()},
        {"signature as base64", keys.publicPem, message, signature.toBase64()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(contentsigner::verify(c.publicPem, c.message, c.signature, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(ContentSignerTest, KeysThatAreNotEd25519KeysGiveAReason)
{
    const contentsigner::KeyPair keys = contentsigner::generate();
    QString error;
    const QByteArray signature = *contentsigner::sign(keys.privatePem, message, &error);
    QByteArray cutPem = keys.publicPem;
    cutPem.chop(30);
    QByteArray badBase64 = keys.publicPem;
    badBase64[30] = '*';
    // A P-256 key made by openssl: what an operator may hand over by mistake.
    const QByteArray ecPublic = "-----BEGIN PUBLIC KEY-----\n"
                                "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEuWUndEpHbsVjaRVnjQ02WYCsz8bY\n"
                                "X7cmeJR9AGwFZUiKjAxz9ImV5fY4Ut/ruv64QT8J3uEnd1vVQlNgeQKzHw==\n"
                                "-----END PUBLIC KEY-----\n";
    const QByteArray publicKeys[] = {QByteArray(), "garbage", cutPem, badBase64, keys.privatePem, ecPublic};
    for (const QByteArray& pem : publicKeys) {
        SCOPED_TRACE(pem.constData());
        error.clear();
        EXPECT_FALSE(contentsigner::verify(pem, message, signature, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    const QByteArray privateKeys[] = {QByteArray(), "garbage", keys.publicPem, keys.privatePem.left(40)};
    for (const QByteArray& pem : privateKeys) {
        SCOPED_TRACE(pem.constData());
        error.clear();
        EXPECT_FALSE(contentsigner::sign(pem, message, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

} // namespace
