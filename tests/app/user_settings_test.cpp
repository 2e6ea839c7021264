/*
 * Covers how the user's settings file is found, read, checked and written, and how its choices
 * combine with command-line options and the build's defaults. check_ai_origin and
 * check_clear_address validate single values. parse_user_settings turns JSON text into settings,
 * an error, or a list of unknown members, and read_user_settings adds the file-system cases around
 * it. update_user_settings edits the file through a callback, and apply_user_settings folds
 * settings and options into a Profile. Refusals are expected to quote user text with control
 * characters escaped.
 */
#include "app/user_settings.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/program.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"
#include "vantoric/build_config.h"

namespace vl::app {
namespace {

// The origin rules are Origin's (tests/base); here the refusal names the text and the form.
TEST(CheckAiOrigin, NamesTheRefusedTextAndTheForm) {
    std::string error;
    // Scheme and host are lowercased, and the default https port and the trailing slash are
    // dropped, giving the form str() writes.
    EXPECT_EQ(check_ai_origin("HTTPS://Chat.example.com:443/", error)->str(),
              "https://chat.example.com");
    EXPECT_EQ(error, "");
    // On refusal the result is empty, and error holds the quoted text, the accepted forms and the
    // reason.
    EXPECT_FALSE(check_ai_origin("http://chat.example.com", error));
    EXPECT_EQ(error,
              "'http://chat.example.com' is not an AI web application origin (https://host or "
              "https://host:port): it must use https, not http");
    // The text is shown escaped: no control sequence reaches the terminal.
    EXPECT_FALSE(check_ai_origin("https://a.example/\x1b[2J\xff", error));
    EXPECT_EQ(error,
              "'https://a.example/\\x1b[2J\\xff' is not an AI web application origin "
              "(https://host or https://host:port): it must not hold a path, query or fragment");
}

// Turns a parsed origin into its written form so that cases compare plain strings; no origin stays
// empty.
std::optional<std::string> text_of(const std::optional<Origin>& origin) {
    return origin ? std::optional(origin->str()) : std::nullopt;
}

TEST(UserSettings, ParsesTheTwoSettingsAndRefusesWrongTypes) {
    struct Case {
        std::string_view json;
        std::optional<std::string> origin;
        std::optional<bool> inject;
        std::string error;  // part of the refusal; empty: accepted
    };
    // Duplicates are caught at any depth and however the name is escaped, while an inner object's
    // ai_origin member is not taken for the top-level one. The http case with control characters
    // shows the refused text escaped.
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
        {R"({"ai_origin":"http://a\u001b[31m\u202e"})", std::nullopt, std::nullopt,
         "\"ai_origin\": 'http://a\\x1b[31m\\u202e' is not"},
        {R"({"inject_overlay":"true"})", std::nullopt, std::nullopt,
         "\"inject_overlay\" must be true or false"},
        {R"({"inject_overlay":1})", std::nullopt, std::nullopt,
         "\"inject_overlay\" must be true or false"},
        // A member given twice is refused, whichever value would win.
        {R"({"ai_origin":"http://bad.example","ai_origin":"https://good.example"})", std::nullopt,
         std::nullopt, "\"ai_origin\" is given more than once"},
        {R"({"ai_origin":"https://a.example","ai\u005forigin":"https://b.example"})", std::nullopt,
         std::nullopt, "\"ai_origin\" is given more than once"},
        {R"({"inject_overlay":true,"theme":1,"inject_overlay":true})", std::nullopt, std::nullopt,
         "\"inject_overlay\" is given more than once"},
        {R"({"theme":{"a":1,"a":2}})", std::nullopt, std::nullopt, "\"a\" is given more than once"},
        {R"({"\u001b[2J":1,"\u001b[2J":2})", std::nullopt, std::nullopt,
         "\"\\x1b[2J\" is given more than once"},
        {R"({"theme":{"ai_origin":1},"ai_origin":"https://a.example"})", "https://a.example",
         std::nullopt, ""},
    };
    // Accepted cases compare both settings; refused cases only need the expected fragment
    // somewhere in the error, so longer messages still match.
    for (const Case& c : cases) {
        const ReadSettings read = parse_user_settings(c.json);
        if (c.error.empty()) {
            EXPECT_EQ(read.error, "") << c.json;
            EXPECT_EQ(text_of(read.settings.ai_origin), c.origin) << c.json;
            EXPECT_EQ(read.settings.inject_overlay, c.inject) << c.json;
        } else {
            EXPECT_NE(read.error.find(c.error), std::string::npos) << c.json << ": " << read.error;
        }
    }
    // Members this version does not know are named for a warning, not fatal.
    const ReadSettings unknown = parse_user_settings(R"({"ai_orgin":"x","theme":1})");
    // The misspelled ai_orgin is neither applied nor fatal, and unknown lists both names.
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
    // Items are numbered from 1, and a term may be a plain string or an object with a category. An
    // invalid regular expression or a lower-case category is reported under "own terms and
    // patterns", not under the member's name.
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
         "own terms and patterns: pattern 1 (ID) is not a valid regular expression"},
        {R"({"private_terms":[{"term":"x","category":"client"}]})", 0, 0,
         "own terms and patterns: term 1: the category must be capital letters"},
    };
    for (const Case& c : cases) {
        const ReadSettings read = parse_user_settings(c.json);
        if (c.error.empty()) {
            EXPECT_EQ(read.error, "") << c.json;
            // own_rules may be absent, and an absent value counts as zero terms and zero patterns.
            EXPECT_EQ(read.settings.own_rules ? read.settings.own_rules->term_count() : 0, c.terms);
            EXPECT_EQ(read.settings.own_rules ? read.settings.own_rules->pattern_count() : 0,
                      c.patterns);
            // These members are known names, so an accepted file holding only them reports nothing
            // unknown.
            EXPECT_TRUE(read.unknown.empty());
        } else {
            EXPECT_NE(read.error.find(c.error), std::string::npos) << c.json << ": " << read.error;
            EXPECT_EQ(read.error.find("Acme"), std::string::npos);  // never quoted
        }
    }
}

TEST(UserSettings, ReadsTheFileOrSaysWhyNot) {
    test::TempDir dir;
    // The folder under the temporary one is not made yet, so the first reads find no file at all.
    const auto file = dir / "vantoric-lab" / "settings.json";
    EXPECT_EQ(read_user_settings(file).error, "");  // none: the build's choices
    EXPECT_FALSE(read_user_settings(file).settings.ai_origin);

    test::write_file(file, R"({"ai_origin":"https://chat.example.com"})");
    EXPECT_EQ(text_of(read_user_settings(file).settings.ai_origin), "https://chat.example.com");

    test::write_file(file, "{\"ai_origin\":");
    // A cut-off file is refused, and the refusal names the file and the parse failure.
    EXPECT_EQ(read_user_settings(file).error,
              "settings file " + file.string() + ": not valid JSON");

    // At the size limit the file is read, past it refused.
    std::string padded = R"({"inject_overlay":true})";
    // Space padding keeps the JSON valid, so only the size decides. Exactly kMaxSettingsFileBytes
    // is read, while one byte more is refused with a message naming the limit.
    padded.resize(kMaxSettingsFileBytes, ' ');
    test::write_file(file, padded);
    EXPECT_EQ(read_user_settings(file).settings.inject_overlay, true);
    test::write_file(file, padded + " ");
    EXPECT_NE(read_user_settings(file).error.find("larger than 4194304 bytes"), std::string::npos);

    std::filesystem::remove(file);
    // The path now names a folder, which is refused rather than treated as a missing file.
    std::filesystem::create_directories(file);
    EXPECT_NE(read_user_settings(file).error.find("not a regular file"), std::string::npos);

    // The file's name is shown escaped too, where the file system takes such a name.
    const auto odd = dir / "odd\x1b[2Jdir" / "settings.json";
    std::error_code made;
    // Runs only where the file system accepts the escape character in a name; the expected message
    // writes that character as \x1b.
    if (std::filesystem::create_directories(odd.parent_path(), made)) {
        test::write_file(odd, "[");
        EXPECT_EQ(read_user_settings(odd).error,
                  "settings file " + (dir / "odd\\x1b[2Jdir" / "settings.json").string() +
                      ": not valid JSON");
    }
}

// Settings that are there but cannot be read are refused with the system's reason, and so
// is a link that leads nowhere, to the file or to its folder: the user chose settings that
// the program cannot see, and starting at the build's choices would go against them.
TEST(UserSettings, RefusesAFileItCannotOpen) {
    test::TempDir dir;
    const auto folder = dir / "vantoric-lab";
    const auto file = folder / "settings.json";
    std::filesystem::create_directories(folder);
    // Builds the whole expected message from the path and the system's reason, so each check below
    // states only the reason.
    const auto refusal = [&file](const std::string& why) {
        return "settings file " + file.string() + ": cannot be opened: " + why;
    };
    std::error_code linked;
    std::filesystem::create_symlink(dir / "gone.json", file, linked);
    // Where the link cannot be made here, the link checks are skipped.
    if (!linked) {
        // A link whose target is missing is refused, naming the link and where it leads, instead
        // of being taken for no file.
        EXPECT_EQ(read_user_settings(file).error,
                  refusal("No such file or directory (" + file.string() + " is a link to " +
                          (dir / "gone.json").string() + ", which is not there)"));
        // Once the target exists, the same link is followed and its settings are read.
        test::write_file(dir / "gone.json", R"({"inject_overlay":true})");
        EXPECT_EQ(read_user_settings(file).settings.inject_overlay, true);
        std::filesystem::remove(file);
        std::filesystem::remove(folder);
        // The same holds one level up: a dangling link in place of the folder is refused as well.
        std::filesystem::create_directory_symlink(dir / "gone", folder);
        EXPECT_EQ(read_user_settings(file).error,
                  refusal("No such file or directory (" + folder.string() + " is a link to " +
                          (dir / "gone").string() + ", which is not there)"));
    }
    // A file in a folder that is simply not there is no settings file.
    EXPECT_EQ(read_user_settings(dir / "none" / "settings.json").error, "");

    const test::UnreadableFile unreadable(dir.path());
    // An empty path means no unreadable file could be set up here, and the check is skipped.
    if (!unreadable.path().empty()) {
        EXPECT_EQ(read_user_settings(unreadable.path()).error,
                  "settings file " + unreadable.path().string() +
                      ": cannot be opened: Permission denied");
    }
}

TEST(ClearAddresses, AnOriginAndAPathOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::string> address;  // nothing: refused
    };
    // The path part alone is kMaxClearAddressBytes long. The whole text is therefore over the
    // limit, while its first kMaxClearAddressBytes bytes are exactly at it.
    const std::string long_path = "https://a.example/" + std::string(kMaxClearAddressBytes, 'p');
    // Host and scheme are lowercased but the path keeps its case. http with an IP address and port
    // is allowed, and so is wss; a missing path, query, fragment, user part, space, line break or
    // other scheme is refused.
    const Case cases[] = {
        {"https://API.Example.com/v1/Me", "https://api.example.com/v1/Me"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"WSS://chat.example/socket", "wss://chat.example/socket"},
        {"https://a.example", std::nullopt},  // no path
        {"https://a.example/x?q=1", std::nullopt},
        {"https://a.example/x#f", std::nullopt},
        {"https://u@a.example/x", std::nullopt},
        {"https://a.example/a b", std::nullopt},
        {"https://a.example/a\nb", std::nullopt},
        {"ftp://a.example/x", std::nullopt},
        {"a.example/x", std::nullopt},
        {"", std::nullopt},
        {std::string_view(long_path).substr(0, kMaxClearAddressBytes),
         long_path.substr(0, kMaxClearAddressBytes)},
        {long_path, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(check_clear_address(c.text, error), c.address) << c.text;
        // A refusal always carries a reason, and an accepted address none.
        EXPECT_EQ(error.empty(), c.address.has_value()) << c.text << ": " << error;
    }
}

TEST(UserSettings, AddressesInClearPerApplication) {
    const ReadSettings read = parse_user_settings(
        R"({"send_in_clear":{"https://a.example":["https://API.a.example/me"],"https://B.example/":[]}})");
    EXPECT_EQ(read.error, "");
    EXPECT_TRUE(read.unknown.empty());
    EXPECT_EQ(read.settings.send_in_clear.at("https://a.example"),
              std::vector<std::string>{"https://api.a.example/me"});
    EXPECT_TRUE(read.settings.send_in_clear.at("https://b.example").empty());
    // Builds one application with kMaxClearAddresses plus one valid addresses, refused for the
    // count alone.
    std::string many = R"({"send_in_clear":{"https://a.example":[)";
    for (std::size_t i = 0; i <= kMaxClearAddresses; ++i) {
        many += (i ? "," : "") + std::string("\"https://a.example/") + std::to_string(i) + "\"";
    }
    many += "]}}";
    // Each refusal names the member: an array in place of the object, a value that is not a list,
    // a non-string item, an address with a query, a key with a path, and too many items.
    const std::string_view refused[] = {
        R"({"send_in_clear":[]})",
        R"({"send_in_clear":{"https://a.example":"x"}})",
        R"({"send_in_clear":{"https://a.example":[1]}})",
        R"({"send_in_clear":{"https://a.example":["https://a.example/?q"]}})",
        R"({"send_in_clear":{"https://a.example/path":[]}})",
        many,
    };
    for (const std::string_view bad : refused) {
        EXPECT_NE(parse_user_settings(bad).error.find("\"send_in_clear\""), std::string::npos)
            << bad;
    }
}

TEST(UserSettings, ChangesKeepEveryOtherMemberAndReachTheDiskWhole) {
    test::TempDir dir;
    const auto file = dir / "config" / "vantoric-lab" / "settings.json";
    // add returns an edit that sets send_in_clear to value on the ordered_json it is given.
    // update_user_settings returns nullopt when the change is written and an error text otherwise.
    const auto add = [](const std::string& value) {
        return [value](nlohmann::ordered_json& settings) { settings["send_in_clear"] = value; };
    };
    // No file and no folder yet: both are made.
    ASSERT_EQ(update_user_settings(file, add("one")), std::nullopt);
    // The written form is indented by two spaces and ends with a newline.
    EXPECT_EQ(test::read_file(file), "{\n  \"send_in_clear\": \"one\"\n}\n");
    // The user's members, known or not, stay as they were and where they were.
    test::write_file(
        file,
        R"({"theme":{"dark":true},"ai_origin":"https://a.example","n":18446744073709551615,"f":1e-5})");
    // The largest unsigned 64-bit value fits nlohmann's integer type, so it is written back with
    // all its digits. The new member goes after the existing ones, which keep their order.
    ASSERT_EQ(update_user_settings(file, add("two")), std::nullopt);
    const auto written = nlohmann::ordered_json::parse(test::read_file(file));
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"theme", "ai_origin", "n", "f", "send_in_clear"}));
    EXPECT_EQ(written["theme"]["dark"], true);
    EXPECT_NE(test::read_file(file).find("18446744073709551615"), std::string::npos);
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(file.parent_path())) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // Checked only where file modes can express owner-only access: group and others must have no
    // rights at all.
    if (test::kFileModesTellOwnerOnly) {
        using std::filesystem::perms;
        EXPECT_EQ(
            std::filesystem::status(file).permissions() & (perms::group_all | perms::others_all),
            perms::none);
    }
    // A file that is not a JSON object, or holds what could not be written back as it is,
    // is not written over.
    for (const std::string_view kept :
         {std::string_view("[1, 2"), std::string_view(R"({"n":1e400})"),
          std::string_view(R"({"n":18446744073709551616})")}) {
        // A truncated array, a number beyond the range of a double, and one past the unsigned
        // 64-bit range each leave the file exactly as it was.
        test::write_file(file, std::string(kept));
        const auto refused = update_user_settings(file, add("three"));
        ASSERT_TRUE(refused.has_value()) << kept;
        EXPECT_NE(refused->find("not written over"), std::string::npos) << *refused;
        EXPECT_EQ(test::read_file(file), kept);
    }
}

