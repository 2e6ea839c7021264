/*
 * Checks that carries_value finds a session's stored values in an address whether they are written
 * plainly, percent-encoded, encoded twice or with plus for space. It also checks that
 * address_carries_value looks only when privacy_mode is set, and only at the named session.
 */
#include "privacy/outgoing.h"

#include <gtest/gtest.h>

namespace vl::privacy {
namespace {

TEST(Outgoing, AnAddressCarriesAValueInAnyOfItsEncodings) {
    SessionMap map;
    placeholder_for(map, "EMAIL", "ann.lee@example.com");
    placeholder_for(map, "SEED_PHRASE", "abandon ability able\nabout above absent");
    placeholder_for(map, "PASSWORD", "pass=\"a b\"");
    struct Case {
        const char* address;
        bool carries;
    };
    // The seed phrase is stored with a newline, yet both the plus-joined and the %0D%0A spellings
    // count as carrying it. A placeholder tag, a shortened email, an email split by slashes and
    // broken percent escapes do not.
    const Case cases[] = {
        {"https://a.example/?q=ann.lee@example.com", true},
        {"https://a.example/?q=ann.lee%40example.com", true},
        {"https://a.example/?q=ann.lee%2540example.com", true},  // encoded twice
        {"https://a.example/?q=abandon+ability+able+about+above+absent", true},
        {"https://a.example/?q=abandon%20ability%20able%0D%0Aabout%20above%20absent", true},
        {"https://a.example/?p=pass%3D%22a%20b%22", true},
        {"https://a.example/?q=%5BEMAIL_1%5D", false},
        {"https://a.example/?q=ann.lee%40example.co", false},
        {"https://a.example/ann.lee/example.com", false},
        {"https://a.example/?q=%zz%4", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(carries_value(map, c.address), c.carries) << c.address;
    }
    EXPECT_FALSE(carries_value(SessionMap(), "https://a.example/?q=ann.lee@example.com"));
}

TEST(Outgoing, OnlyWithPrivacyModeOnAndOnlyTheSessionsOwnValues) {
    ProxyState state;
    const std::string address = "https://a.example/?q=ann.lee%40example.com";
    placeholder_for(state.sessions["zeb_https://a.example"], "EMAIL", "ann.lee@example.com");
    // The value is stored only under the a.example session key, so a lookup with the b.example key
    // finds nothing.
    EXPECT_FALSE(address_carries_value(state, "zeb_https://a.example", address));
    state.privacy_mode = true;
    EXPECT_TRUE(address_carries_value(state, "zeb_https://a.example", address));
    EXPECT_FALSE(address_carries_value(state, "zeb_https://b.example", address));
}

}  // namespace
}  // namespace vl::privacy
