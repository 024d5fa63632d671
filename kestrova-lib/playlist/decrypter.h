// Decrypts texts that were encrypted for this device: base64 of RSA OAEP ciphertext
// (SHA-256 for hash and MGF1, empty label), with the private key in a file or, for the
// key path "tpm", on the PKCS#11 token named by the environment.
#pragma once

#include <QString>

#include <memory>

class Decrypter {
public:
    // An empty path means that no key is configured.
    explicit Decrypter(QString keyPath = {});

    QString keyPath() const { return m_keyPath; }

    // The plaintext as UTF-8, or an empty text after a warning in the log.
    QString decrypt(const QString& cipherText) const;
    // The same without logging: an empty text with the reason in `error`. Any thread.
    QString decrypt(const QString& cipherText, QString* error) const;

    // Decrypts one text after another with a key file read and parsed once, at the first
    // text (a token is asked for each text, as decrypt() does): for many texts on one thread.
    class Session {
    public:
        explicit Session(const Decrypter& decrypter);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        // As Decrypter::decrypt(cipherText, error).
        QString decrypt(const QString& cipherText, QString* error);

    private:
        struct Key;
        QString m_keyPath;
        std::unique_ptr<Key> m_key;
    };

private:
    QString m_keyPath;
};
