/*
 * Turns a folder into the static layout of publisher.h. walk lists the regular files without
 * passing through links, listFolder hashes them into a sorted manifest, and publish copies each
 * blob OUT does not hold yet into files/ before it replaces the signature and then the manifest.
 * Before it writes anything, publish checks that OUT is not inside the folder, that the key can
 * sign, and that the version will be greater than the one already in OUT. writeNewKey creates a
 * key pair and refuses to overwrite either file. Each error comes back as one "subject: reason"
 * line.
 */
#include "delivery/publisher.h"

#include "base/safefile.h"
#include "delivery/contentsigner.h"
#include "delivery/filedigest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace publisher {

namespace {

// Published files are read by the web server's own user.
constexpr mode_t kPublishedMode = 0644;
constexpr mode_t kPrivateKeyMode = 0600;
// A key file larger than 64 KiB is refused when it is read.
constexpr qint64 kMaxKeyBytes = 64 * 1024;

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool fail(QString* error, const QString& subject, const QString& reason)
{
    if (error)
        *error = QStringLiteral("%1: %2").arg(subject, reason);
    return false;
}

struct FolderEntry {
    QString path;       // relative
    QString fullPath;
};

// Lists the regular files below `folder` (relative paths), descending into folders but
// never through a link. false naming the first entry that cannot be published.
bool walk(const QString& folder, const QString& relative, std::vector<FolderEntry>* found, QString* error)
{
    const QString here = relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative;
    // Only the folder being published may be reached through a link. Each folder below is opened
    // with O_NOFOLLOW, so a link put in place of a listed folder fails here instead of being
    // followed.
    const int fd = ::open(QFile::encodeName(here).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                                                  (relative.isEmpty() ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return fail(error, here, errnoText());
    // On success the DIR takes over fd, and closedir closes it. fd is still used for fstatat while
    // the DIR is open.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return fail(error, here, errnoText());
    }
    std::vector<std::pair<QString, bool>> entries;  // name, is a folder
    bool ok = true;
    // readdir returns null both at the end and on an error. errno is cleared first, and again
    // after each entry, so that a non-zero errno after the loop means a read error.
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
        const QByteArray rawName(item->d_name);
        if (rawName == "." || rawName == "..")
            continue;
        const QString name = QFile::decodeName(rawName);
        const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QString fullPath = here + QLatin1Char('/') + name;
        // Raw bytes that do not come back the same from decodeName and encodeName cannot be named
        // in a manifest.
        if (QFile::encodeName(name) != rawName) {
            ok = fail(error, fullPath, QStringLiteral("the name is not valid UTF-8"));
            break;
        }
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW reports a link as a link, which the mode test below refuses.
        if (::fstatat(fd, rawName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = fail(error, fullPath, errnoText());
            break;
        }
        // Links, FIFOs, devices and sockets are refused. Folder names are not checked with
        // acceptablePath; a folder with no files adds nothing to the manifest.
        if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
            ok = fail(error, fullPath,
                      QStringLiteral("it is %1; only regular files and folders can be published")
                          .arg(safefile::describeMode(info.st_mode)));
            break;
        }
        QString reason;
        if (S_ISREG(info.st_mode) && !Manifest::acceptablePath(path, &reason)) {
            ok = fail(error, fullPath, reason);
            break;
        }
        // Children are gathered first and descended into only after closedir, so at most one
        // directory is open however deep the tree goes.
        entries.emplace_back(name, S_ISDIR(info.st_mode));
        errno = 0;
    }
    if (ok && errno != 0)
        ok = fail(error, here, errnoText());
    ::closedir(dir);
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        const QString path = relative.isEmpty() ? entries[i].first : relative + QLatin1Char('/') + entries[i].first;
        if (entries[i].second)
            ok = walk(folder, path, found, error);
        else
            found->push_back({path, folder + QLatin1Char('/') + path});
    }
    return ok;
}

// The path with its nearest existing ancestor resolved, so that a folder not made yet can
// be compared with one that exists.
QString resolvedPath(const QString& path)
{
    // For an OUT that does not exist yet, such as /srv/pub/new/out when only /srv/pub exists, the
    // loop strips "out" and then "new", canonicalises /srv/pub (resolving any link) and adds
    // "/new/out" back.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        const QFileInfo info(existing);
        rest = QLatin1Char('/') + info.fileName() + rest;
        existing = info.absolutePath();
    }
    return QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + rest);
}

