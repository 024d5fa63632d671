/*
 * Pure decisions for a sync run. Each function turns plain values (counts, hashes, times, names,
 * text) into a verdict or a number. The caller supplies the clock, random numbers and free space,
 * and no state is shared between the functions.
 */
#include "delivery/syncdecisions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace syncdecisions {

qint64 backoffMilliseconds(int failures, double random01)
{
    constexpr qint64 kFirst = 60 * 1000;
    constexpr qint64 kLongest = 3600 * 1000;
    const int doublings = std::clamp(failures - 1, 0, 30);
    const qint64 base = std::min(kFirst << doublings, kLongest);
    const double factor = 0.5 + std::clamp(random01, 0.0, 1.0);
    return qint64(std::llround(double(base) * factor));
}

ManifestVerdict judgeManifest(qint64 version, const QByteArray& manifestSha, qint64 highestVersion,
                              const QByteArray& highestSha, const QByteArray& heldBackSha)
{
    // HeldBack is tested first, so a held-back manifest is never reported as a replay. An empty
    // held-back hash matches nothing.
    if (!heldBackSha.isEmpty() && manifestSha == heldBackSha)
        return ManifestVerdict::HeldBack;
    if (version < highestVersion)
        return ManifestVerdict::Replay;
    // The same version with the same hash is accepted, for example the manifest already on screen.
    // An empty stored hash, as in a fresh state, skips this comparison.
    if (version == highestVersion && !highestSha.isEmpty() && manifestSha != highestSha)
        return ManifestVerdict::Replay;
    return ManifestVerdict::Accept;
}

QStringList versionsToRemove(const std::vector<KeptVersion>& versions, const QString& current,
                             const QString& justLeft, int keep)
{
    // Current and just-left count toward keep only when they are in versions. With keep 2 and both
    // present, every other version is removed.
    std::vector<KeptVersion> others;
    int kept = 0;
    for (const KeptVersion& v : versions) {
        if (v.name == current || v.name == justLeft)
            ++kept;
        else
            others.push_back(v);
    }
    // Newest first, with ties broken by name descending, so which versions survive does not depend
    // on input order.
    std::sort(others.begin(), others.end(), [](const KeptVersion& a, const KeptVersion& b) {
        return a.version != b.version ? a.version > b.version : a.name > b.name;
    });
    QStringList removed;
    for (const KeptVersion& v : others) {
        if (kept < keep)
            ++kept;
        else
            removed.append(v.name);
    }
    removed.sort();
    return removed;
}

QStringList unwanted(const QStringList& present, const QSet<QString>& wanted)
{
    QStringList result;
    for (const QString& name : present)
        if (!wanted.contains(name))
            result.append(name);
    result.sort();
    return result;
}

qint64 spaceNeeded(qint64 missingBytes, qint64 partialBytes)
{
    // Example: 100 MiB missing with 30 MiB already partial needs 70 MiB plus the 64 MiB margin.
    // Partial bytes beyond the missing total clamp to zero.
    return std::max<qint64>(0, missingBytes - partialBytes) + kSpaceMargin;
}

DiskCheck diskCheck(const QDateTime& lastFullCheck, const QDateTime& now)
{
    if (!lastFullCheck.isValid() || lastFullCheck > now || lastFullCheck.secsTo(now) >= 24 * 3600)
        return DiskCheck::FullHash;
    return DiskCheck::Sizes;
}

std::optional<qint64> parseRate(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    qint64 unit = 1;
    QString number = trimmed;
    // Only an upper-case M is a unit, so "2m" keeps its m and fails to parse. "512k" gives 524288
    // and "2M" gives 2097152.
    if (trimmed.endsWith(QLatin1Char('k')) || trimmed.endsWith(QLatin1Char('K')))
        unit = 1024;
    else if (trimmed.endsWith(QLatin1Char('M')))
        unit = 1024 * 1024;
    if (unit != 1)
        number.chop(1);
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    // Comparing against the maximum divided by the unit refuses values whose product would
    // overflow. A leading + is refused as well.
    if (!ok || value < 0 || value > (std::numeric_limits<qint64>::max() / unit) || number.startsWith(QLatin1Char('+')))
        return std::nullopt;
    return value * unit;
}

} // namespace syncdecisions
