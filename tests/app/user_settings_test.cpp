#include "app/user_settings.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/program.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace vl::app {
namespace {

TEST(CheckAiOrigin, AcceptsOnlyHttpsHostAndPort) {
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
        const CheckedOrigin checked = check_ai_origin(c.text);
        EXPECT_EQ(checked.origin, c.origin) << c.text;
        if (c.origin.empty()) {
            EXPECT_NE(checked.error.find(c.why), std::string::npos)
                << c.text << ": " << checked.error;
            EXPECT_NE(checked.error.find("'" + c.text + "' is not an AI web application origin"),
                      std::string::npos)
                << checked.error;
        } else {
            EXPECT_EQ(checked.error, "") << c.text;
        }
    }
}

TEST(UserSettings, ParsesTheTwoSettingsAndRefusesWrongTypes) {
    struct Case {
        std::string_view json;
        std::optional<std::string> origin;
        std::optional<bool> inject;
        std::string error;  // part of the refusal; empty: accepted
    };
    const Case cases[] = {
        {"{}", std::nullopt, std::nullopt, ""},
        {R"({"ai_origin":"https://Chat.example.com/"})", "https://chat.example.com", std::nullopt,
         ""},
        {R"({"inject_overlay":false})", std::nullopt, false, ""},
        {R"( {"ai_origin":"https://a.example:8443","inject_overlay":true} )",
         "https://a.example:8443", true, ""},
        {"", std::nullopt, std::nullopt, "not valid JSON"},
        {R"({"ai_origin":"https://a.example",})", std::nullopt, std::nullopt, "not valid JSON"},
        {"[]", std::nullopt, std::nullopt, "not a JSON object"},
        {"null", std::nullopt, std::nullopt, "not a JSON object"},
        {R"({"ai_origin":5})", std::nullopt, std::nullopt, "\"ai_origin\" must be a string"},
        {R"({"ai_origin":null})", std::nullopt, std::nullopt, "\"ai_origin\" must be a string"},
        {R"({"ai_origin":"http://a.example"})", std::nullopt, std::nullopt,
         "\"ai_origin\": 'http://a.example' is not an AI web application origin"},
        {R"({"inject_overlay":"true"})", std::nullopt, std::nullopt,
         "\"inject_overlay\" must be true or false"},
        {R"({"inject_overlay":1})", std::nullopt, std::nullopt,
         "\"inject_overlay\" must be true or false"},
    };
    for (const Case& c : cases) {
        const ReadSettings read = parse_user_settings(c.json);
        if (c.error.empty()) {
            EXPECT_EQ(read.error, "") << c.json;
            EXPECT_EQ(read.settings.ai_origin, c.origin) << c.json;
            EXPECT_EQ(read.settings.inject_overlay, c.inject) << c.json;
        } else {
            EXPECT_NE(read.error.find(c.error), std::string::npos) << c.json << ": " << read.error;
        }
    }
    // Members this version does not know are named for a warning, not fatal.
    const ReadSettings unknown = parse_user_settings(R"({"ai_orgin":"x","theme":1})");
    EXPECT_EQ(unknown.error, "");
    EXPECT_EQ(unknown.unknown, (std::vector<std::string>{"ai_orgin", "theme"}));
}

TEST(UserSettings, ReadsTheOwnTermsAndPatternsOrSaysWhyNot) {
    struct Case {
        std::string_view json;
        std::size_t terms;
        std::size_t patterns;
        std::string error;  // part of the refusal; empty: accepted
    };
    const Case cases[] = {
        {"{}", 0, 0, ""},
        {R"({"private_terms":["Acme",{"term":"Orion","category":"PROJECT"}]})", 2, 0, ""},
        {R"({"private_patterns":[{"category":"CUSTOMER_ID","pattern":"CUST-\\d{6}"}],
             "private_terms":[]})",
         0, 1, ""},
        {R"({"private_terms":"Acme"})", 0, 0, "\"private_terms\": must be a list of terms"},
        {R"({"private_patterns":[{"category":"ID"}]})", 0, 0,
         "\"private_patterns\": item 1 must have both \"category\" and \"pattern\""},
        {R"({"private_patterns":[{"category":"ID","pattern":"(x"}]})", 0, 0,
         "own terms and patterns: pattern 1 (ID) does not compile"},
        {R"({"private_terms":[{"term":"x","category":"client"}]})", 0, 0,
         "own terms and patterns: term 1: the category must be capital letters"},
    };
    for (const Case& c : cases) {
        const ReadSettings read = parse_user_settings(c.json);
        if (c.error.empty()) {
            EXPECT_EQ(read.error, "") << c.json;
            EXPECT_EQ(read.settings.own_rules ? read.settings.own_rules->term_count() : 0, c.terms);
            EXPECT_EQ(read.settings.own_rules ? read.settings.own_rules->pattern_count() : 0,
                      c.patterns);
            EXPECT_TRUE(read.unknown.empty());
        } else {
            EXPECT_NE(read.error.find(c.error), std::string::npos) << c.json << ": " << read.error;
            EXPECT_EQ(read.error.find("Acme"), std::string::npos);  // never quoted
        }
    }
}