bool isInside(const QString& path, const QString& folder)
{
    // The trailing "/" keeps "/data/foo2" from counting as inside "/data/foo". The root gets no
    // extra "/", because "//" would match nothing.
    return path == folder || path.startsWith(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

// The version already published in OUT: 0 when there is none.
std::optional<qint64> publishedVersion(const QString& manifestPath, QString* error)
{
    struct stat info {};
    // Only a missing manifest counts as version 0. Any other lstat failure falls through to the
    // read, which reports it, and a manifest that cannot be read or parsed stops the publish.
    if (::lstat(QFile::encodeName(manifestPath).constData(), &info) != 0 && errno == ENOENT)
        return qint64(0);
    QString reason;
    const std::optional<QByteArray> bytes = safefile::readRegular(manifestPath, Manifest::kMaxBytes, &reason);
    const std::optional<Manifest> manifest = bytes ? Manifest::parse(*bytes, &reason) : std::nullopt;
    if (!manifest) {
        fail(error, manifestPath,
             QStringLiteral("the version already published cannot be read (%1); fix or move it away").arg(reason));
        return std::nullopt;
    }
    return manifest->version;
}

// Copies a file into OUT as the blob `sha256`, hashing what it copies: a file changed
// since it was listed is refused rather than stored under the wrong name.
bool writeBlob(const QString& source, const ManifestFile& file, const QString& out, QString* error)
{
    // The temporary file is made in OUT, beside files/, and named after the digest. mkostemp
    // replaces the six X characters with a unique suffix.
    QByteArray temporary = QFile::encodeName(out + QStringLiteral("/.blob-") + QString::fromLatin1(file.sha256)) +
                           ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, QFile::decodeName(temporary), errnoText());
    const auto abandon = [&](const QString& subject, const QString& reason) {
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(error, subject, reason);
    };
    QString reason;
    const std::optional<FileDigest> copied =
        digestFile(source, &reason, [fd](const QByteArray& chunk, QString* writeError) {
            return safefile::writeAll(fd, chunk, -1, writeError);
        });
    if (!copied)
        return abandon(source, reason);
    // A file edited between listFolder and this copy gives another digest or size, and its
    // temporary file is removed.
    if (copied->sha256 != file.sha256 || copied->size != file.size)
        return abandon(source, QStringLiteral("it changed while it was published; publish again"));
    // The mode is set and the data synced before the rename, so a blob is complete before it
    // appears under its final name.
    if (::fchmod(fd, kPublishedMode) != 0 || ::fsync(fd) != 0)
        return abandon(QFile::decodeName(temporary), errnoText());
    ::close(fd);
    const QString blob = out + QLatin1Char('/') + filesFolderName() + QLatin1Char('/') + QString::fromLatin1(file.sha256);
    // rename replaces any file already at that name, such as a copy of the wrong size that
    // haveBlob did not accept.
    if (::rename(temporary.constData(), QFile::encodeName(blob).constData()) != 0) {
        const QString renameError = errnoText();
        ::unlink(temporary.constData());
        return fail(error, blob, renameError);
    }
    return true;
}

// Whether OUT already holds the blob; one of another size is a broken copy and is replaced.
bool haveBlob(const QString& blob, qint64 size)
{
    struct stat info {};
    // Only the size is compared. lstat means a link at the blob's name does not count as the blob.
    return ::lstat(QFile::encodeName(blob).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == size;
}

// Creates a file that must not exist yet and writes `data` into it durably.
bool createExclusive(const QString& path, const QByteArray& data, mode_t mode, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL fails if the file appeared after the caller's check. The open mode is reduced by the
    // umask, so fchmod below sets the mode in full.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return fail(error, path, errno == EEXIST ? QStringLiteral("it exists already; a key is never overwritten")
                                                 : errnoText());
    QString reason;
    bool ok = safefile::writeAll(fd, data, -1, &reason);
    if (ok && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) {
        reason = errnoText();
        ok = false;
    }
    ::close(fd);
    if (!ok) {
        ::unlink(name.constData());
        return fail(error, path, reason);
    }
    return true;
}

} // namespace

std::optional<Manifest> listFolder(const QString& folder, QString* error)
{
    struct stat info {};
    // stat follows a link, so the folder passed in may itself be a link.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0) {
        fail(error, folder, errnoText());
        return std::nullopt;
    }
    if (!S_ISDIR(info.st_mode)) {
        fail(error, folder, QStringLiteral("it is %1, not a folder").arg(safefile::describeMode(info.st_mode)));
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    if (!walk(folder, QString(), &entries, error))
        return std::nullopt;
    // readdir order is arbitrary; sorting by UTF-8 bytes gives the order Manifest::parse requires.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return Manifest::pathLess(a.path, b.path); });
    Manifest manifest;
    manifest.files.reserve(entries.size());
    for (const FolderEntry& entry : entries) {
        QString reason;
        const std::optional<FileDigest> digest = digestFile(entry.fullPath, &reason);
        if (!digest) {
            fail(error, entry.fullPath, reason);
            return std::nullopt;
        }
        manifest.files.push_back({entry.path, digest->size, digest->sha256});
    }
    return manifest;
}

