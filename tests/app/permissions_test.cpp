/*
 * Checks the fixed permission rules. classify_page sorts a URL into Remote for the AI web
 * application origin, Local for the asset origin and Other for everything else. is_allowed decides
 * an operation by window label and page kind. grants and permission_sets are checked to agree with
 * each other and with is_shell_operation. opener_accepts filters the addresses the opener may be
 * asked to open. Every test is table-driven and prints the failing input.
 */
#include "app/permissions.h"

#include <string_view>

#include <gtest/gtest.h>

namespace vl::app {
namespace {

constexpr std::string_view kAi = "https://lab.vantoric.com";
constexpr std::string_view kAsset = "vantoric://localhost";

TEST(ClassifyPage, SortsAddressesByOrigin) {
    struct Case {
        std::string_view url;
        std::string_view ai_origin;
        PageKind kind;
    };
    // Scheme and host are compared without case, and port 443 counts as no port. User info in the
    // authority gives Other, even with the right host. Lookalike hosts, subdomains, and the origin
    // placed in a query or fragment are all Other. The asset origin matches localhost only.
    const Case cases[] = {
        {"https://lab.vantoric.com/", kAi, PageKind::Remote},
        {"https://lab.vantoric.com", kAi, PageKind::Remote},
        {"https://lab.vantoric.com/chat/1?q=a#end", kAi, PageKind::Remote},
        {"HTTPS://LAB.Vantoric.COM/x", kAi, PageKind::Remote},
        {"https://lab.vantoric.com:443/x", kAi, PageKind::Remote},
        {"http://lab.vantoric.com/", kAi, PageKind::Other},
        {"https://lab.vantoric.com:8443/", kAi, PageKind::Other},
        {"https://lab.vantoric.com.evil.example/", kAi, PageKind::Other},
        {"https://evil.example/?u=https://lab.vantoric.com/", kAi, PageKind::Other},
        {"https://evil.example/#https://lab.vantoric.com/", kAi, PageKind::Other},
        {"https://user@lab.vantoric.com/", kAi, PageKind::Other},
        {"https://lab.vantoric.com@evil.example/", kAi, PageKind::Other},
        {"https://sub.lab.vantoric.com/", kAi, PageKind::Other},
        {"vantoric://localhost/index.html", kAi, PageKind::Local},
        {"vantoric://localhost", kAi, PageKind::Local},
        {"VANTORIC://LOCALHOST/privacy-overlay.js", kAi, PageKind::Local},
        {"vantoric://localhost.evil/index.html", kAi, PageKind::Other},
        {"vantoric://other/index.html", kAi, PageKind::Other},
        {"about:blank", kAi, PageKind::Other},
        {"data:text/html,<p>x</p>", kAi, PageKind::Other},
        {"", kAi, PageKind::Other},
        // An origin with a port matches that port only.
        {"https://localhost:28443/page", "https://localhost:28443", PageKind::Remote},
        {"https://localhost/page", "https://localhost:28443", PageKind::Other},
        // Only an https origin gets the remote kind.
        {"http://lab.vantoric.com/", "http://lab.vantoric.com", PageKind::Other},
    };
    for (const Case& c : cases) {
        // value() presumes every origin literal in the cases parses.
        EXPECT_EQ(classify_page(c.url, Origin::of_url(c.ai_origin).value(),
                                Origin::of_url(kAsset).value()),
                  c.kind)
            << c.url;
    }
}

TEST(Permissions, GrantsOperationsByWindowAndPage) {
    struct Case {
        std::string_view operation;
        std::string_view window;
        PageKind page;
        bool allowed;
    };
    // kOpenerOpen is allowed from a Local page but not from a Remote one. The window label must be
    // exactly "main". An Other page gets nothing. Operations outside the table are refused,
    // including the app's own show_window.
    const Case cases[] = {
        {op::kAppName, "main", PageKind::Remote, true},
        {op::kWindowTitle, "main", PageKind::Remote, true},
        {op::kWindowToggleMaximize, "main", PageKind::Remote, true},
        {op::kWindowInnerSize, "main", PageKind::Local, true},
        {op::kOpenerOpen, "main", PageKind::Local, true},
        {op::kOpenerOpen, "main", PageKind::Remote, false},
        {op::kAppName, "main", PageKind::Other, false},
        {op::kOpenerOpen, "main", PageKind::Other, false},
        {op::kAppName, "settings", PageKind::Local, false},
        {op::kAppName, "Main", PageKind::Remote, false},
        {op::kAppName, "", PageKind::Remote, false},
        {"window.close", "main", PageKind::Local, false},
        {"show_window", "main", PageKind::Local, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_allowed(c.operation, c.window, c.page), c.allowed)
            << c.operation << " " << c.window << " " << static_cast<int>(c.page);
    }
}

TEST(Permissions, EveryGrantedOperationIsAShellOperationAndOwnCommandsAreNot) {
    // Every grant is for the main window and names only sets that permission_sets defines.
    for (const Grant& grant : grants()) {
        EXPECT_EQ(grant.window, "main");
        for (std::string_view set : grant.permissions) {
            bool known = false;
            for (const PermissionSet& s : permission_sets()) {
                // Linear search through all sets by name.
                known = known || s.name == set;
            }
            EXPECT_TRUE(known) << set;
        }
    }
    for (const PermissionSet& set : permission_sets()) {
        for (std::string_view operation : set.operations) {
            // Every operation in any set must be a shell operation.
            EXPECT_TRUE(is_shell_operation(operation)) << operation;
        }
    }
    // None of the app's own command names, including two that are not in the command table, may
    // count as a shell operation, so no set can grant them.
    for (std::string_view own :
         {"show_window", "set_privacy_mode", "get_privacy_mode", "anonymize_text", "restore_text",
          "clear_session", "model_exists", "download_model"}) {
        EXPECT_FALSE(is_shell_operation(own)) << own;
    }
}

TEST(Opener, AcceptsWebMailAndPhoneAddressesOnly) {
    struct Case {
        std::string_view address;
        bool accepted;
    };
    // Only lower-case http, https, mailto and tel are accepted. After the scheme comes a word
    // character, then at least one more character. A newline is refused, as are capitals in the
    // scheme, file, javascript and ftp.
    const Case cases[] = {
        {"https://example.com/", true},
        {"http://example.com", true},
        {"https://a/", true},
        {"mailto:ann@example.com", true},
        {"tel:+123", false},  // a word character must follow the scheme
        {"tel:0123", true},
        {"https://x", false},  // one more character is needed after the word character
        {"https://", false},
        {"https:///path", false},
        {"https://-x", false},
        {"https://a\n", false},
        {"https://a\r", true},
        {"HTTPS://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(opener_accepts(c.address), c.accepted) << c.address;
    }
}

}  // namespace
}  // namespace vl::app
