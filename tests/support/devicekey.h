// An RSA key made with openssl when a test starts, and texts encrypted for it the way the
// content server encrypts app secrets (base64 of RSA-OAEP with SHA-256).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace testsupport {

class DeviceKey {
public:
    // Each object makes its own 2048-bit RSA key in its own temporary folder and exports the
    // public half to pub.pem, which encrypt() uses.
    DeviceKey()
    {
        run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", path("key.pem")});
        run({"pkey", "-in", path("key.pem"), "-pubout", "-out", path("pub.pem")});
    }
    QString keyPath() const { return path("key.pem"); }
    // Writes the plaintext to "plain", encrypts it with the public key to "cipher", and returns
    // the bytes as base64 text. Each call overwrites both files, and OAEP padding is randomised,
    // so the same text gives a different result on every call.
    QString encrypt(const QByteArray& plaintext) const
    {
        QFile in(path("plain"));
        in.open(QIODevice::WriteOnly);
        in.write(plaintext);
        in.close();
        run({"pkeyutl", "-encrypt", "-pubin", "-inkey", path("pub.pem"), "-pkeyopt", "rsa_padding_mode:oaep",
             "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256", "-in", path("plain"), "-out",
             path("cipher")});
        QFile out(path("cipher"));
        out.open(QIODevice::ReadOnly);
        return QString::fromLatin1(out.readAll().toBase64());
    }

private:
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    void run(const QStringList& arguments) const
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        // A failure, or a run longer than 60 seconds, adds a non-fatal failure with openssl's
        // error output. The caller goes on regardless, so encrypt() then reads whatever "cipher"
        // holds.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            ADD_FAILURE() << "openssl " << arguments.join(' ').toStdString() << ": "
                          << openssl.readAllStandardError().toStdString();
    }
    QTemporaryDir m_dir;
};

} // namespace testsupport
