/*
 * Checks the command layer through a fixture that owns a ProxyState and a show callback counting
 * its calls. command_table must list seven commands in a fixed order, with only show_window
 * asynchronous. dispatch_command must check each argument object before it runs a command. A
 * rejected call names the command and the first failing key, and leaves the state untouched; an
 * unknown name is refused by exact, case-sensitive lookup. Accepted calls ignore extra keys and
 * share one state, so the anonymize, restore, clear and forget steps depend on what earlier calls
 * stored.
 */
#include <gtest/gtest.h>

#include "app/commands.h"

namespace vl {
namespace {

using nlohmann::json;

class DispatchTest : public ::testing::Test {
  protected:
    // Passes the fixture's context on every call, so all calls in a test read and change the same
    // state and counter.
    privacy::CommandResult call(std::string_view name, const json& args) {
        return dispatch_command(name, args, context);
    }

    privacy::ProxyState state;
    int shown = 0;
    // Built from state and a lambda capturing this, so shown counts every show request the
    // dispatcher makes and tests can read it after the calls.
    CommandContext context{state, [this] { ++shown; }};
};

TEST(CommandTable, HoldsTheCommandsWithShowWindowAsynchronous) {
    std::vector<std::string_view> names;
    for (const CommandInfo& info : command_table()) {
        names.push_back(info.name);
        // Checked for every entry: an entry is Async exactly when its name is show_window, so any
        // other asynchronous command, or a synchronous show_window, fails here.
        EXPECT_EQ(info.kind == CommandKind::Async, info.name == "show_window") << info.name;
    }
    // Vectors are compared, so the order of the table matters as well as its members.
    EXPECT_EQ(names, (std::vector<std::string_view>{
                         "show_window", "set_privacy_mode", "get_privacy_mode", "anonymize_text",
                         "restore_text", "clear_session", "forget_values"}));
    EXPECT_EQ(find_command("check_model"), nullptr);
    // Lookup is case-sensitive: this name differs from a table entry only in the case of one
    // letter and must not be found.
    EXPECT_EQ(find_command("Show_window"), nullptr);
}

// One rejected call: its error must contain the command name and must_name, and must not contain
// must_not_name.
struct RejectCase {
    const char* name;
    json args;
    const char* must_name;      // the key the error must name
    const char* must_not_name;  // a key it must not name (or "")
};

TEST_F(DispatchTest, RejectsBadArgumentsNamingCommandAndFirstFailingKey) {
    // The anonymize_text cases fix the order of checks. With a valid text and a missing sessionId
    // the error names sessionId. With both keys wrong, or both missing, it names `text` and not
    // sessionId, so text is checked first. An array in place of an object is rejected by naming
    // the key it lacks.
    const RejectCase cases[] = {
        {"anonymize_text", {{"text", "a"}}, "sessionId", "`text`"},
        {"anonymize_text", {{"text", 1}, {"sessionId", 2}}, "`text`", "sessionId"},
        {"anonymize_text", json::object(), "`text`", "sessionId"},
        {"restore_text", {{"text", "a"}, {"sessionId", nullptr}}, "sessionId", "`text`"},
        {"set_privacy_mode", {{"enabled", "true"}}, "enabled", ""},
        {"set_privacy_mode", {{"enabled", 1}}, "enabled", ""},
        {"set_privacy_mode", json::array(), "enabled", ""},
        {"clear_session", {{"session", "x"}}, "sessionId", ""},
    };
    for (const auto& c : cases) {
        const auto result = call(c.name, c.args);
        ASSERT_TRUE(result.error.has_value()) << c.name << " " << c.args;
        EXPECT_NE(result.error->find(c.name), std::string::npos) << *result.error;
        EXPECT_NE(result.error->find(c.must_name), std::string::npos) << *result.error;
        // An empty must_not_name starts with '\0', which turns the negative check off.
        if (*c.must_not_name != '\0') {
            EXPECT_EQ(result.error->find(c.must_not_name), std::string::npos) << *result.error;
        }
    }
    // No rejected call touched the state.
    EXPECT_FALSE(state.privacy_mode);
    EXPECT_TRUE(state.sessions.empty());
}

TEST_F(DispatchTest, RejectsNamesOutsideTheTable) {
    // Covers the empty name, a prefix of a real name and an all-capitals one, so a name must match
    // an entry exactly.
    for (const char* name : {"check_model", "model_exists", "", "set_privacy", "SHOW_WINDOW"}) {
        const auto result = call(name, json::object());
        ASSERT_TRUE(result.error.has_value()) << name;
        // The message is "unknown command " followed by the name; for the empty name, only the
        // trailing space follows.
        EXPECT_NE(result.error->find(std::string("unknown command ") + name), std::string::npos);
    }
    // The show callback never ran for a refused name.
    EXPECT_EQ(shown, 0);
}

TEST_F(DispatchTest, RunsCommandsAndIgnoresExtraKeys) {
    // show_window returns null, runs the callback once and ignores its extra "app" key.
    EXPECT_EQ(call("show_window", {{"app", "x"}}).value, nullptr);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(call("get_privacy_mode", json::object()).value, false);
    EXPECT_EQ(call("set_privacy_mode", {{"enabled", true}, {"extra", 1}}).value, true);
    // The "enabled" key is ignored here: the call reports the mode set by the call before it.
    EXPECT_EQ(call("get_privacy_mode", {{"enabled", false}}).value, true);

    const auto anonymized =
        call("anonymize_text", {{"text", "mail a@b.co"}, {"sessionId", "s"}, {"x", nullptr}});
    ASSERT_FALSE(anonymized.error) << *anonymized.error;
    // The dumped text is compared byte for byte. nlohmann::json objects keep their keys sorted by
    // default, hence count, placeholders, text. One address was found, so count is 1 and it maps
    // to [EMAIL_1].
    EXPECT_EQ(anonymized.value.dump(),
              R"({"count":1,"placeholders":{"[EMAIL_1]":"a@b.co"},"text":"mail [EMAIL_1]"})");
    EXPECT_EQ(call("restore_text", {{"text", "to [EMAIL_1]"}, {"sessionId", "s"}}).value,
              "to a@b.co");
    EXPECT_EQ(call("clear_session", {{"sessionId", "s"}}).value, nullptr);
    // After clear_session, session s no longer knows the placeholder, so restore_text returns the
    // text unchanged.
    EXPECT_EQ(call("restore_text", {{"text", "to [EMAIL_1]"}, {"sessionId", "s"}}).value,
              "to [EMAIL_1]");

    // Session s holds a value again, and forget_values with no arguments must drop it too, so the
    // next restore finds nothing to put back.
    call("anonymize_text", {{"text", "mail c@d.co"}, {"sessionId", "s"}});
    EXPECT_EQ(call("forget_values", json::object()).value, nullptr);
    EXPECT_EQ(call("restore_text", {{"text", "to [EMAIL_1]"}, {"sessionId", "s"}}).value,
              "to [EMAIL_1]");
}

}  // namespace
}  // namespace vl
