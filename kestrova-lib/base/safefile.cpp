/*
 * Opens, reads and writes files through raw descriptors so that links, FIFOs and devices are
 * refused rather than followed or blocked on. Each open uses O_NONBLOCK with O_NOFOLLOW or
 * resolution confined below a folder; keepRegular then checks with fstat for a regular file and
 * clears O_NONBLOCK, and Descriptor closes whatever is not handed back. replace writes a hidden
 * temporary file beside the target and renames it over it.
 */
#include "base/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace safefile {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a descriptor when it goes, unless released.
class Descriptor {
public:
    // Owns a descriptor, -1 meaning none; copying is deleted so only one owner closes it, and
    // release hands it on unclosed.
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// A descriptor opened without blocking that must be a regular file; reads and writes on it
// block again afterwards. -1 with the reason otherwise (the descriptor is closed).
int keepRegular(int fd, qint64* size, QString* error)
{
    // Owning fd from the start closes it on every failure return; release at the end hands it back
    // open.
    Descriptor owned(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *error = errnoText(errno);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("it is %1, not a regular file").arg(describeMode(info.st_mode));
        return -1;
    }
    // O_NONBLOCK only kept the open from waiting on a FIFO or device; clearing it makes later
    // reads and writes wait normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *error = errnoText(errno);
        return -1;
    }
    if (size)
        *size = info.st_size;
    return owned.release();
}

// The reason an open with O_NOFOLLOW | O_NONBLOCK gave, told in words where the errno's
// own would mislead: a link is not followed (ELOOP), a FIFO without a reader is refused
// (ENXIO).
QString openError(int error, const QByteArray& path)
{
    struct stat info {};
    // lstat tells what the path is, since ELOOP or ENXIO alone would name a link loop or a missing
    // device; if lstat fails or finds a regular file, the errno text stands.
    if ((error == ELOOP || error == ENXIO) && ::lstat(path.constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return QStringLiteral("it is %1, not a regular file").arg(describeMode(info.st_mode));
    return errnoText(error);
}

// Walks `relative` one component at a time below `dirFd`, following no link at all: the
// way for kernels without openat2.
int openBeneathByComponents(int dirFd, const QString& relative, QString* error)
{
    // Empty parts from doubled or trailing slashes are skipped, e.g. "a//b/" walks a, then b.
    const QStringList parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        *error = QStringLiteral("no file name");
        return -1;
    }
    Descriptor current(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    for (int i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // Any ".." is refused outright rather than resolved, so the walk stays below dirFd.
        if (part == QLatin1String("..")) {
            *error = QStringLiteral("the path leads out of the folder");
            return -1;
        }
        if (part == QLatin1String("."))
            continue;
        const bool last = i == parts.size() - 1;
        // Intermediate parts open as O_PATH directories and the last as the file to read;
        // O_NOFOLLOW on each makes a link anywhere in the path fail with ELOOP.
        const int flags = last ? O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY
                               : O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
        const int next = ::openat(current.get(), QFile::encodeName(part).constData(), flags);
        if (next < 0) {
            *error = errno == ELOOP ? QStringLiteral("%1 is a symbolic link, which is not followed").arg(part)
                                    : errnoText(errno);
            return -1;
        }
        if (last)
            return next;
        current.reset(next);
    }
    *error = QStringLiteral("no file name");
    return -1;
}

} // namespace

QString describeMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    return QStringLiteral("a special file");
}

