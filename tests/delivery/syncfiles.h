// Reading and writing the files of the sync's tests: a published folder, a store, content.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "delivery/filedigest.h"
#include "delivery/manifest.h"

#include <gtest/gtest.h>

#include <map>

namespace synctest {

// The file's bytes, or "<unreadable>" so that a comparison shows what is missing.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Writes the file, making its folders first.
inline void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

using Files = std::map<QString, QByteArray>;

// The manifest of a version of these files, each stored as a blob named by its SHA-256
// in `blobFolder`.
inline Manifest manifestOf(qint64 version, const Files& files, const QString& blobFolder)
{
    Manifest manifest;
    manifest.version = version;
    manifest.created = QDateTime::currentDateTimeUtc();
    for (const auto& [path, bytes] : files) {
        const QByteArray sha = sha256Hex(bytes);
        manifest.files.push_back({path, bytes.size(), sha});
        write(blobFolder + QLatin1Char('/') + QString::fromLatin1(sha), bytes);
    }
    return manifest;
}

} // namespace synctest
