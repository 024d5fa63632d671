/*
 * Keeps the content store laid out in the header: a pool of blobs named by SHA-256, partial
 * downloads, and one folder per version made of hard links to the blobs. build assembles a version
 * under a hidden .build- name and renames it into place, switchTo repoints the content symlink at
 * a version folder, and collect later deletes old versions, stale builds, unreferenced blobs and
 * unneeded partial files. current and versions read each folder's version file, and a folder
 * without a readable, well-formed one is not treated as a version. Every path is made from the two
 * absolute paths the constructor fixes.
 */
#include "delivery/contentstore.h"

#include "delivery/filedigest.h"
#include "delivery/syncdecisions.h"

#include "base/safefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <glog/logging.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const QString kFiles = QStringLiteral("files");
const QString kPartial = QStringLiteral("partial");
const QString kVersions = QStringLiteral("versions");
// Version folders being built, and old ones on their way out.
const QString kBuildPrefix = QStringLiteral(".build-");

QString errnoText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// Reads errno when called, so it must come straight after the failing system call, before anything
// else can change errno.
QString failed(const QString& path)
{
    return QStringLiteral("%1: %2").arg(path, errnoText(errno));
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Opens the path only to fsync it; with O_DIRECTORY this makes a folder's new entries, such as
// hard links and renames, reach the disk. False when either the open or the fsync fails.
bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(encoded(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A version file's line: "VERSION SHA256".
std::optional<ContentStore::Version> readVersionFile(const QString& folder, const QString& name)
{
    QString error;
    // Read as a regular file of at most 4096 bytes; any read error only means the folder is not a
    // version, and its text is discarded.
    const auto text = safefile::readRegular(folder + QLatin1Char('/') + Manifest::versionFileName(), 4096, &error);
    if (!text)
        return std::nullopt;
    const QList<QByteArray> parts = text->trimmed().split(' ');
    bool ok = false;
    ContentStore::Version v;
    v.name = name;
    v.version = parts.value(0).toLongLong(&ok);
    v.manifestSha = parts.value(1);
    // Exactly two space-separated fields are required: "42 <64 hex digits>\n" trims and splits
    // into a number and a hash, while a doubled space or a third field gives more parts and is
    // rejected.
    if (!ok || parts.size() != 2 || !Manifest::isSha256Hex(v.manifestSha))
        return std::nullopt;
    return v;
}

} // namespace

// Both paths are made absolute once, so that current can compare a link target's folder with the
// store's versions folder as plain strings.
ContentStore::ContentStore(const QString& storeDir, const QString& contentPath)
    : m_store(QFileInfo(storeDir).absoluteFilePath())
    , m_content(QFileInfo(contentPath).absoluteFilePath())
{
}

bool ContentStore::prepare(QString* error) const
{
    for (const QString& sub : {kFiles, kPartial, kVersions}) {
        const QString path = m_store + QLatin1Char('/') + sub;
        if (!QDir().mkpath(path)) {
            *error = QStringLiteral("%1: cannot create the folder").arg(path);
            return false;
        }
    }
    return true;
}

QString ContentStore::blobPath(const QByteArray& sha) const
{
    return m_store + QLatin1Char('/') + kFiles + QLatin1Char('/') + QString::fromLatin1(sha);
}

QString ContentStore::partialPath(const QByteArray& sha) const
{
    return m_store + QLatin1Char('/') + kPartial + QLatin1Char('/') + QString::fromLatin1(sha);
}

QString ContentStore::versionPath(const QString& name) const
{
    return m_store + QLatin1Char('/') + kVersions + QLatin1Char('/') + name;
}

QString ContentStore::versionName(qint64 version, const QByteArray& manifestSha)
{
    // Only the first 16 hex digits of the hash are used: version 42 with a hash beginning
    // 0123456789abcdef gives "42-0123456789abcdef", and the same version number with another
    // manifest gets another folder.
    return QStringLiteral("%1-%2").arg(version).arg(QString::fromLatin1(manifestSha.left(16)));
}

std::optional<ContentStore::Version> ContentStore::current() const
{
    const QFileInfo link(m_content);
    if (!link.isSymLink())
        return std::nullopt;
    const QFileInfo target(link.symLinkTarget());
    // A link resolving to a folder outside versions/ is not reported as current, even if that
    // folder has a version file.
    if (target.absolutePath() != m_store + QLatin1Char('/') + kVersions)
        return std::nullopt;
    return readVersionFile(target.absoluteFilePath(), target.fileName());
}

std::vector<ContentStore::Version> ContentStore::versions() const
{
    std::vector<Version> result;
    const QString folder = m_store + QLatin1Char('/') + kVersions;
    // Without QDir::Hidden the dot-named .build- folders are not listed, so half-built versions
    // are skipped.
    for (const QString& name : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (const auto v = readVersionFile(folder + QLatin1Char('/') + name, name))
            result.push_back(*v);
    }
    return result;
}

std::optional<QByteArray> ContentStore::manifestBytes(const QString& name, QString* error) const
{
    return safefile::readRegular(versionPath(name) + QLatin1Char('/') + Manifest::keptManifestFileName(),
                                 Manifest::kMaxBytes, error);
}

QStringList ContentStore::blobs() const
{
    return entries(m_store + QLatin1Char('/') + kFiles);
}

QStringList ContentStore::partials() const
{
    return entries(m_store + QLatin1Char('/') + kPartial);
}

QStringList ContentStore::damagedFiles(const QString& name, const Manifest& manifest, bool fullHash) const
{
    QStringList damaged;
    const QString folder = versionPath(name);
    // A file written after its version was built (an edit or another sync writing in
    // place) is hashed at once, not only at the day's full check.
    struct stat built {};
    // build writes the version file after every link, so its mtime marks when the version was
    // complete; when it cannot be stat'ed, every file counts as written since and is hashed.
    const bool knowsBuildTime =
        ::stat(encoded(folder + QLatin1Char('/') + Manifest::versionFileName()).constData(), &built) == 0;
    const auto writtenSince = [&](const struct stat& info) {
        return !knowsBuildTime || info.st_mtim.tv_sec > built.st_mtim.tv_sec
            || (info.st_mtim.tv_sec == built.st_mtim.tv_sec && info.st_mtim.tv_nsec > built.st_mtim.tv_nsec);
    };
    for (const ManifestFile& file : manifest.files) {
        const QString path = folder + QLatin1Char('/') + file.path;
        struct stat info {};
        // lstat does not follow links, so a symlink in place of a file counts as damage whatever
        // it points at; a size mismatch is caught without reading the file.
        if (::lstat(encoded(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != file.size) {
            damaged.append(file.path);
            continue;
        }
        if (fullHash || writtenSince(info)) {
            QString error;
            const auto digest = digestFile(path, &error);
            // A file that cannot be read counts as damaged, the same as a wrong hash.
            if (!digest || digest->sha256 != file.sha256 || digest->size != file.size)
                damaged.append(file.path);
        }
    }
    return damaged;
}

bool ContentStore::build(const Manifest& manifest, const QByteArray& manifestBytes, const QByteArray& manifestSha,
                         QString* error) const
{
    const QString name = versionName(manifest.version, manifestSha);
    const QString final = versionPath(name);
    const QString building = versionPath(kBuildPrefix + name);
    // Clears what an earlier failed build of the same name left, since link would fail with EEXIST
    // on paths that already exist.
    QDir(building).removeRecursively();
    if (!QDir().mkpath(building)) {
        *error = QStringLiteral("%1: cannot create the folder").arg(building);
        return false;
    }
    // Each folder that receives a link, so that each is fsynced once before the rename; the build
    // folder is in it from the start because it also gets the two metadata files.
    QSet<QString> folders{building};
    for (const ManifestFile& file : manifest.files) {
        const QString path = building + QLatin1Char('/') + file.path;
        const QString parent = QFileInfo(path).absolutePath();
        if (!folders.contains(parent)) {
            if (!QDir().mkpath(parent)) {
                *error = QStringLiteral("%1: cannot create the folder").arg(parent);
                return false;
            }
            folders.insert(parent);
        }
        // A hard link, not a copy: the path shares the blob's inode, so the blob must already be
        // in files/, and a write in place to a version file changes the blob as well.
        if (::link(encoded(blobPath(file.sha256)).constData(), encoded(path).constData()) != 0) {
            *error = failed(path);
            return false;
        }
    }
    // For version 42 this is "42 <hash>\n", the line readVersionFile parses back.
    const QByteArray versionLine = QByteArray::number(manifest.version) + ' ' + manifestSha + '\n';
    if (!safefile::replace(building + QLatin1Char('/') + Manifest::versionFileName(), versionLine, 0644, true, error) ||
        !safefile::replace(building + QLatin1Char('/') + Manifest::keptManifestFileName(), manifestBytes, 0644, true,
                           error)) {
        *error = QStringLiteral("%1: %2").arg(building, *error);
        return false;
    }
    for (const QString& folder : folders) {
        if (!syncPath(folder, O_RDONLY | O_DIRECTORY)) {
            *error = failed(folder);
            return false;
        }
    }
    // RENAME_NOREPLACE makes the rename fail with EEXIST rather than replace a folder of the same
    // name.
    if (::renameat2(AT_FDCWD, encoded(building).constData(), AT_FDCWD, encoded(final).constData(), RENAME_NOREPLACE) !=
        0) {
        if (errno != EEXIST) {
            *error = failed(final);
            return false;
        }
        // A rebuild of the version on screen (a damaged file fetched again): the new folder
        // takes the old one's place at once, and the old one goes.
        if (::renameat2(AT_FDCWD, encoded(building).constData(), AT_FDCWD, encoded(final).constData(),
                        RENAME_EXCHANGE) != 0) {
            *error = failed(final);
            return false;
        }
        // After the exchange the build path holds the old folder, which is deleted here; whatever
        // of it stays behind is removed by a later collect, which clears .build- folders.
        QDir(building).removeRecursively();
    }
    ::chmod(encoded(final).constData(), 0755);
    // Makes the new entry in versions/ durable; the result is not checked.
    syncPath(m_store + QLatin1Char('/') + kVersions, O_RDONLY | O_DIRECTORY);
    return true;
}

bool ContentStore::switchTo(const QString& name, QString* error) const
{
    const QByteArray content = encoded(m_content);
    struct stat info {};
    // Only a real file or folder at the content path stands in the way; a missing path or a
    // symlink with any target goes on to the switch.
    if (::lstat(content.constData(), &info) == 0 && !S_ISLNK(info.st_mode)) {
        // rmdir succeeds only on an empty folder, so a folder with anything in it is refused and
        // left as it is.
        if (!S_ISDIR(info.st_mode) || ::rmdir(content.constData()) != 0) {
            *error = QStringLiteral("%1 is a %2 the sync did not make; move it away for the sync to manage it")
                         .arg(m_content, S_ISDIR(info.st_mode) ? QStringLiteral("folder") : QStringLiteral("file"));
            return false;
        }
    }
    // The link is made at CONTENT.new and renamed over CONTENT, so a reader of the path finds
    // either the old target or the new one, never no link; a .new left by an interrupted switch is
    // unlinked first.
    const QByteArray fresh = content + ".new";
    ::unlink(fresh.constData());
    if (::symlink(encoded(versionPath(name)).constData(), fresh.constData()) != 0) {
        *error = failed(QFile::decodeName(fresh));
        return false;
    }
    if (::rename(fresh.constData(), content.constData()) != 0) {
        *error = failed(m_content);
        ::unlink(fresh.constData());
        return false;
    }
    // Syncs the folder holding the link so that the rename survives a power loss.
    safefile::syncFolderOf(m_content);
    return true;
}

void ContentStore::collect(int keep, const QString& justLeft) const
{
    // With no current version the name is empty, and it is passed on to syncdecisions as such.
    const auto now = current();
    const QString currentName = now ? now->name : QString();
    std::vector<syncdecisions::KeptVersion> kept;
    for (const Version& v : versions())
        kept.push_back({v.name, v.version});
    for (const QString& name : syncdecisions::versionsToRemove(kept, currentName, justLeft, keep)) {
        if (!QDir(versionPath(name)).removeRecursively())
            LOG(WARNING) << "Could not remove the old content version " << versionPath(name).toStdString();
    }
    // Leftovers of builds that never finished.
    const QString versionsFolder = m_store + QLatin1Char('/') + kVersions;
    for (const QString& name : QDir(versionsFolder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(kBuildPrefix))
            QDir(versionsFolder + QLatin1Char('/') + name).removeRecursively();
    }

    // Built from the versions left after the removals above, so blobs listed only by removed
    // versions are no longer referenced.
    QSet<QString> referenced;
    for (const Version& v : versions()) {
        QString error;
        const auto bytes = manifestBytes(v.name, &error);
        const auto manifest = bytes ? Manifest::parse(*bytes, &error) : std::nullopt;
        // Without its list a version keeps its files through its own hard links.
        if (!manifest)
            continue;
        for (const ManifestFile& file : manifest->files)
            referenced.insert(QString::fromLatin1(file.sha256));
    }
    const QStringList present = blobs();
    for (const QString& sha : syncdecisions::unwanted(present, referenced))
        ::unlink(encoded(blobPath(sha.toLatin1())).constData());
    // The referenced hashes with no blob in files/; partial downloads are judged against this set,
    // so a partial file whose blob has since arrived is no longer among them.
    const QSet<QString> stillMissing = referenced - QSet<QString>(present.begin(), present.end());
    for (const QString& sha : syncdecisions::unwanted(partials(), stillMissing))
        ::unlink(encoded(partialPath(sha.toLatin1())).constData());
}
