// The built kestrova-predicate as a user runs it: output, errors and exit codes.
#include "toolprocess.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace {

using toolprocess::Outcome;

// Runs the binary whose path is in KESTROVA_PREDICATE. If the variable is unset the program name
// is empty, and toolprocess::run then records a failure and returns exit code -1.
Outcome tool(const QStringList& arguments)
{
    return toolprocess::run("KESTROVA_PREDICATE", arguments);
}

// The definition line of a successful compile.
QString compiled(const QStringList& arguments)
{
    // Puts the compile subcommand in front, so callers pass only the expression and its options.
    const Outcome run = tool(QStringList{"compile"} + arguments);
    // EXPECT rather than ASSERT: a failed compile is reported together with the tool's stderr, and
    // the caller still gets stdout back, possibly empty.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The definition is printed on one line ending in a newline. trimmed() below removes it, so
    // the result can be passed straight back as an argument.
    EXPECT_TRUE(run.out.endsWith('\n'));
    return run.out.trimmed();
}

// Monday to Friday from 09:00 up to, but not including, 17:00, as the eval cases below show.
const char* const kOffice = "weekday in mon..fri and time in 09:00..17:00";

} // namespace

TEST(PredicateTool, CompiledOfficeHoursEvaluateInTheViewer)
{
    // Stops at once when the tool's path is not set, instead of failing once for every case.
    ASSERT_FALSE(qgetenv("KESTROVA_PREDICATE").isEmpty());
    const QString definition = compiled({kOffice});
    // An unlabelled definition uses only base64 letters with optional '=' padding, so it can never
    // contain the ' #' that starts a label.
    EXPECT_TRUE(QRegularExpression("^[A-Za-z0-9+/]+=*$").match(definition).hasMatch()) << definition.toStdString();

    const QString labelled = compiled({kOffice, "--label", "office hours"});
    // A label is appended after ' #' and leaves the encoded part unchanged.
    EXPECT_EQ(labelled, definition + " #office hours");

    struct Case {
        const char* at;
        const char* answer;
    };
    // The millisecond case shows two things: --at accepts fractions of a second, and the upper
    // bound excludes only 17:00 itself. The 08:59:59 case shows the lower bound 09:00 is
    // inclusive.
    const Case cases[] = {
        {"2026-12-16T10:00", "1\n"},           // Wednesday
        {"2026-12-19T10:00", "0\n"},           // Saturday
        {"2026-12-16T17:00", "0\n"},           // closing time is outside
        {"2026-12-16T16:59:59.999", "1\n"},
        {"2026-12-16T08:59:59", "0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        // Every time is evaluated both with and without the label, so the label must never change
        // the answer.
        for (const QString& d : {definition, labelled}) {
            // A successful eval prints 1 or 0 followed by a newline, and writes nothing to stderr.
            const Outcome run = tool({"eval", d, "--at", c.at});
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.out.toStdString(), c.answer);
            EXPECT_EQ(run.err.toStdString(), "");
        }
    }

    // Without --at the tool evaluates at the current time. Using 'always' makes the expected
    // answer independent of when the test runs.
    const Outcome now = tool({"eval", compiled({"always"})});
    EXPECT_EQ(now.exitCode, 0);
    EXPECT_EQ(now.out.toStdString(), "1\n");
}

TEST(PredicateTool, ScheduleAndDisassembly)
{
    // Four days starting on a Thursday. Each instant is tested on its own: the wrap-around window
    // holds on Friday from midnight to 02:00, and Saturday's late window stops at 24:00 because
    // Sunday is not in the weekday set. Friday 22:00 to Saturday 02:00 touch at midnight and are
    // joined into one line.
    const Outcome schedule = tool({"schedule", compiled({"weekday in {fri, sat} and time in 22:00..02:00"}), "--from",
                               "2026-12-17", "--days", "4"});
    EXPECT_EQ(schedule.exitCode, 0);
    EXPECT_EQ(schedule.out.toStdString(),
              "2026-12-18 Fri 00:00 .. 02:00\n"
              "2026-12-18 Fri 22:00 .. 2026-12-19 Sat 02:00\n"
              "2026-12-19 Sat 22:00 .. 24:00\n");

    // disasm accepts a labelled definition, and the expected listing shows no trace of the label.
    const Outcome disasm = tool({"disasm", compiled({"weekday in sat", "--label", "x"})});
    EXPECT_EQ(disasm.exitCode, 0);
    // Each line gives a byte offset, a mnemonic, its operands and an optional note after ';'. The
    // first instruction is listed at offset 4, not 0.
    EXPECT_EQ(disasm.out.toStdString(),
              "    4  JBCS   weekday, 5, 11         ; sat\n"
              "    8  LDI8   A, 1\n"
              "   11  NOP    0x00                   ; never executed\n");
}

