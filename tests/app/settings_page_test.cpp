/*
 * Drives the settings page's two calls against a real file in a temporary folder. settings_view
 * reads the per-application addresses in clear out of the file for display, and save_settings
 * checks a submitted list for the current application and rewrites the file. The fixture fixes the
 * current application's origin, and every save is sent with that same origin. Each test therefore
 * works on one application's entry, while the other entries and members must come through
 * untouched. A refused save must leave the file byte for byte as it was.
 */
#include "app/settings_page.h"

#include <gtest/gtest.h>

#include "app/user_settings.h"
#include "tests/support/temp_dir.h"

namespace vl::app {
namespace {

using nlohmann::json;

// Each test gets its own empty folder; file_ is declared after dir_ so it is built from a folder
// that already exists, and current_ holds the choices the page reports on.
class SettingsPage : public ::testing::Test {
  protected:
    SettingsPage() {
        std::string why;
        // The text is a fixed valid https origin, so the dereference holds; why would only receive
        // a refusal.
        current_.ai_origin = *check_ai_origin("https://a.example", why);
    }

    json in_file() const { return json::parse(test::read_file(file_)); }

    SavedSettings save(json args) const {
        args["ai_origin"] = "https://a.example";
        return save_settings(file_, args, current_);
    }

    test::TempDir dir_;
    std::filesystem::path file_ = dir_ / "settings.json";
    ChosenSettings current_;
};

// The addresses in clear are shown per application under the origins as the program writes
// them, whatever form the file gives them in; what is not a list of an origin is left out.
TEST_F(SettingsPage, ShowsTheAddressesInClearOfEveryApplication) {
    test::write_file(file_, R"({"send_in_clear": {
        "https://A.example/": ["https://api.a.example/me", 5],
        "https://a.example": ["https://api.a.example/me", "https://api.a.example/you"],
        "https://b.example": ["https://b.example/x"],
        "ftp://c.example": ["https://c.example/x"],
        "https://d.example": "https://d.example/x"}})");
    const json view = settings_view(current_, current_.ai_origin, false, file_);
    EXPECT_EQ(
        view["send_in_clear"],
        json({{"https://a.example", {"https://api.a.example/me", "https://api.a.example/you"}},
              {"https://b.example", {"https://b.example/x"}}}));
    // A file whose send_in_clear is an array, and no file at all, both show an empty object rather
    // than an error.
    test::write_file(file_, R"({"send_in_clear": []})");
    EXPECT_EQ(settings_view(current_, current_.ai_origin, false, std::nullopt)["send_in_clear"],
              json::object());
    EXPECT_EQ(settings_view(current_, current_.ai_origin, false, file_)["send_in_clear"],
              json::object());
}

// The chosen application's list is checked, written in place of its old one (under whatever
// form of its origin), the other applications' kept; an empty list takes it out.
TEST_F(SettingsPage, SavesTheChosenApplicationsAddressesInClear) {
    test::write_file(file_, R"({"send_in_clear": {"https://A.example/": ["https://a.example/old"],
                                                   "https://b.example": ["https://b.example/x"]},
                                "theme": "dark"})");
    // The uppercase host is lowercased into a duplicate of the next address and dropped, so three
    // addresses given become the two in expected.
    SavedSettings saved = save({{"send_in_clear",
                                 {"https://API.a.example/v1/me", "https://api.a.example/v1/me",
                                  "wss://a.example/socket"}}});
    ASSERT_EQ(saved.error, "");
    const std::vector<std::string> expected = {"https://api.a.example/v1/me",
                                               "wss://a.example/socket"};
    EXPECT_EQ(saved.clear_addresses, expected);
    EXPECT_EQ(in_file()["send_in_clear"], json({{"https://b.example", {"https://b.example/x"}},
                                                {"https://a.example", expected}}));
    EXPECT_EQ(in_file()["theme"], "dark");

    // Not sent: the lists stay as they are.
    saved = save(json::object());
    ASSERT_EQ(saved.error, "");
    EXPECT_FALSE(saved.clear_addresses);
    EXPECT_EQ(in_file()["send_in_clear"]["https://a.example"], json(expected));

    // An empty list gives an empty but present clear_addresses and removes the application's key
    // from the file altogether.
    saved = save({{"send_in_clear", json::array()}});
    ASSERT_EQ(saved.error, "");
    EXPECT_EQ(saved.clear_addresses, std::vector<std::string>{});
    EXPECT_EQ(in_file()["send_in_clear"], json({{"https://b.example", {"https://b.example/x"}}}));
}

TEST_F(SettingsPage, RefusesABadAddressWithTheReasonAndWritesNothing) {
    test::write_file(file_, R"({"send_in_clear": {"https://a.example": ["https://a.example/x"]}})");
    const std::string before = test::read_file(file_);
    // Each refusal names the field and a reason. One bad item anywhere refuses the whole list, and
    // the control character is quoted escaped in the message.
    const struct {
        json list;
        std::string error;
    } cases[] = {
        {{"https://a.example/ok", "https://a.example/v1?key=1"},
         "'https://a.example/v1?key=1' is not an address of an origin and a path (no query, "
         "fragment, space or control character)"},
        {{"https://a.example/\x1b[2J"},
         "'https://a.example/\\x1b[2J' is not an address of an origin and a path (no query, "
         "fragment, space or control character)"},
        {{"a.example/v1"},
         "'a.example/v1' is not an address of an origin and a path (https://host/path)"},
        {{"https://a.example/ok", 5}, "an address must be a string"},
        {"https://a.example/ok", "must be a list of at most 256 addresses"},
    };
    for (const auto& c : cases) {
        const SavedSettings saved = save({{"send_in_clear", c.list}});
        EXPECT_EQ(saved.field, "send_in_clear") << c.list;
        EXPECT_EQ(saved.error, c.error);
        // The file text must equal what was there before the first refused save.
        EXPECT_EQ(test::read_file(file_), before);
    }
    json many = json::array();
    // One more than kMaxClearAddresses is refused; dropping the last item brings the list to
    // exactly the limit, which is then saved in full.
    for (std::size_t i = 0; i <= kMaxClearAddresses; ++i) {
        many.push_back("https://a.example/" + std::to_string(i));
    }
    EXPECT_EQ(save({{"send_in_clear", many}}).field, "send_in_clear");
    many.erase(many.size() - 1);
    EXPECT_EQ(save({{"send_in_clear", many}}).error, "");
    EXPECT_EQ(in_file()["send_in_clear"]["https://a.example"].size(), kMaxClearAddresses);
}

}  // namespace
}  // namespace vl::app
