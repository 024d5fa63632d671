// Which hosts count as this device itself: the only ones credentials may reach unencrypted.
#include "edge-apps/loopback.h"

#include <gtest/gtest.h>

namespace {

// Only "localhost" in any letter case, any 127.x.y.z address, and ::1 with or without brackets
// count. A name that merely contains or starts like one does not, nor an octet above 255, another
// private or unspecified address, or a half-bracketed form.
TEST(Loopback, Hosts)
{
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"127.0.0.1", true},
        {"127.1.2.3", true},
        {"127.255.255.254", true},
        {"::1", true},
        {"[::1]", true},
        {"", false},
        {"localhost.example.com", false},
        {"mylocalhost", false},
        {"127.0.0.1.example.com", false},
        {"127.0.0.256", false},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"0.0.0.0", false},
        {"::", false},
        {"::2", false},
        {"[::1", false},
        {"example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(isLoopbackHost(QString::fromLatin1(c.host)), c.loopback);
    }
}

} // namespace
