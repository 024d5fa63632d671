// Journal entries written from a thread of their own: in order and complete while the
// journal keeps up, never holding up the logger when it does not, and the loss reported.
// The journal socket is the private one of the test's wrapper.
#include "journalcapture.h"
#include "base/journalwriter.h"
#include "base/viewermetrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

using namespace std::chrono_literals;
using testsupport::fieldIs;
using testsupport::JournalCapture;
using testsupport::JournalEntry;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Pair;

namespace {

constexpr auto journalTimeout = 10s;
const JournalWriter::Location here{"CODE_FILE=journalwriter_test.cpp", "CODE_LINE=1", "here"};

std::string field(const JournalEntry& entry, const std::string& name)
{
    const auto it = entry.find(name);
    return it == entry.end() ? std::string() : it->second;
}

// The numbers of the "entry N" messages received, in the order they came.
std::vector<int> entryNumbers(JournalCapture& journal)
{
    std::vector<int> numbers;
    for (const JournalEntry& entry : journal.entries()) {
        const std::string message = field(entry, "MESSAGE");
        if (message.rfind("entry ", 0) == 0)
            numbers.push_back(std::stoi(message.substr(6)));
    }
    return numbers;
}

class JournalWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(journal.isOpen()) << journal.error() << " (run the test under tests/with-private-journal.sh)";
    }

    JournalCapture journal;
};

} // namespace

TEST_F(JournalWriterTest, EntriesArriveInOrderWithTheirFields)
{
    JournalWriter writer({});
    // Priorities 3 to 7: a fatal one waits for the journal, the process being about to end.
    for (int i = 0; i < 300; ++i)
        writer.post(here, 3 + i % 5, "entry " + std::to_string(i), "caller.cpp", 1000 + i);
    ASSERT_TRUE(journal.waitFor(fieldIs("MESSAGE", "entry 299"), journalTimeout));
    EXPECT_TRUE(writer.flush(journalTimeout));

    const std::vector<int> numbers = entryNumbers(journal);
    ASSERT_EQ(numbers.size(), 300u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(numbers[size_t(i)], i);
    const auto last = journal.waitFor(fieldIs("MESSAGE", "entry 299"), 0s);
    EXPECT_THAT(*last, AllOf(Contains(Pair("PRIORITY", "7")), Contains(Pair("FILE", "caller.cpp")),
                             Contains(Pair("LINE", "1299")), Contains(Pair("CODE_FUNC", "here")),
                             Contains(Pair("CODE_FILE", "journalwriter_test.cpp")),
                             Contains(Pair("CODE_LINE", "1"))));
    EXPECT_EQ(writer.dropped(), 0u);
}

TEST_F(JournalWriterTest, FatalEntryIsWrittenBeforePostReturns)
{
    // The process ends right after a fatal message: it must not be left in the backlog.
    JournalWriter writer({});
    writer.post(here, 2, "last words", "caller.cpp", 1);
    const auto& entries = journal.entries();
    EXPECT_THAT(entries, Contains(Contains(Pair("MESSAGE", "last words"))));
}

TEST_F(JournalWriterTest, AJournalThatStopsReadingNeverHoldsUpTheLogger)
{
    // The socket queues a few hundred datagrams; the writer keeps fifty more and drops the rest.
    JournalWriter writer({50, 1u << 20});
    constexpr int posted = 3000;
    for (int i = 0; i < posted; ++i)
        writer.post(here, 6, "entry " + std::to_string(i), "caller.cpp", i);
    const std::size_t dropped = writer.dropped();
    ASSERT_GT(dropped, 0u);
    EXPECT_FALSE(writer.flush(100ms)) << "nothing reads the journal yet";

    // Reading again: what was kept arrives in order, and the journal is told how many
    // entries were dropped (in one word or more, as the writer caught up).
    for (const auto end = std::chrono::steady_clock::now() + journalTimeout;
         std::chrono::steady_clock::now() < end && !writer.flush(0ms);)
        journal.waitFor([](const JournalEntry&) { return false; }, 50ms);
    ASSERT_TRUE(writer.flush(0ms));
    std::size_t reported = 0;
    for (const JournalEntry& entry : journal.entries()) {
        const std::string message = field(entry, "MESSAGE");
        const std::string prefix = "The journal fell behind: ";
        if (message.rfind(prefix, 0) != 0)
            continue;
        EXPECT_EQ(field(entry, "PRIORITY"), "4");
        const std::size_t number = std::stoul(message.substr(prefix.size()));
        EXPECT_EQ(message, prefix + std::to_string(number) + " log messages were dropped");
        reported += number;
    }
    EXPECT_EQ(reported, dropped);
    EXPECT_GE(viewermetrics::journalEntriesDropped().value(), dropped) << "the metric counts them too";
    const std::vector<int> numbers = entryNumbers(journal);
    EXPECT_EQ(numbers.size() + dropped, size_t(posted));
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 0);
}

TEST_F(JournalWriterTest, ByteLimitBoundsTheBacklogToo)
{
    // Long messages fill the byte limit long before the entry limit.
    JournalWriter writer({100000, 64u << 10});
    const std::string big(16u << 10, 'x');
    for (int i = 0; i < 1000; ++i)
        writer.post(here, 6, big, "caller.cpp", i);
    EXPECT_GT(writer.dropped(), 0u);
    journal.entries();
    EXPECT_TRUE(journal.waitFor(
        [](const JournalEntry& entry) { return field(entry, "MESSAGE").rfind("The journal fell behind: ", 0) == 0; },
        journalTimeout));
}

// Entries of fields of their own (proof of play) carry them as given, a value with a
// newline included, among the plain entries in order.
TEST_F(JournalWriterTest, FieldedEntriesCarryTheirFields)
{
    JournalWriter writer({});
    writer.post(here, 6, "before", "caller.cpp", 1);
    writer.postFields(here, {"PRIORITY=6", "MESSAGE=played", "MESSAGE_ID=00112233445566778899aabbccddeeff",
                             "KESTROVA_SLIDE=lobby", "KESTROVA_ASSET=two\nlines"});
    writer.post(here, 6, "after", "caller.cpp", 2);
    ASSERT_TRUE(journal.waitFor(fieldIs("MESSAGE", "after"), journalTimeout));
    const auto played = journal.waitFor(fieldIs("MESSAGE", "played"), 0s);
    ASSERT_TRUE(played);
    EXPECT_THAT(*played, AllOf(Contains(Pair("MESSAGE_ID", "00112233445566778899aabbccddeeff")),
                               Contains(Pair("KESTROVA_SLIDE", "lobby")), Contains(Pair("KESTROVA_ASSET", "two\nlines")),
                               Contains(Pair("PRIORITY", "6")), Contains(Pair("CODE_FUNC", "here"))));
    EXPECT_EQ(played->count("FILE"), 0u);
    std::vector<std::string> order;
    for (const JournalEntry& entry : journal.entries())
        order.push_back(field(entry, "MESSAGE"));
    EXPECT_EQ(order, (std::vector<std::string>{"before", "played", "after"}));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