TEST(PredicateTool, DefinitionsTheViewerCannotUseGiveItsConstantAnswerAndLogLines)
{
    struct Case {
        const char* name;
        QString definition;
        const char* answer;
        const char* log;
    };
    // Eval still exits 0 for these definitions and prints the viewer's fallback answer. Empty and
    // a doubled ' #' give 1; a definition that does not load, or that fails when run, gives 0.
    const Case cases[] = {
        {"empty", "", "1\n", "Treating empty predicate as always true."},
        {"not a container", "AAAA", "0\n", "Predicate pcode invalid or unsupported. Treating as always false: AAAA"},
        {"two separators", "abc #x #y", "1\n", "Invalid NS predicate definition: abc #x #y"},
        // JMP back to offset 4: loads, then faults on every run.
        {"backward branch", "TlMAAQBYIQAAAQAEAA==", "0\n", "only forward branches allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = tool({"eval", c.definition, "--at", "2026-12-16T10:00"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.toStdString(), c.answer);
        // contains() rather than equality, because stderr may carry more than this one log line.
        EXPECT_TRUE(run.err.contains(QLatin1String(c.log))) << run.err.toStdString();
    }
}

TEST(PredicateTool, BadInputIsAnErrorWithExitCodeTwo)
{
    // A valid definition, so that in the eval cases the error comes from the option under test and
    // not from the definition.
    const QString always = compiled({"always"});
    struct Case {
        const char* name;
        QStringList arguments;
        const char* firstLine;
    };
    // The --at cases cover a date without a time, a space instead of 'T', a day missing from the
    // calendar, and a local time inside the skipped spring hour. That last message names
    // Europe/Berlin, so the test needs the tool to run in that zone.
    const Case cases[] = {
        {"bad time in an expression", {"compile", "weekday in mon..fri and time in 9am..17:00"},
         "error: column 33: expected a time like 09:00, found '9am'"},
        {"label with the separator", {"compile", "always", "--label", "a #b"},
         "error: a label cannot contain ' #': the viewer would reject the definition"},
        {"--at without a time", {"eval", always, "--at", "2026-12-16"},
         "error: --at '2026-12-16' is not a local time like 2026-12-14T09:30 (YYYY-MM-DDTHH:MM[:SS[.mmm]])"},
        {"--at with a space", {"eval", always, "--at", "2026-12-16 10:00"},
         "error: --at '2026-12-16 10:00' is not a local time like 2026-12-14T09:30 (YYYY-MM-DDTHH:MM[:SS[.mmm]])"},
        {"--at on a day that does not exist", {"eval", always, "--at", "2026-02-29T10:00"},
         "error: --at '2026-02-29T10:00' is not a local time like 2026-12-14T09:30 (YYYY-MM-DDTHH:MM[:SS[.mmm]])"},
        {"--at in the hour the clock skips", {"eval", always, "--at", "2026-03-29T02:30"},
         "error: --at '2026-03-29T02:30' does not occur on the local clock in time zone Europe/Berlin"},
        {"--days zero", {"schedule", always, "--days", "0"}, "error: --days '0' is not a number of days from 1 to 3660"},
        {"--from not a date", {"schedule", always, "--from", "tomorrow"}, "error: --from 'tomorrow' is not a date like 2026-12-14"},
        {"disassembling nothing", {"disasm", ""}, "error: empty definition; the viewer treats it as always true"},
        {"unknown command", {"run", "always"}, "error: unknown command 'run'"},
        {"no command", {}, "error: no command given"},
        {"option of another command", {"compile", "always", "--at", "2026-12-16T10:00"}, "error: compile does not take --at"},
        {"two expressions", {"compile", "always", "never"}, "error: compile takes exactly one expression argument, in quotes"},
        {"unknown option", {"eval", always, "--when", "now"}, "error: Unknown option 'when'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = tool(c.arguments);
        // Every refusal exits with 2 and prints nothing on stdout.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out.toStdString(), "");
        // Only the first stderr line is compared, so any text after it may change without breaking
        // the test.
        EXPECT_EQ(run.err.section('\n', 0, 0).toStdString(), c.firstLine);
    }
}
