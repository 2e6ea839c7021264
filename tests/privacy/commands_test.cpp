#include <gtest/gtest.h>

#include <thread>

#include "privacy/commands.h"
#include "privacy/detectors.h"

namespace vl::privacy {
namespace {

using nlohmann::json;

constexpr const char* kTwoMails = "write to ann@example.org or bob@example.org";

TEST(PrivacyCommands, DoNothingWhilePrivacyModeIsOff) {
    ProxyState state;
    EXPECT_EQ(get_privacy_mode(state), false);
    const auto result = anonymize_text(state, kTwoMails, "s1");
    EXPECT_EQ(result.value.dump(),
              json({{"placeholders", json::object()}, {"text", kTwoMails}}).dump());
    EXPECT_FALSE(result.value.contains("count"));
    EXPECT_TRUE(state.sessions.empty());
    EXPECT_EQ(restore_text(state, "[EMAIL_1]", "s1").value, "[EMAIL_1]");
    EXPECT_EQ(clear_session(state, "never used"), nullptr);
}

TEST(PrivacyCommands, AnonymiseReportsTheWholeSessionMapAndRestorePutsValuesBack) {
    ProxyState state;
    EXPECT_EQ(set_privacy_mode(state, true), true);
    const json expected = {
        {"count", 2},
        {"placeholders", {{"[EMAIL_1]", "ann@example.org"}, {"[EMAIL_2]", "bob@example.org"}}},
        {"text", "write to [EMAIL_1] or [EMAIL_2]"}};
    EXPECT_EQ(anonymize_text(state, kTwoMails, "s1").value, expected);
    EXPECT_EQ(anonymize_text(state, kTwoMails, "s1").value, expected);
    // A text with nothing new still reports the map's entries.
    EXPECT_EQ(anonymize_text(state, "nothing here", "s1").value["count"], 2);

    const std::string answer = "I wrote to [EMAIL_2].";
    EXPECT_EQ(restore_text(state, answer, "s1").value, "I wrote to bob@example.org.");
    EXPECT_EQ(restore_text(state, answer, "other").value, answer);
    EXPECT_TRUE(state.sessions.find("other") == state.sessions.end());

    set_privacy_mode(state, false);
    EXPECT_EQ(restore_text(state, answer, "s1").value, answer);
    set_privacy_mode(state, true);

    EXPECT_EQ(clear_session(state, "s1"), nullptr);
    EXPECT_EQ(restore_text(state, answer, "s1").value, answer);
    EXPECT_EQ(anonymize_text(state, "carol@example.org", "s1").value["text"], "[EMAIL_1]");

    // clear_session removes a used map with privacy mode off too.
    set_privacy_mode(state, false);
    EXPECT_EQ(clear_session(state, "s1"), nullptr);
    EXPECT_TRUE(state.sessions.find("s1") == state.sessions.end());
    set_privacy_mode(state, true);
    EXPECT_EQ(restore_text(state, "[EMAIL_1]", "s1").value, "[EMAIL_1]");
    EXPECT_EQ(anonymize_text(state, "dan@example.org", "s1").value["text"], "[EMAIL_1]");
}

TEST(PrivacyCommands, ForgettingDropsEveryValueAndNeverIssuesAnOldTagAgain) {
    ProxyState state;
    set_privacy_mode(state, true);
    anonymize_text(state, kTwoMails, "s1");
    anonymize_text(state, "carol@example.org", "s2");
    set_privacy_mode(state, false);  // forgetting works with privacy mode off too
    EXPECT_EQ(forget_values(state), nullptr);
    set_privacy_mode(state, true);
    for (const char* id : {"s1", "s2"}) {
        EXPECT_EQ(restore_text(state, "[EMAIL_1] [EMAIL_2]", id).value, "[EMAIL_1] [EMAIL_2]");
    }
    // An old tag in a stored answer never comes back as a value given after forgetting.
    const json after = anonymize_text(state, "bob@example.org", "s1").value;
    EXPECT_EQ(after["text"], "[EMAIL_3]");
    EXPECT_EQ(after["count"], 1);
    EXPECT_EQ(restore_text(state, "[EMAIL_2] [EMAIL_3]", "s1").value, "[EMAIL_2] bob@example.org");
    EXPECT_EQ(anonymize_text(state, "dan@example.org", "s2").value["text"], "[EMAIL_2]");
}

TEST(PrivacyCommands, EngineFailureRejectsInsteadOfPassingTheTextThrough) {
    ProxyState state;
    set_privacy_mode(state, true);
    const json first = anonymize_text(state, "ann@example.org", "used").value;
    ASSERT_EQ(first["count"], 1);
    {
        // EMAIL tags bob's address before PHONE fails.
        const ScopedDetectorFailure failing("PHONE");
        for (const char* id : {"used", "new"}) {
            const auto result = anonymize_text(state, "bob@example.org 89123456789", id);
            ASSERT_TRUE(result.error.has_value()) << id;
            EXPECT_NE(result.error->find("anonymize_text"), std::string::npos);
            EXPECT_NE(result.error->find("nothing was anonymised"), std::string::npos);
        }
    }
    // The new session was not kept; the used one is as it was and issues [EMAIL_2] again.
    EXPECT_TRUE(state.sessions.find("new") == state.sessions.end());
    const json again = anonymize_text(state, "nothing here", "used").value;
    EXPECT_EQ(again["placeholders"], first["placeholders"]);
    EXPECT_EQ(again["count"], 1);
    EXPECT_EQ(anonymize_text(state, "mail bob@example.org", "used").value["text"],
              "mail [EMAIL_2]");
}

TEST(PrivacyCommands, ConcurrentCallsOnOneSessionNeverShareOrSkipNumbers) {
    ProxyState state;
    set_privacy_mode(state, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&state, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string mail =
                    "u" + std::to_string(t) + "x" + std::to_string(i) + "@example.org";
                const auto r = anonymize_text(state, mail, "shared");
                ASSERT_FALSE(r.error);
                ASSERT_EQ(restore_text(state, r.value["text"].get<std::string>(), "shared").value,
                          mail);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const SessionMap& map = state.sessions.at("shared");
    EXPECT_EQ(map.tag_count, 200u);
    for (std::uint64_t n = 1; n <= 200; ++n) {
        EXPECT_TRUE(map.placeholders.contains("[EMAIL_" + std::to_string(n) + "]")) << n;
    }
}

}  // namespace
}  // namespace vl::privacy