std::optional<QByteArray> readRegular(const QString& path, qint64 maxBytes, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW refuses a link only as the last component; links earlier in the path are
    // followed.
    const int opened = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (opened < 0) {
        *error = openError(errno, name);
        return std::nullopt;
    }
    qint64 size = 0;
    Descriptor fd(keepRegular(opened, &size, error));
    if (fd.get() < 0)
        return std::nullopt;
    // e.g. a 5000-byte file against maxBytes 4096 is refused before any read.
    if (size > maxBytes) {
        *error = QStringLiteral("it is %1 bytes, more than the %2 allowed").arg(size).arg(maxBytes);
        return std::nullopt;
    }
    // Read to the end, but never past the bound: a file that grows while it is read
    // is cut at the bound and refused.
    QByteArray data;
    data.resize(int(size));
    qint64 done = 0;
    char spare = 0;
    for (;;) {
        // Once size bytes are in, one more byte is asked for: 0 means end of file, anything else
        // means the file grew.
        const bool intoSpare = done >= size;
        const ssize_t got = intoSpare ? ::read(fd.get(), &spare, 1) : ::read(fd.get(), data.data() + done, size_t(size - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *error = errnoText(errno);
            return std::nullopt;
        }
        if (got == 0)
            break;
        if (intoSpare) {
            *error = QStringLiteral("it grew while it was read");
            return std::nullopt;
        }
        done += got;
    }
    data.resize(int(done));
    return data;
}

int openBeneath(const QString& folder, const QString& relative, qint64* size, QString* error)
{
    Descriptor dir(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        *error = QStringLiteral("the folder %1 cannot be opened: %2").arg(folder, errnoText(errno));
        return -1;
    }
    const QByteArray name = QFile::encodeName(relative);
    open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // openat2 is called through syscall; RESOLVE_BENEATH fails with EXDEV any resolution that
    // leaves dir, including absolute paths and "..".
    long opened = ::syscall(SYS_openat2, dir.get(), name.constData(), &how, sizeof how);
    // ENOSYS means the kernel lacks openat2; on it or EPERM the component walk takes over, which
    // follows no link at all, even inside the folder.
    if (opened < 0 && (errno == ENOSYS || errno == EPERM))
        opened = openBeneathByComponents(dir.get(), relative, error);
    else if (opened < 0)
        *error = errno == EXDEV ? QStringLiteral("the path leads out of the folder") : errnoText(errno);
    if (opened < 0)
        return -1;
    return keepRegular(int(opened), size, error);
}

int openForAppend(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW and the regular-file check refuse a link or FIFO at the path instead of appending
    // to it; a missing file is created with kCreatedMode.
    const int opened =
        ::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
               kCreatedMode);
    if (opened < 0) {
        *error = openError(errno, name);
        return -1;
    }
    return keepRegular(opened, nullptr, error);
}

bool replace(const QString& path, const QByteArray& data, mode_t mode, bool sync, QString* error)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    // The temporary name is hidden beside the target, e.g. /a/b.txt gives /a/.b.txt.XXXXXX, so the
    // rename stays within one folder and replaces in one step.
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.") + target.fileName()) + ".XXXXXX";
    Descriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        *error = errnoText(errno);
        return false;
    }
    const auto fail = [&](int errorNumber) {
        *error = errnoText(errorNumber);
        ::unlink(pattern.constData());
        return false;
    };
    // The folder's group reads it: node_exporter and the like run as a user of their own.
    struct stat folderInfo {};
    if (::stat(QFile::encodeName(folder).constData(), &folderInfo) == 0)
        (void)::fchown(fd.get(), uid_t(-1), folderInfo.st_gid);
    if (::fchmod(fd.get(), mode) != 0)
        return fail(errno);
    QString writeError;
    if (!writeAll(fd.get(), data, -1, &writeError)) {
        ::unlink(pattern.constData());
        *error = writeError;
        return false;
    }
    // With sync, the data reaches disk before the rename and the folder is synced after it, so a
    // crash leaves either the old or the new content.
    if (sync && ::fsync(fd.get()) != 0)
        return fail(errno);
    if (::rename(pattern.constData(), QFile::encodeName(path).constData()) != 0)
        return fail(errno);
    if (sync)
        syncFolderOf(path);
    return true;
}

void syncFolderOf(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Syncing the folder makes the rename itself durable; a folder that cannot be opened is
    // skipped without a report.
    Descriptor folderFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() >= 0)
        ::fsync(folderFd.get());
}

bool writeAll(int fd, const QByteArray& data, off_t restoreSize, QString* error)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            // A write returning 0 sets no errno, so it is reported as ENOSPC.
            const int errorNumber = put < 0 ? errno : ENOSPC;
            *error = errnoText(errorNumber);
            // With restoreSize >= 0, a partly written buffer is cut back to that size; e.g.
            // restoreSize 100 after 40 of 80 bytes truncates the file to 100 bytes.
            if (restoreSize >= 0 && done > 0)
                (void)::ftruncate(fd, restoreSize);
            return false;
        }
        done += put;
    }
    return true;
}

} // namespace safefile