std::optional<PublishSummary> publish(const PublishRequest& request, QString* error)
{
    const QString out = request.out;
    const QString manifestPath = out + QLatin1Char('/') + manifestFileName();
    // Both sides are resolved, so an OUT not made yet, or one reached through a link, is still
    // caught when it lies inside the folder.
    if (isInside(resolvedPath(out), resolvedPath(request.folder))) {
        fail(error, out, QStringLiteral("it lies inside the folder %1 being published").arg(request.folder));
        return std::nullopt;
    }
    // A key that cannot sign is found before anything is written.
    QString reason;
    const std::optional<QByteArray> key = safefile::readRegular(request.keyFile, kMaxKeyBytes, &reason);
    // Signing empty bytes tests the key before any file is written.
    if (!key || !contentsigner::sign(*key, QByteArray(), &reason)) {
        fail(error, request.keyFile, reason);
        return std::nullopt;
    }
    const std::optional<qint64> published = publishedVersion(manifestPath, error);
    if (!published)
        return std::nullopt;
    // 0 picks the version automatically: with 7 published it becomes 8, and with none published it
    // becomes 1. A requested 5 against a published 7 is refused.
    if (request.version != 0 && request.version <= *published) {
        fail(error, manifestPath,
             QStringLiteral("version %1 is not greater than the version %2 published there")
                 .arg(request.version)
                 .arg(*published));
        return std::nullopt;
    }

    std::optional<Manifest> manifest = listFolder(request.folder, error);
    if (!manifest)
        return std::nullopt;
    manifest->version = request.version != 0 ? request.version : *published + 1;
    const QDateTime created = request.created.isValid() ? request.created : QDateTime::currentDateTimeUtc();
    // Dropping the milliseconds makes the manifest's value equal to the whole-second text toJson
    // writes.
    manifest->created = created.toUTC().addMSecs(-created.time().msec());

    const QString filesFolder = out + QLatin1Char('/') + filesFolderName();
    if (!QDir().mkpath(filesFolder)) {
        fail(error, filesFolder, QStringLiteral("cannot be made"));
        return std::nullopt;
    }
    PublishSummary summary;
    summary.version = manifest->version;
    summary.files = qint64(manifest->files.size());
    summary.bytes = manifest->totalBytes();
    QSet<QByteArray> written;
    for (const ManifestFile& file : manifest->files) {
        const QString blob = filesFolder + QLatin1Char('/') + QString::fromLatin1(file.sha256);
        // Paths with the same content share one blob and are copied once. Blobs left by earlier
        // publishes are skipped, so newFiles and newBytes count only what was written now.
        if (written.contains(file.sha256) || haveBlob(blob, file.size))
            continue;
        if (!writeBlob(request.folder + QLatin1Char('/') + file.path, file, out, error))
            return std::nullopt;
        written.insert(file.sha256);
        ++summary.newFiles;
        summary.newBytes += file.size;
    }
    // Called once after all the blobs, before the signature and the manifest that name them are
    // written.
    safefile::syncFolderOf(filesFolder + QStringLiteral("/."));

    const QByteArray bytes = manifest->toJson();
    const std::optional<QByteArray> signature = contentsigner::sign(*key, bytes, &reason);
    if (!signature) {
        fail(error, request.keyFile, reason);
        return std::nullopt;
    }
    const QString signaturePath = out + QLatin1Char('/') + signatureFileName();
    if (!safefile::replace(signaturePath, signature->toBase64() + '\n', kPublishedMode, true, &reason)) {
        fail(error, signaturePath, reason);
        return std::nullopt;
    }
    struct stat previous {};
    // The old modification time is read before the replace, for the adjustment below.
    const bool hadManifest = ::stat(QFile::encodeName(manifestPath).constData(), &previous) == 0;
    if (!safefile::replace(manifestPath, bytes, kPublishedMode, true, &reason)) {
        fail(error, manifestPath, reason);
        return std::nullopt;
    }
    // Web servers such as nginx make the ETag from the size and the modification time in
    // whole seconds: a manifest of the same size published within the second of the last
    // one would be answered 304 to every device. Its time moves on by a second at least.
    if (hadManifest) {
        const std::time_t now = std::time(nullptr);
        // With a previous time of 100 and now also 100, the new time is 101. UTIME_OMIT leaves the
        // access time as it was.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {std::max<std::time_t>(now, previous.st_mtime + 1), 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(manifestPath).constData(), times, 0);
    }
    return summary;
}

bool writeNewKey(const QString& keyFile, QString* error)
{
    const QString publicFile = keyFile + QStringLiteral(".pub");
    // Both files are checked before a key is generated, so neither is made when one already
    // exists. createExclusive still refuses a file that appears in between.
    for (const QString& path : {keyFile, publicFile}) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
            return fail(error, path, QStringLiteral("it exists already; a key is never overwritten"));
    }
    const contentsigner::KeyPair keys = contentsigner::generate();
    if (!createExclusive(keyFile, keys.privatePem, kPrivateKeyMode, error))
        return false;
    if (!createExclusive(publicFile, keys.publicPem, kPublishedMode, error)) {
        ::unlink(QFile::encodeName(keyFile).constData());
        return false;
    }
    safefile::syncFolderOf(keyFile);
    return true;
}

} // namespace publisher
