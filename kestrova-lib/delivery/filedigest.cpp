/*
 * Computes the SHA-256 and byte count of a file by reading it in 1 MiB chunks through a raw
 * descriptor, optionally handing each chunk to a sink so that a copy holds exactly the bytes that
 * were hashed. The path is opened without following a final symbolic link, then checked with fstat
 * to be a regular file before anything is read.
 */
#include "delivery/filedigest.h"

#include "base/safefile.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<FileDigest> digestFile(const QString& path, QString* error)
{
    return digestFile(path, error, ChunkSink());
}

std::optional<FileDigest> digestFile(const QString& path, QString* error, const ChunkSink& eachChunk)
{
    const auto refuse = [&](const QString& reason) -> std::optional<FileDigest> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and the fstat check below
    // then refuses it; O_NOFOLLOW turns a link at the path into ELOOP.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            return refuse(QStringLiteral("it is a symbolic link"));
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const QString reason = QStringLiteral("it is %1, not a regular file").arg(safefile::describeMode(info.st_mode));
        ::close(fd);
        return refuse(reason);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    FileDigest digest;
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), size_t(chunk.size()));
        // An interrupted or would-block read is tried again; a read of 0 is the end of the file.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return refuse(reason);
        }
        if (got == 0)
            break;
        hash.addData(chunk.constData(), int(got));
        digest.size += got;
        QString sinkError;
        // Only the bytes this read filled are passed on: a 300-byte read passes 300 bytes, not the
        // 1 MiB buffer. A false from the sink closes the descriptor and returns the sink's reason.
        if (eachChunk && !eachChunk(chunk.left(int(got)), &sinkError)) {
            ::close(fd);
            return refuse(sinkError);
        }
    }
    ::close(fd);
    // toHex gives the 64 lower-case characters that Manifest::isSha256Hex accepts.
    digest.sha256 = hash.result().toHex();
    return digest;
}

QByteArray sha256Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}
