// Origins as the program compares them: parsed once, in the form pages report them.
#include "base/origin.h"

#include <gtest/gtest.h>

#include <string>

namespace vl {
namespace {

TEST(Origin, ParseHttpsAcceptsOnlyAnHttpsHostAndPort) {
    const std::string label63(63, 'a');
    const std::string host253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    struct Case {
        std::string text;
        std::string origin;  // empty: refused
        std::string why;     // part of the refusal
    };
    const Case cases[] = {
        // The form pages see: lower case, no default port, no root "/".
        {"https://chat.example.com", "https://chat.example.com", ""},
        {"HTTPS://Chat.EXAMPLE.com", "https://chat.example.com", ""},
        {"https://chat.example.com/", "https://chat.example.com", ""},
        {"https://chat.example.com:443", "https://chat.example.com", ""},
        {"https://localhost:8443", "https://localhost:8443", ""},
        {"https://localhost:08443", "https://localhost:8443", ""},
        {"https://x:1", "https://x:1", ""},
        {"https://x:65535", "https://x:65535", ""},
        {"https://127.0.0.1:28443", "https://127.0.0.1:28443", ""},
        {"https://255.255.255.255", "https://255.255.255.255", ""},
        {"https://[::1]:8443", "https://[::1]:8443", ""},
        {"https://[FE80::1]", "https://[fe80::1]", ""},
        {"https://a-b.c-d.example", "https://a-b.c-d.example", ""},
        {"https://" + label63 + ".example", "https://" + label63 + ".example", ""},
        {"https://" + host253, "https://" + host253, ""},
        // The scheme.
        {"http://chat.example.com", "", "must use https, not http"},
        {"chat.example.com", "", "must begin with https://"},
        {"ftp://chat.example.com", "", "must begin with https://"},
        {"https:/chat.example.com", "", "must begin with https://"},
        {"", "", "must begin with https://"},
        {" https://chat.example.com", "", "must begin with https://"},
        // The host.
        {"https://", "", "host is missing"},
        {"https:///", "", "host is missing"},
        {"https://:8443", "", "host is missing"},
        {"https://" + label63 + "a.example", "", "longer than 63"},
        {"https://" + host253 + "b", "", "longer than 253"},
        {"https://chat..example.com", "", "empty part"},
        {"https://.example.com", "", "empty part"},
        {"https://example.com.", "", "empty part"},
        {"https://-chat.example.com", "", "begins or ends with '-'"},
        {"https://chat-.example.com", "", "begins or ends with '-'"},
        {"https://chat_1.example.com", "", "only letters, digits"},
        {"https://chat.example.com ", "", "only letters, digits"},
        {"https://chät.example", "", "only letters, digits"},
        {"https://256.1.1.1", "", "not a valid IPv4"},
        {"https://1.2.3", "", "not a valid IPv4"},
        {"https://1.2.3.4.5", "", "not a valid IPv4"},
        {"https://[::1", "", "not closed"},
        {"https://[zz::1]", "", "not an IPv6"},
        {"https://[]", "", "not an IPv6"},
        {"https://[::1]x", "", "only a port"},
        // The port.
        {"https://x:0", "", "from 1 to 65535"},
        {"https://x:65536", "", "from 1 to 65535"},
        {"https://x:100000", "", "from 1 to 65535"},
        {"https://x:+1", "", "from 1 to 65535"},
        {"https://x:8a", "", "from 1 to 65535"},
        {"https://x:", "", "port is empty"},
        {"https://[::1]:", "", "port is empty"},
        // Nothing else.
        {"https://chat.example.com/c", "", "path, query or fragment"},
        {"https://chat.example.com//", "", "path, query or fragment"},
        {"https://chat.example.com?x=1", "", "path, query or fragment"},
        {"https://chat.example.com#top", "", "path, query or fragment"},
        {"https://user@chat.example.com", "", "user name or password"},
        {"https://user:pw@chat.example.com", "", "user name or password"},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto origin = Origin::parse_https(c.text, why);
        EXPECT_EQ(origin ? origin->str() : "", c.origin) << c.text;
        if (c.origin.empty()) {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
        } else {
            EXPECT_TRUE(origin->is_https());
            EXPECT_EQ(origin->authority(), c.origin.substr(8));
        }
    }
}

TEST(Origin, OfAnAddressIsWhatPagesReport) {
    struct Case {
        std::string_view url;
        std::string_view origin;  // empty: none
    };
    const Case cases[] = {
        {"https://lab.vantoric.com/chat/1?q=a#end", "https://lab.vantoric.com"},
        {"HTTPS://LAB.Vantoric.COM", "https://lab.vantoric.com"},
        {"https://lab.vantoric.com:443/x", "https://lab.vantoric.com"},
        {"https://lab.vantoric.com:8443/x", "https://lab.vantoric.com:8443"},
        {"http://lab.vantoric.com:443/", "http://lab.vantoric.com:443"},
        {"vantoric://localhost/index.html", "vantoric://localhost"},
        {"https://evil.example/?u=https://lab.vantoric.com/", "https://evil.example"},
        {"https://user@lab.vantoric.com/", ""},
        {"https://lab.vantoric.com@evil.example/", ""},
        {"about:blank", ""},
        {"://x", ""},
        {"https:///x", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const auto origin = Origin::of_url(c.url);
        EXPECT_EQ(origin ? origin->str() : "", c.origin) << c.url;
    }
    // Compared as values: the same origin however the address spelt it.
    EXPECT_EQ(Origin::of_url("https://A.example:443/p"), Origin::of_url("https://a.example"));
    EXPECT_NE(Origin::of_url("https://a.example"), Origin::of_url("http://a.example"));
    EXPECT_NE(Origin(), *Origin::of_url("https://a.example"));
    EXPECT_TRUE(Origin().empty());
    EXPECT_FALSE(Origin().is_https());
}

}  // namespace
}  // namespace vl
