// The router as a plain function: exact answers, lenient body reading, log lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "model/process.h"
#include "model/runtime.h"
#include "privacy/commands.h"
#include "privacy/own_rules.h"
#include "privacy/regex.h"
#include "privacy/state.h"
#include "router_fixture.h"
#include "server/router.h"

namespace vl::server {
namespace {

using namespace std::string_literals;

// Unlike RouterModelTest's helper, this one checks that every answer, even not found or an error,
// is status 200 with exactly one header, the JSON content type.
class RouterTest : public testing::TempDirTest {
  protected:
    std::string answer(std::string_view path, std::string_view body = {}) {
        const Response response =
            route_request(Request{"POST", std::string(path), std::string(body)}, state_, settings_);
        // EXPECT rather than ASSERT, so the body is still returned and compared after a wrong
        // status.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.headers.size(), 1u);
        EXPECT_EQ(response.headers.at(0).value, "application/json");
        return response.body;
    }

    // resize_file grows an empty file to the given size, so a size near a gigabyte can be tested
    // without writing that much data.
    void make_sparse_model(std::uint64_t size) {
        // model_file_path is the file /check_model and /download_progress report on.
        const auto path = model::model_file_path(settings_.model);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path).close();
        std::filesystem::resize_file(path, size);
    }

    privacy::AppState state_;
};

TEST_F(RouterTest, AnswersEachEndpointExactly) {
    struct Case {
        const char* path;
        std::string body;
        const char* expected;
    };
    const char* kNotFound = R"({"error":"not found"})";
    // Paths match only exactly, so a different case, a trailing slash or a query each get not
    // found. "enabled" counts only as a JSON true: a string, a number, an array, broken or empty
    // JSON all set false, while NUL bytes around an object are tolerated.
    const std::vector<Case> cases = {
        {"/ping", "", R"({"ok":true})"},
        {"/ping", "not json", R"({"ok":true})"},
        {"/Ping", "", kNotFound},
        {"/ping/", "", kNotFound},
        {"/ping?x=1", "", kNotFound},
        {"/", "", kNotFound},
        {"", "", kNotFound},
        {"/check_model/", "", kNotFound},
        {"/set_privacy_mode", R"({"enabled":true})", R"({"ok":true,"enabled":true})"},
        {"/set_privacy_mode", R"({"enabled":false})", R"({"ok":true,"enabled":false})"},
        {"/set_privacy_mode", R"({"enabled":"true"})", R"({"ok":true,"enabled":false})"},
        {"/set_privacy_mode", R"({"enabled":1})", R"({"ok":true,"enabled":false})"},
        {"/set_privacy_mode", "[true]", R"({"ok":true,"enabled":false})"},
        {"/set_privacy_mode", R"({"enabled":tr)", R"({"ok":true,"enabled":false})"},
        {"/set_privacy_mode", "", R"({"ok":true,"enabled":false})"},
        {"/set_privacy_mode", "\0\0{\"enabled\":true}\0"s, R"({"ok":true,"enabled":true})"},
        {"/get_privacy_mode", R"({"enabled":true})", R"({"enabled":false})"},
        {"/log_fetch", "", R"({"ok":true})"},
        {"/anonymize", "not json", R"({"ok":true,"text":""})"},
        {"/anonymize", R"({"text":7})", R"({"ok":true,"text":""})"},
        {"/anonymize", R"({"text":"bob@example.com to \"me\"\n\\ ok"})",
         R"({"ok":true,"text":"[EMAIL] to \"me\"\n\\ ok"})"},
        {"/anonymize_map",
         R"({"original":"call Ann at 10.0.0.1","anonymized":"call [NAME] at [IP]"})",
         R"({"map":{"[IP]":"10.0.0.1","[NAME]":"Ann"}})"},
        {"/anonymize_map", "", R"({"map":{}})"},
        {"/check_model", "", R"({"exists":false,"size":0})"},
        {"/download_progress", "", R"({"bytes":0,"total":986000000,"pct":0,"done":false})"},
        {"/start_llama", "", R"({"error":"model not found","ok":false})"},
        {"/check_llama", "", R"({"alive":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        // The flag is reset for each case so an earlier set_privacy_mode cannot change what
        // /get_privacy_mode answers; that case also shows the get ignores its body.
        state_.privacy_mode = false;
        EXPECT_EQ(answer(c.path, c.body), c.expected);
    }
}

