// Outside text in log lines: escaped onto one line, and cut where a caller could make it
// as long as it likes.
#include "base/logtext.h"

#include <gtest/gtest.h>

TEST(LogTextTest, ArgumentsAreCutAndEscaped)
{
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
    const struct {
        const char* name;
        QString text;
        QString logged;
    } cases[] = {
        {"short", QStringLiteral("usb-stick"), QStringLiteral("usb-stick")},
        {"exactly the limit", QString(kMaxLoggedArgument, QLatin1Char('a')), QString(kMaxLoggedArgument, QLatin1Char('a'))},
        {"one past the limit", QString(kMaxLoggedArgument + 1, QLatin1Char('a')),
         QString(kMaxLoggedArgument, QLatin1Char('a')) + QStringLiteral("\u2026 (201 characters)")},
        {"30 KB", QString(30 * 1024, QLatin1Char('Q')),
         QString(kMaxLoggedArgument, QLatin1Char('Q')) + QStringLiteral("\u2026 (30720 characters)")},
        {"line break escaped", QStringLiteral("a\nE1212 forged"), QStringLiteral("a\\x0aE1212 forged")},
        {"never half a character", QString(kMaxLoggedArgument - 1, QLatin1Char('a')) + emoji + QStringLiteral("b"),
         QString(kMaxLoggedArgument - 1, QLatin1Char('a')) + QStringLiteral("\u2026 (202 characters)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cutForLog(c.text), c.logged);
    }
}
