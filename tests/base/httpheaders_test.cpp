// A header goes out only when neither its name nor its value could end it early or add
// another (CR, LF, NUL), and a header without a name never goes out.
#include "base/httpheaders.h"

#include <gtest/gtest.h>

TEST(HttpHeaders, RefusesLineBreaksAndNulInNameAndValue)
{
    struct Case {
        const char* name;
        QByteArray header;
        QByteArray value;
        bool safeValue;
        bool safeHeader;
    };
    const QByteArray nul("\0", 1);
    const Case cases[] = {
        {"ordinary", "X-Device", "lobby screen", true, true},
        {"empty value", "X-Device", "", true, true},
        {"empty name", "", "lobby", true, false},
        {"CR in value", "X-Device", "lobby\rX-Other: 1", false, false},
        {"LF in value", "X-Device", "lobby\nX-Other: 1", false, false},
        {"NUL in value", "X-Device", "lobby" + nul + "more", false, false},
        {"value ends in CRLF", "X-Device", "lobby\r\n", false, false},
        {"CR in name", "X-Dev\rice", "lobby", true, false},
        {"LF in name", "X-Dev\nice", "lobby", true, false},
        {"NUL in name", "X-Dev" + nul + "ice", "lobby", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeHeaderValue(c.value), c.safeValue);
        EXPECT_EQ(isSafeHeader(c.header, c.value), c.safeHeader);
    }
}