// The router's flag lives in AppState and the proxy's in ProxyState, and setting either one leaves
// the other as it was.
TEST_F(RouterTest, KeepsItsOwnPrivacyFlag) {
    privacy::ProxyState proxy;
    EXPECT_EQ(answer("/set_privacy_mode", R"({"enabled":true})"), R"({"ok":true,"enabled":true})");
    EXPECT_EQ(answer("/get_privacy_mode"), R"({"enabled":true})");
    EXPECT_EQ(privacy::get_privacy_mode(proxy), false);

    privacy::set_privacy_mode(proxy, true);
    // The proxy is true while the router is set false by the non-boolean "yes", so the two now
    // disagree.
    EXPECT_EQ(answer("/set_privacy_mode", R"({"enabled":"yes"})"),
              R"({"ok":true,"enabled":false})");
    EXPECT_EQ(answer("/get_privacy_mode"), R"({"enabled":false})");
    EXPECT_EQ(privacy::get_privacy_mode(proxy), true);
}

TEST_F(RouterTest, LogsOneLinePerEventAndNoRequestText) {
    answer("/set_privacy_mode", R"({"enabled":true})");
    // The newline and backslash in the URL are logged escaped, so the text cannot start a forged
    // second log line; the non-boolean "yes" logs privacy=false.
    answer("/log_fetch", R"({"url":"https://a.test/x\n[1] forged\\","isAI":true,"privacy":"yes"})");
    answer("/log_fetch", R"({"url":"a\u0085b\u2028c\u0001d\u007f"})");
    // The invalid 0xFF byte is logged as the Unicode replacement character in UTF-8.
    answer("/log_fetch", "{\"url\":\"x\xFFy\",\"privacy\":true}");
    answer("/log_fetch");
    answer("/anonymize", R"({"text":"secret bob@example.com"})");
    answer("/nowhere?q=1");

    const std::vector<std::string> lines = log_lines();
    // Thirteen lines: two for set_privacy_mode, two each for the four log_fetch calls, a REQ and a
    // fallback line for /anonymize with no model server, and only a REQ line for the unknown path.
    ASSERT_EQ(lines.size(), 13u) << log_text();
    const std::vector<std::string> expected_head = {
        "REQ /set_privacy_mode",
        "privacy_mode = true",
        "REQ /log_fetch",
        R"(FETCH url=https://a.test/x\n[1] forged\\ isAI=true privacy=false)",
        "REQ /log_fetch",
        R"(FETCH url=a\u0085b\u2028c\u0001d\u007f isAI=false privacy=false)",
        "REQ /log_fetch",
        "FETCH url=x\xEF\xBF\xBDy isAI=false privacy=true",
        "REQ /log_fetch",
        "FETCH url= isAI=false privacy=false",
        "REQ /anonymize",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11), expected_head);
    // The text after the fallback prefix depends on how the model request failed, so only the
    // prefix is pinned.
    EXPECT_EQ(lines[11].rfind("llama fallback to regex: ", 0), 0u) << lines[11];
    EXPECT_EQ(lines[12], "REQ /nowhere?q=1");
    EXPECT_EQ(log_text().find("bob@example.com"), std::string::npos);
}

