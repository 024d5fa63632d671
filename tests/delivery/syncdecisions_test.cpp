/*
 * Table tests of the sync's pure decisions: the retry delay, the verdict on a fetched manifest,
 * which kept versions and names to drop, the free space to ask for, when to rehash the disk, and
 * how a rate is parsed. Each test runs named cases through one function and traces the case name,
 * so a failure says which case broke.
 */
#include "delivery/syncdecisions.h"

#include <gtest/gtest.h>

using namespace syncdecisions;

// The expected values fit a base of 60000 ms, doubled per failure and capped at 3600000, then
// scaled by 0.5 + random with random held to 0..1. Seven failures give 60000 × 64 = 3840000,
// capped to 3600000; 500 failures at 1.0 give 3600000 × 1.5 = 5400000.
TEST(SyncDecisions, BackoffDoublesUpToAnHourAndSpreads)
{
    struct Case { const char* name; int failures; double random; qint64 expected; };
    const Case cases[] = {
        {"first failure, middle", 1, 0.5, 60000},
        {"first failure, earliest", 1, 0.0, 30000},
        {"first failure, latest", 1, 1.0, 90000},
        {"second doubles", 2, 0.5, 120000},
        {"seventh reaches the hour", 7, 0.5, 3600000},
        {"sixth is below it", 6, 0.5, 1920000},
        {"many stay at the hour", 500, 1.0, 5400000},
        {"a random value out of range is held in", 1, 7.0, 90000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backoffMilliseconds(c.failures, c.random), c.expected);
    }
}

// highest and highestSha describe the last accepted manifest, and held is the SHA held back by a
// rollback. The same version with the same bytes is accepted again, the same version with other
// bytes is a replay, and only a newer version gets past a held-back SHA.
TEST(SyncDecisions, ManifestVerdict)
{
    const QByteArray a(64, 'a'), b(64, 'b'), none;
    struct Case { const char* name; qint64 version; QByteArray sha; qint64 highest; QByteArray highestSha; QByteArray held; ManifestVerdict expected; };
    const Case cases[] = {
        {"first ever", 1, a, 0, none, none, ManifestVerdict::Accept},
        {"newer", 8, b, 7, a, none, ManifestVerdict::Accept},
        {"the accepted one again", 7, a, 7, a, none, ManifestVerdict::Accept},
        {"older", 6, b, 7, a, none, ManifestVerdict::Replay},
        {"same version, other bytes", 7, b, 7, a, none, ManifestVerdict::Replay},
        {"the one rolled back from", 8, b, 8, b, b, ManifestVerdict::HeldBack},
        {"newer than the one held back", 9, a, 8, b, b, ManifestVerdict::Accept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeManifest(c.version, c.sha, c.highest, c.highestSha, c.held), c.expected);
    }
}

// Names are version-hash and rank by version number. In these cases the current version and the
// one just left are kept, and the newest fill any places left up to keep. With current 3-c, left
// 5-e and keep 2, 4-d is removed with 1-a and 2-b.
TEST(SyncDecisions, VersionsToRemoveKeepCurrentAndJustLeft)
{
    const std::vector<KeptVersion> versions = {{"1-a", 1}, {"2-b", 2}, {"3-c", 3}, {"4-d", 4}, {"5-e", 5}};
    struct Case { const char* name; QString current; QString left; int keep; QStringList expected; };
    const Case cases[] = {
        {"after a switch", "5-e", "4-d", 2, {"1-a", "2-b", "3-c"}},
        {"keep three", "5-e", "4-d", 3, {"1-a", "2-b"}},
        {"rolled back: the newer one is the one left", "3-c", "5-e", 2, {"1-a", "2-b", "4-d"}},
        {"nothing left", "5-e", "", 2, {"1-a", "2-b", "3-c"}},
        {"keep more than there are", "5-e", "4-d", 9, {}},
        {"current unknown keeps the newest", "", "", 2, {"1-a", "2-b", "3-c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(versionsToRemove(versions, c.current, c.left, c.keep), c.expected);
    }
}

TEST(SyncDecisions, UnwantedNames)
{
    // The result is the names in the first list that are missing from the second, sorted; extra
    // names in the second list are ignored.
    EXPECT_EQ(unwanted({"c", "a", "b"}, {"b"}), QStringList({"a", "c"}));
    EXPECT_EQ(unwanted({"a"}, {"a", "z"}), QStringList());
}

TEST(SyncDecisions, SpaceNeeded)
{
    // The expected values are the missing bytes minus those already in partial downloads, never
    // below zero, plus kSpaceMargin. For example, 1000 missing with 400 partial need 600 + margin.
    struct Case { const char* name; qint64 missing; qint64 partial; qint64 expected; };
    const Case cases[] = {
        {"nothing to fetch", 0, 0, kSpaceMargin},
        {"all to fetch", 1000, 0, 1000 + kSpaceMargin},
        {"half there already", 1000, 400, 600 + kSpaceMargin},
        {"partials beyond what is missing", 10, 50, kSpaceMargin},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spaceNeeded(c.missing, c.partial), c.expected);
    }
}

TEST(SyncDecisions, FullCheckAtMostOnceADay)
{
    // A fixed instant, so the cases do not depend on the clock.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-14T19:00:00Z"), Qt::ISODate);
    // A full hash is due when no check ever ran, when a full day has passed to the second, or when
    // the last check lies in the future. Anything under a day gets a size check.
    struct Case { const char* name; QDateTime last; DiskCheck expected; };
    const Case cases[] = {
        {"never", QDateTime(), DiskCheck::FullHash},
        {"an hour ago", now.addSecs(-3600), DiskCheck::Sizes},
        {"just under a day", now.addSecs(-24 * 3600 + 1), DiskCheck::Sizes},
        {"a day ago", now.addSecs(-24 * 3600), DiskCheck::FullHash},
        {"in the future: the clock went back", now.addSecs(600), DiskCheck::FullHash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diskCheck(c.last, now), c.expected);
    }
}

TEST(SyncDecisions, ParseRate)
{
    struct Case { const char* text; std::optional<qint64> expected; };
    // An empty text means 0. k or K multiplies by 1024 (500k = 512000) and M by 1048576, and
    // surrounding spaces are trimmed. G, a sign, a bare suffix or a fraction give no value.
    const Case cases[] = {
        {"", 0}, {"1000", 1000}, {"500k", 512000}, {"500K", 512000}, {"2M", 2097152}, {" 3M ", 3145728},
        {"2G", std::nullopt}, {"-5", std::nullopt}, {"+5", std::nullopt}, {"k", std::nullopt}, {"1.5M", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseRate(QString::fromLatin1(c.text)), c.expected);
    }
}
