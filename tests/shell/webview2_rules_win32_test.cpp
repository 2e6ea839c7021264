// What the WebView2 engine decides apart from a web view: failed navigations, the asset
// origin's answers (the custom scheme's handler), page messages, scripts and frames.
#include <gtest/gtest.h>

#include <map>

#include "shell/win32/webview2_rules_win32.h"

namespace vl::shell::webview2 {
namespace {

// Each row pairs a WebView2 status with what load_error must return: a LoadError when the
// navigation failed, or nullopt when the status is not reported as a failed load. Several statuses
// share one cause: two map to Unreachable, five certificate statuses map to Certificate, and three
// others fall to Other.
TEST(WebView2RulesTest, FailedNavigationsAreReportedByTheirCause) {
    const std::vector<std::pair<WebErrorStatus, std::optional<LoadError>>> cases = {
        {kWebErrorHostNameNotResolved, LoadError::NameNotResolved},
        {kWebErrorCannotConnect, LoadError::ConnectionRefused},
        {kWebErrorServerUnreachable, LoadError::Unreachable},
        {kWebErrorDisconnected, LoadError::Unreachable},
        {kWebErrorTimeout, LoadError::TimedOut},
        {kWebErrorCertificateCommonNameIsIncorrect, LoadError::Certificate},
        {kWebErrorCertificateExpired, LoadError::Certificate},
        {kWebErrorCertificateRevoked, LoadError::Certificate},
        {kWebErrorCertificateIsInvalid, LoadError::Certificate},
        {kWebErrorClientCertificateContainsErrors, LoadError::Certificate},
        {kWebErrorConnectionReset, LoadError::Other},
        {kWebErrorConnectionAborted, LoadError::Other},
        {kWebErrorHttpInvalidServerResponse, LoadError::Other},
        // Not the network's failure: the page stays.
        {kWebErrorOperationCanceled, std::nullopt},
        {kWebErrorUnknown, std::nullopt},
        {kWebErrorValidAuthenticationCredentialsRequired, std::nullopt},
        {kWebErrorValidProxyAuthenticationRequired, std::nullopt},
    };
    for (const auto& [status, expected] : cases) {
        // The status is streamed as a number so that a failure names the row that broke.
        EXPECT_EQ(load_error(status), expected) << "status " << static_cast<int>(status);
    }
}

TEST(WebView2RulesTest, TheAssetOriginServesItsFilesAndNothingElse) {
    // The std::less<> comparator makes the map transparent, so find accepts the string_view path
    // without building a std::string key.
    const std::map<std::string_view, Asset, std::less<>> files = {
        {"/index.html", {"<!doctype html>", "text/html; charset=utf-8"}},
        {"/privacy-overlay.js", {"(function () {})();", "text/javascript; charset=utf-8"}},
    };
    ShellOptions options;
    options.asset_scheme = "vantoric";
    options.asset_host = "localhost";
    // The options' asset callback maps "/" to "/index.html". Any other path matches only an exact
    // key, so asset_answer has to hand over the path with its query and fragment already removed.
    options.assets = [&](std::string_view path) -> std::optional<Asset> {
        const auto found = files.find(path == "/" ? "/index.html" : path);
        return found != files.end() ? std::optional<Asset>(found->second) : std::nullopt;
    };
    struct Case {
        std::string_view uri;
        int status;
        std::string_view body;
        std::string_view headers;
    };
    // These rows show the rules asset_answer follows. Scheme and host compare without case. A
    // missing path counts as "/", and query and fragment are dropped. The host must equal
    // asset_host exactly ("localhost.evil" misses), and the scheme must be the asset scheme
    // followed by "//". Every miss gets the same plain-text 404.
    const std::vector<Case> cases = {
        {"vantoric://localhost/privacy-overlay.js", 200, "(function () {})();",
         "Content-Type: text/javascript; charset=utf-8"},
        {"vantoric://localhost/", 200, "<!doctype html>", "Content-Type: text/html; charset=utf-8"},
        {"vantoric://localhost", 200, "<!doctype html>", "Content-Type: text/html; charset=utf-8"},
        {"VANTORIC://LocalHost/index.html?x=1#top", 200, "<!doctype html>",
         "Content-Type: text/html; charset=utf-8"},
        {"vantoric://localhost/missing.js", 404, "not found",
         "Content-Type: text/plain; charset=utf-8"},
        {"vantoric://example.com/index.html", 404, "not found",
         "Content-Type: text/plain; charset=utf-8"},
        {"vantoric://localhost.evil/index.html", 404, "not found",
         "Content-Type: text/plain; charset=utf-8"},
        {"https://localhost/index.html", 404, "not found",
         "Content-Type: text/plain; charset=utf-8"},
        {"vantoric:localhost/index.html", 404, "not found",
         "Content-Type: text/plain; charset=utf-8"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE attaches the URI to every failed expectation inside this iteration.
        SCOPED_TRACE(c.uri);
        const AssetAnswer answer = asset_answer(options, c.uri);
        EXPECT_EQ(answer.status, c.status);
        // The reason phrase follows the status alone: "OK" for 200 and "Not Found" for every other
        // status.
        EXPECT_EQ(answer.reason, c.status == 200 ? "OK" : "Not Found");
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.headers, c.headers);
    }
}

// Any page can post anything: only an object on the channel with a number or text id is a
// call; nothing else throws or counts.
TEST(WebView2RulesTest, OnlyACallOnTheChannelIsACall) {
    // The id comes back as a JSON value that keeps its type, number 7 or string "a". A non-string
    // or wrong channel, a missing, null or object id, a top-level array or string, truncated JSON
    // and the empty string all give nullopt.
    const std::vector<std::pair<std::string_view, std::optional<nlohmann::json>>> cases = {
        {R"({"channel":"vantoric","id":7,"cmd":"show_window"})", 7},
        {R"({"channel":"vantoric","id":"a"})", "a"},
        {R"({"channel":1,"id":7})", std::nullopt},
        {R"({"channel":null,"id":7})", std::nullopt},
        {R"({"channel":["vantoric"],"id":7})", std::nullopt},
        {R"({"channel":"other","id":7})", std::nullopt},
        {R"({"channel":"vantoric"})", std::nullopt},
        {R"({"channel":"vantoric","id":{"x":1}})", std::nullopt},
        {R"({"channel":"vantoric","id":null})", std::nullopt},
        {R"(["vantoric",7])", std::nullopt},
        {R"("vantoric")", std::nullopt},
        {R"({"channel":"vantoric","id":7)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [message, expected] : cases) {
        EXPECT_EQ(call_id(message, "vantoric"), expected) << message;
    }
}

// The web view runs document scripts in every frame; ours keep to the top one themselves.
TEST(WebView2RulesTest, PageScriptsRunInTheTopFrameOnly) {
    // The body sits on its own lines between the guard and the closing brace, so the wrapper's own
    // code stays outside the script's text.
    EXPECT_EQ(top_frame_script("run();"), "if (window.top === window) {\nrun();\n}\n");
    // The script ends in a line comment, so finding a newline right after it shows that the code
    // added after the body is not commented out.
    const std::string end = top_frame_document_end_script("run(); // a last comment");
    // rfind with position 0 is a starts-with test: it can only match at index 0.
    EXPECT_EQ(end.rfind("if (window.top === window) {\n", 0), 0u) << end;
    EXPECT_NE(end.find("run(); // a last comment\n"), std::string::npos) << end;
    EXPECT_NE(end.find("document.addEventListener('DOMContentLoaded', run, { once: true });"),
              std::string::npos)
        << end;
}

}  // namespace
}  // namespace vl::shell::webview2