TEST_F(RouterTest, AnonymiseTagsTheUsersOwnTermsAndPatternsAndNeverEchoesThem) {
    privacy::OwnRulesSource source;
    // "Acme Corp" carries the tag CLIENT while "Orion" has none and gets [TERM]; matching ignores
    // case, and the already bracketed "[ORION]" is left as it is.
    source.terms = {{"Acme Corp", "CLIENT"}, {"Orion"}};
    source.patterns = {{"CUSTOMER_ID", R"(CUST-\d{6})"}};
    // own_rules() is shared by the whole process, so it is cleared right after the one call to
    // keep the rules out of later tests.
    privacy::own_rules().replace(privacy::compile_own_rules(source).rules);
    const std::string got = answer(
        "/anonymize", R"({"text":"ACME CORP, CUST-123456, orion, [ORION] and bob@example.com"})");
    privacy::own_rules().replace(nullptr);
    EXPECT_EQ(got, R"({"ok":true,"text":"[CLIENT], [CUSTOMER_ID], [TERM], [ORION] and [EMAIL]"})");
    // No form of the terms or the pattern's text reaches the log.
    for (const char* secret : {"Acme", "ACME", "CUST-", "rion"}) {
        EXPECT_EQ(log_text().find(secret), std::string::npos) << secret;
    }
}

TEST_F(RouterTest, AnonymiseMapPairsAnOwnPhraseWithItsTagAsOneWord) {
    const char* body =
        R"({"original":"call Acme  Corp at 10.0.0.1","anonymized":"call [CLIENT] at [IP]"})";
    // With no own rules the map pairs words by position: [CLIENT] takes "Acme", every later word
    // shifts by one, and [IP] wrongly gets "at".
    EXPECT_EQ(answer("/anonymize_map", body), R"({"map":{"[CLIENT]":"Acme","[IP]":"at"}})");
    privacy::own_rules().replace(privacy::compile_own_rules({{{"acme corp", "CLIENT"}}, {}}).rules);
    EXPECT_EQ(answer("/anonymize_map", body),
              R"({"map":{"[CLIENT]":"Acme  Corp","[IP]":"10.0.0.1"}})");
    privacy::own_rules().replace(nullptr);
}

TEST_F(RouterTest, TellsWhenTheTextCouldNotBeScanned) {
    // A match limit of 1 for this scope starves a text with several matches, and the router
    // answers with an error instead of returning text.
    const privacy::ScopedMatchLimitOverride starved(1);
    EXPECT_EQ(answer("/anonymize", R"({"text":"mail bob@example.com or 10.1.2.3 today"})"),
              R"({"error":"the text could not be scanned","ok":false})");
}

TEST_F(RouterTest, ReportsTheModelFileFromItsSize) {
    struct Case {
        std::uint64_t size;
        const char* check;
        const char* progress;
    };
    // Worked numbers: 9860000 of 986000000 is 1%, so pct is 1 and done false; 976000001 is about
    // 98.99%, truncated to pct 98, yet done is already true below the total.
    const std::vector<Case> cases = {
        {9860000, R"({"exists":true,"size":9860000})",
         R"({"bytes":9860000,"total":986000000,"pct":1,"done":false})"},
        {976000001, R"({"exists":true,"size":976000001})",
         R"({"bytes":976000001,"total":986000000,"pct":98,"done":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The second case resizes the same file, growing it.
        make_sparse_model(c.size);
        EXPECT_EQ(answer("/check_model"), c.check);
        EXPECT_EQ(answer("/download_progress"), c.progress);
    }
}

TEST_F(RouterTest, NamesTheMissingModelServerProgramAsJson) {
    // A program directory whose name needs escaping in JSON, and nothing on PATH.
    settings_.model.program_dir = dir_ / test::kJsonEscapedName;
    make_sparse_model(16);
    const std::filesystem::path empty_path = dir_ / "empty-path";
    std::filesystem::create_directories(empty_path);
    std::string got;
    {
        // PATH points at an empty folder so the program is not found anywhere else; ScopedEnv puts
        // PATH back at the end of the block.
        const test::ScopedEnv path("PATH", empty_path.string());
        got = answer("/start_llama");
    }

    // The expected path is built by hand, putting a backslash before each quote and backslash, so
    // the router's escaping is checked independently of its code.
    std::string escaped;
    for (const char c :
         (settings_.model.program_dir / settings_.model.model_server_name).string()) {
        if (c == '"' || c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    EXPECT_EQ(got, R"({"error":"llama-server not found: )" + escaped + R"(","ok":false})");
}

}  // namespace
}  // namespace vl::server
