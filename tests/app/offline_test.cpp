/*
 * Checks the pair offline_page_url and offline_page_address. The first builds an offline.html
 * address under the asset origin that carries the failed page's address, percent-encoded, and a
 * reason word for each LoadError. The second reads that address back. A round trip must return the
 * address unchanged. The reader refuses pages of another host or path, pages with no address,
 * addresses that are not https, and broken percent escapes.
 */
#include "app/offline.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vl::app {
namespace {

// The asset origin passed to both calls; a page under another host of the same scheme is not read
// back.
constexpr std::string_view kAsset = "vantoric://localhost";

TEST(OfflinePage, CarriesTheAddressAndTheReason) {
    struct Case {
        shell::LoadError error;
        std::string_view reason;
    };
    const Case cases[] = {
        {shell::LoadError::NameNotResolved, "dns"},
        {shell::LoadError::ConnectionRefused, "refused"},
        {shell::LoadError::Unreachable, "unreachable"},
        {shell::LoadError::TimedOut, "timeout"},
        {shell::LoadError::Certificate, "certificate"},
        {shell::LoadError::Other, "other"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offline_page_url(kAsset, "https://chat.example.com/", c.error),
                  "vantoric://localhost/offline.html?address=https%3A%2F%2Fchat.example.com%2F"
                  "&reason=" +
                      std::string(c.reason));
    }
}

TEST(OfflinePage, GivesBackTheAddressItWasShownFor) {
    // Whatever the address holds comes back whole.
    for (std::string_view address :
         {"https://chat.example.com/", "https://chat.example.com:8443/c/1?q=a b&x=%41+#top",
          "https://[::1]:8443/ä"}) {
        const std::string page = offline_page_url(kAsset, address, shell::LoadError::TimedOut);
        // No raw space, '#', '[' or ']' may remain, so characters of the inner address cannot end
        // the outer URL's query or start a fragment.
        EXPECT_EQ(page.find_first_of(" #[]"), std::string::npos) << page;
        EXPECT_EQ(offline_page_address(kAsset, page), std::string(address)) << page;
    }
    // Other pages, and offline pages that carry no https address, are not retried.
    for (std::string_view page : {
             "https://chat.example.com/",
             "vantoric://localhost/index.html",
             "vantoric://localhost/offline.html",
             "vantoric://localhost/offline.html?reason=dns",
             "vantoric://localhost/offline.html?address=javascript%3Aalert(1)",
             "vantoric://localhost/offline.html?address=http%3A%2F%2Fx.example%2F",
             "vantoric://localhost/offline.html?address=https%3A%2F%2Fx%2%2F",
             "vantoric://localhost/offline.html?address=https%3A%2F%2Fx%2",
             "vantoric://other/offline.html?address=https%3A%2F%2Fx.example%2F",
         }) {
        // Each must be refused: one has no address, the javascript: and http addresses are not
        // https, the two "%2" escapes are cut short, and the last page is under another host.
        EXPECT_EQ(offline_page_address(kAsset, page), std::nullopt) << page;
    }
}

}  // namespace
}  // namespace vl::app
