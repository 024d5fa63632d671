// The rules of a sync run that need no I/O: when to try again after a failure, whether a
// manifest may replace what plays, which versions and files to remove, how much space a
// download needs and how thoroughly the files on disk are checked.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace syncdecisions {

// The wait before the next attempt after `failures` consecutive failures (at least 1):
// 60 s doubled per further failure, at most an hour, times 0.5..1.5 from `random01`
// (0..1) so that a fleet does not come back in step.
qint64 backoffMilliseconds(int failures, double random01);

// What a verified manifest may do against what this device accepted before.
enum class ManifestVerdict {
    Accept,
    // Older than the highest version accepted, or that version with other bytes.
    Replay,
    // The manifest the device was rolled back from: not switched to again.
    HeldBack,
};
ManifestVerdict judgeManifest(qint64 version, const QByteArray& manifestSha, qint64 highestVersion,
                              const QByteArray& highestSha, const QByteArray& heldBackSha);

struct KeptVersion {
    QString name;
    qint64 version = 0;
};
// The version folders to remove so that `keep` remain (at least the current one and the
// one just left, which are never removed; then the newest others).
QStringList versionsToRemove(const std::vector<KeptVersion>& versions, const QString& current,
                             const QString& justLeft, int keep);

// The names in `present` that are not in `wanted` (blobs no version references,
// interrupted downloads no longer needed), sorted.
QStringList unwanted(const QStringList& present, const QSet<QString>& wanted);

// Free bytes a download needs: what is missing less what interrupted downloads already
// hold, plus a margin so the disk never fills up completely.
constexpr qint64 kSpaceMargin = 64ll * 1024 * 1024;
qint64 spaceNeeded(qint64 missingBytes, qint64 partialBytes);

// How the files of the current version are checked before it is called up to date: their
// sizes every run, their SHA-256 at most once a day (and again whenever the clock went
// back past the last full check).
enum class DiskCheck { Sizes, FullHash };
DiskCheck diskCheck(const QDateTime& lastFullCheck, const QDateTime& now);

// A download cap as the settings give it: bytes per second, with k (1024) or M (1024²)
// after the number; empty for none (0). nullopt for anything else.
std::optional<qint64> parseRate(const QString& text);

} // namespace syncdecisions
