// Origins as the program compares them: parsed once, in the form pages report them.
#include "base/origin.h"

#include <gtest/gtest.h>

#include <string>

namespace vl {
namespace {

TEST(Origin, ParseHttpsAcceptsOnlyAnHttpsHostAndPort) {
    // A label of 63 characters is the longest one accepted. The case with one more "a" is refused
    // as "longer than 63".
    const std::string label63(63, 'a');
    // This gives 3 × 63 + 3 dots + 61 = 253 characters, the longest host accepted. Appending "b"
    // makes 254, which is refused as "longer than 253".
    const std::string host253 =
        label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    // The why field is matched as a substring of the message, so a case names only the part that
    // identifies the refusal.
    struct Case {
        std::string text;
        std::string origin;  // empty: refused
        std::string why;     // part of the refusal
    };
    // For the numeric hosts the last part fills all the bytes left over. In "1.2.3" the 3 fills
    // two bytes and becomes 0.3, giving 1.2.0.3. In "1.16777215" the last part fills three bytes
    // and becomes 255.255.255. A leading 0 means octal, so 017 is 15, and 0x means hexadecimal. A
    // host whose last label is not a number, such as "example.0x7g", stays a name, while
    // "example.123" is refused.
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
        // A host that ends in a number is an IPv4 address, in any form browsers read, and
        // is kept as they report it: four decimal numbers.
        {"https://0x7f.0.0.1", "https://127.0.0.1", ""},
        {"https://0X7F.0.0.1:8443", "https://127.0.0.1:8443", ""},
        {"https://017.0.0.1", "https://15.0.0.1", ""},
        {"https://00.0x.0.0", "https://0.0.0.0", ""},
        {"https://1.2.3", "https://1.2.0.3", ""},
        {"https://1.2.65535", "https://1.2.255.255", ""},
        {"https://1.16777215", "https://1.255.255.255", ""},
        {"https://4294967295", "https://255.255.255.255", ""},
        {"https://0xffffffff", "https://255.255.255.255", ""},
        {"https://037777777777", "https://255.255.255.255", ""},
        {"https://" + std::string(70, '0') + "1", "https://0.0.0.1", ""},
        {"https://123.example", "https://123.example", ""},
        {"https://example.0x7g", "https://example.0x7g", ""},
        {"https://256.1.1.1", "", "not a valid IPv4"},
        {"https://1.2.3.256", "", "not a valid IPv4"},
        {"https://1.2.65536", "", "not a valid IPv4"},
        {"https://1.16777216", "", "not a valid IPv4"},
        {"https://4294967296", "", "not a valid IPv4"},
        {"https://0x100000000", "", "not a valid IPv4"},
        {"https://040000000000", "", "not a valid IPv4"},
        {"https://18446744073709551617", "", "not a valid IPv4"},
        {"https://0x10000000000000001", "", "not a valid IPv4"},
        {"https://08.0.0.1", "", "not a valid IPv4"},
        {"https://0x1g.0.0.1", "", "not a valid IPv4"},
        {"https://1.2.3.4.5", "", "not a valid IPv4"},
        {"https://example.123", "", "not a valid IPv4"},
        {"https://example.0x7f", "", "not a valid IPv4"},
        {"https://1-2.3", "", "not a valid IPv4"},
        // IPv6 by its grammar, kept in the compressed form browsers report.
        {"https://[::ffff:1.2.3.4]", "https://[::ffff:102:304]", ""},
        {"https://[0:0:0:0:0:0:0:1]", "https://[::1]", ""},
        {"https://[1:2:3:4:5:6:7:8]:8443", "https://[1:2:3:4:5:6:7:8]:8443", ""},
        {"https://[0001:0DB8::]", "https://[1:db8::]", ""},
        {"https://[1:0:0:2:0:0:0:3]", "https://[1:0:0:2::3]", ""},
        {"https://[1:0:0:0:2:0:0:3]", "https://[1::2:0:0:3]", ""},
        {"https://[1:0:2:3:4:5:6:7]", "https://[1:0:2:3:4:5:6:7]", ""},
        {"https://[1:2:3:4:5:6:7::]", "https://[1:2:3:4:5:6:7:0]", ""},
        {"https://[::1:2:3:4:5:6:7]", "https://[0:1:2:3:4:5:6:7]", ""},
        {"https://[::]", "https://[::]", ""},
        {"https://[1:2:3:4:5:6:255.255.255.255]", "https://[1:2:3:4:5:6:ffff:ffff]", ""},
        {"https://[::1", "", "not closed"},
        {"https://[zz::1]", "", "not an IPv6"},
        {"https://[]", "", "not an IPv6"},
        {"https://[:]", "", "not an IPv6"},
        {"https://[:1]", "", "not an IPv6"},
        {"https://[1:]", "", "not an IPv6"},
        {"https://[1:2:3:4:5:6:7:8:9]", "", "not an IPv6"},
        {"https://[1:2:3:4:5:6:7]", "", "not an IPv6"},
        {"https://[1:2:3:4:5:6:7:8::]", "", "not an IPv6"},
        {"https://[1::2::3]", "", "not an IPv6"},
        {"https://[12345::]", "", "not an IPv6"},
        {"https://[::ffff:1.2.3.4.5]", "", "not an IPv6"},
        {"https://[::ffff:1.2.3]", "", "not an IPv6"},
        {"https://[::ffff:1.2.3.256]", "", "not an IPv6"},
        {"https://[::ffff:1.2.3.04]", "", "not an IPv6"},
        {"https://[::ffff:.1.2.3]", "", "not an IPv6"},
        {"https://[1:2:3:4:5:6:7:1.2.3.4]", "", "not an IPv6"},
        {"https://[1.2.3.4]", "", "not an IPv6"},
        {"https://[::1%25eth0]", "", "not an IPv6"},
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
    // Each case gets a fresh why string, so a message left over from an earlier case cannot
    // satisfy the substring check.
    for (const Case& c : cases) {
        std::string why;
        const auto origin = Origin::parse_https(c.text, why);
        // Reducing a refusal to "" lets one comparison cover both outcomes: a refused case expects
        // "", and an accepted one expects the canonical form.
        EXPECT_EQ(origin ? origin->str() : "", c.origin) << c.text;
        // A refusal must carry a reason. An accepted case never reaches the find, so its empty why
        // field is never matched.
        if (c.origin.empty()) {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
        } else if (origin) {
            EXPECT_TRUE(origin->is_https());
            EXPECT_EQ(origin->authority(), c.origin.substr(8));
        }
    }
}

// of_url takes a whole address of any scheme and keeps only scheme, host and non-default port. It
// finds no origin where credentials appear or where the host or port does not parse.
TEST(Origin, OfAnAddressIsWhatPagesReport) {
    struct Case {
        std::string_view url;
        std::string_view origin;  // empty: none
    };
    // of_url reads addresses more loosely than parse_https does. An empty port ("lab...:/") falls
    // back to the default instead of being refused, port 80 is dropped for http, and a backslash
    // ends the host, so "\\@" does not turn the next part into the host. A URL inside the query
    // never changes the origin.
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
        // Hosts as browsers read them, or no origin where they read none.
        {"https://0x7f.1/chat", "https://127.0.0.1"},
        {"https://[::FFFF:1.2.3.4]:443/", "https://[::ffff:102:304]"},
        {"https://lab.vantoric.com:0443/", "https://lab.vantoric.com"},
        {"https://lab.vantoric.com:/", "https://lab.vantoric.com"},
        {"http://lab.vantoric.com:80/", "http://lab.vantoric.com"},
        {"https://evil.example\\@lab.vantoric.com/", "https://evil.example"},
        {"https://example.123/", ""},
        {"https://[:]/", ""},
        {"https://lab.vantoric.com:65536/", ""},
        {"https://lab.vantoric.com:x/", ""},
    };
    // The expected value "" stands for no origin, with the same str()-or-empty comparison as the
    // parse test.
    for (const Case& c : cases) {
        const auto origin = Origin::of_url(c.url);
        EXPECT_EQ(origin ? origin->str() : "", c.origin) << c.url;
    }
    // Compared as values: the same origin however the address spelt it.
    EXPECT_EQ(Origin::of_url("https://A.example:443/p"), Origin::of_url("https://a.example"));
    // The scheme is part of the value, so the same host under http and https compares unequal.
    EXPECT_NE(Origin::of_url("https://a.example"), Origin::of_url("http://a.example"));
    std::string why;
    EXPECT_EQ(Origin::of_url("https://127.0.0.1/"), Origin::parse_https("https://0x7f.0.0.1", why));
    EXPECT_EQ(Origin::of_url("https://[::ffff:102:304]/"),
              Origin::parse_https("https://[::ffff:1.2.3.4]", why));
    // A default-constructed Origin is empty and unequal to any parsed one. It also does not count
    // as https.
    EXPECT_NE(Origin(), *Origin::of_url("https://a.example"));
    EXPECT_TRUE(Origin().empty());
    EXPECT_FALSE(Origin().is_https());
}

}  // namespace
}  // namespace vl