TEST(UserSettings, ReadsTheFileOrSaysWhyNot) {
    test::TempDir dir;
    const auto file = dir / "vantoric-lab" / "settings.json";
    EXPECT_EQ(read_user_settings(file).error, "");  // none: the build's choices
    EXPECT_FALSE(read_user_settings(file).settings.ai_origin);

    test::write_file(file, R"({"ai_origin":"https://chat.example.com"})");
    EXPECT_EQ(read_user_settings(file).settings.ai_origin, "https://chat.example.com");

    test::write_file(file, "{\"ai_origin\":");
    EXPECT_EQ(read_user_settings(file).error,
              "settings file " + file.string() + ": not valid JSON");

    // At the size limit the file is read, past it refused.
    std::string padded = R"({"inject_overlay":true})";
    padded.resize(kMaxSettingsFileBytes, ' ');
    test::write_file(file, padded);
    EXPECT_EQ(read_user_settings(file).settings.inject_overlay, true);
    test::write_file(file, padded + " ");
    EXPECT_NE(read_user_settings(file).error.find("larger than 4194304 bytes"), std::string::npos);

    std::filesystem::remove(file);
    std::filesystem::create_directories(file);
    EXPECT_NE(read_user_settings(file).error.find("not a regular file"), std::string::npos);
}

TEST(UserSettings, FileIsInTheUsersConfigurationFolder) {
    if (!test::kDataHomeFromXdg) {
        GTEST_SKIP() << "the configuration folder here is the user's application data";
    }
    test::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
    test::ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(user_settings_file(), std::filesystem::path("/tmp/cfg/vantoric-lab/settings.json"));
    {
        test::ScopedEnv relative("XDG_CONFIG_HOME", "cfg");
        EXPECT_EQ(user_settings_file(),
                  std::filesystem::path("/home/u/.config/vantoric-lab/settings.json"));
        test::ScopedEnv no_home("HOME", "");
        EXPECT_EQ(user_settings_file(), std::nullopt);
    }
}

TEST(ApplyUserSettings, OptionsOverTheFileOverTheBuild) {
    const std::string build = "https://build.example";
    const std::string asset = "vantoric://localhost";
    struct Case {
        std::string file_origin;    // empty: none in the file
        int file_inject;            // -1: none in the file
        std::string option_origin;  // empty: no option
        bool option_inject;
        std::string origin;
        bool inject;
    };
    const Case cases[] = {
        {"", -1, "", false, build, false},
        {"https://file.example", 1, "", false, "https://file.example", true},
        {"https://file.example", 0, "https://option.example", false, "https://option.example",
         false},
        {"", 0, "", true, build, true},
    };
    for (const Case& c : cases) {
        UserSettings settings;
        if (!c.file_origin.empty()) {
            settings.ai_origin = c.file_origin;
        }
        if (c.file_inject >= 0) {
            settings.inject_overlay = c.file_inject == 1;
        }
        Options options;
        if (!c.option_origin.empty()) {
            options.ai_origin = c.option_origin;
        }
        options.inject_overlay = c.option_inject;
        Profile profile;
        profile.ai_origin = build;
        profile.server.allowed_origins = {build, asset};
        apply_user_settings(profile, settings, options);
        EXPECT_EQ(profile.ai_origin, c.origin);
        EXPECT_EQ(profile.inject_overlay, c.inject) << c.origin;
        // The control server lets the chosen origin's pages in, and no longer the build's.
        EXPECT_EQ(profile.server.allowed_origins, (std::vector<std::string>{c.origin, asset}));
    }
}

}  // namespace
}  // namespace vl::app