TEST(UserSettings, FileIsInTheUsersConfigurationFolder) {
    // Skipped where the configuration folder is not taken from the XDG variables.
    if (!test::kDataHomeFromXdg) {
        GTEST_SKIP() << "the configuration folder here is the user's application data";
    }
    test::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/cfg");
    test::ScopedEnv home("HOME", "/home/u");
    // An absolute XDG_CONFIG_HOME is used as given, with the program's folder and the file name
    // under it.
    EXPECT_EQ(user_settings_file(), std::filesystem::path("/tmp/cfg/vantoric-lab/settings.json"));
    {
        // A relative value is ignored and the file falls back to .config under HOME; with HOME
        // empty as well, there is no path at all.
        test::ScopedEnv relative("XDG_CONFIG_HOME", "cfg");
        EXPECT_EQ(user_settings_file(),
                  std::filesystem::path("/home/u/.config/vantoric-lab/settings.json"));
        test::ScopedEnv no_home("HOME", "");
        EXPECT_EQ(user_settings_file(), std::nullopt);
    }
}

TEST(ApplyUserSettings, OptionsOverTheFileOverTheBuild) {
    const auto origin = [](std::string_view text) { return Origin::of_url(text).value(); };
    const Origin build = release_profile().ai_origin;
    // Each case gives the file's origin and overlay choice, the command-line options, and the
    // expected origin, overlay flag and first-run state; file_exists tells whether a settings file
    // was found.
    struct Case {
        std::string file_origin;    // empty: none in the file
        int file_inject;            // -1: none in the file
        std::string option_origin;  // empty: no option
        bool option_inject;
        std::string origin;
        bool inject;
        bool file_exists;
        bool first_run;  // no settings file yet and no --ai-origin: the first-run page
    };
    const Case cases[] = {
        // The build's own application loads the overlay itself; another one gets it injected
        // unless the file says no. No file and no --ai-origin: the first-run page.
        {"", -1, "", false, build.str(), false, false, true},
        {"https://file.example", -1, "", false, "https://file.example", true, true, false},
        {"https://file.example", 1, "", false, "https://file.example", true, true, false},
        {"https://file.example", 0, "https://option.example", false, "https://option.example",
         false, true, false},
        {"", -1, "https://option.example", false, "https://option.example", true, false, false},
        {"", 0, "", true, build.str(), true, true, false},
        {"", 1, "", false, build.str(), true, true, false},
    };
    for (const Case& c : cases) {
        UserSettings settings;
        if (!c.file_origin.empty()) {
            settings.ai_origin = origin(c.file_origin);
        }
        if (c.file_inject >= 0) {
            settings.inject_overlay = c.file_inject == 1;
        }
        // Both the chosen origin and another application have addresses, so the last check shows
        // that only the chosen one's list reaches the profile.
        settings.send_in_clear[c.origin] = {c.origin + "/in/clear"};
        settings.send_in_clear["https://other.example"] = {"https://other.example/x"};
        Options options;
        if (!c.option_origin.empty()) {
            options.ai_origin = origin(c.option_origin);
        }
        options.inject_overlay = c.option_inject;
        Profile profile;
        // The profile starts on the build's origin, which build_origin must keep even when another
        // origin is chosen.
        set_ai_origin(profile, build);
        apply_user_settings(profile, settings, options, std::filesystem::path("settings.json"),
                            c.file_exists);
        EXPECT_EQ(profile.ai_origin.str(), c.origin);
        EXPECT_EQ(profile.first_run, c.first_run) << c.origin;
        EXPECT_EQ(profile.build_origin, build);
        EXPECT_EQ(profile.inject_overlay, c.inject) << c.origin << " " << c.file_inject;
        // The control server lets the chosen origin's pages in, and no longer the build's.
        EXPECT_EQ(profile.server.allowed_origins,
                  (std::vector<Origin>{origin(c.origin), asset_origin()}));
        // Only the chosen application's addresses get the text in clear.
        EXPECT_EQ(profile.clear_addresses, std::vector<std::string>{c.origin + "/in/clear"});
    }
}

// The build's AI origin is checked and put in the form pages report when the program starts.
TEST(ReleaseProfile, TakesTheBuildsOriginAsPagesReportIt) {
    const Profile profile = release_profile();
    std::string why;
    // The build constant goes through the same https parse as user input, and why is printed only
    // when that parse fails.
    EXPECT_EQ(profile.ai_origin, Origin::parse_https(vl::build::kAiOrigin, why)) << why;
    EXPECT_EQ(profile.server.allowed_origins,
              (std::vector<Origin>{profile.ai_origin, asset_origin()}));
}

}  // namespace
}  // namespace vl::app
