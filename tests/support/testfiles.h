// Writing files the ways the viewer meets them: in place, or replaced by a rename.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>

namespace testsupport {

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

// The way editors and mv change a file: a new file renamed over the old one.
inline void replaceFile(const QString& path, const QByteArray& content)
{
    const QString temporary = path + QStringLiteral(".new");
    writeFile(temporary, content);
    ASSERT_EQ(std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
}

// A PNG of width x height without picture data: its header is all there is, so Qt's
// plugin reads its size and a decoder fails on it.
inline QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    const auto be32 = [](quint32 v) {
        QByteArray bytes(4, '\0');
        qToBigEndian(v, bytes.data());
        return bytes;
    };
    const auto chunk = [&](const QByteArray& typeAndData) {
        quint32 crc = 0xffffffff;
        for (char byte : typeAndData) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = crc & 1 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
        }
        return be32(quint32(typeAndData.size() - 4)) + typeAndData + be32(~crc);
    };
    return QByteArray("\x89PNG\r\n\x1a\n", 8) +
           chunk("IHDR" + be32(width) + be32(height) + QByteArray("\x08\x02\x00\x00\x00", 5)) + chunk("IDAT") +
           chunk("IEND");
}

// A GIF of one 1x1 frame on a logical screen of width x height, which Qt decodes every
// frame onto.
inline QByteArray gifOnScreen(quint16 width, quint16 height)
{
    QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=");
    qToLittleEndian(width, gif.data() + 6);
    qToLittleEndian(height, gif.data() + 8);
    return gif;
}

} // namespace testsupport
