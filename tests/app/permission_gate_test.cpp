/*
 * Checks PermissionGate, which settles a page's permission request by calling a bool callback.
 * Requests from pages outside the AI origin are denied without a question. For the AI origin, the
 * gate puts one question at a time to its question callback, queues later requests, and remembers
 * each allow or deny per kind. A closed question denies only the request in hand. The fixture
 * records every question and keeps the open Done, so tests answer later with choose. An answer
 * given inside the callback must settle the request as well.
 */
#include "app/permission_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vl::app {
namespace {

constexpr std::string_view kAi = "https://lab.vantoric.com";
constexpr std::string_view kAiPage = "https://lab.vantoric.com/chat/1";

class PermissionGateTest : public ::testing::Test {
  protected:
    // The questions put so far; the test answers the open one.
    std::vector<shell::Question> questions_;
    // At most one pending answer; the question callback asserts that none is open, so the gate
    // must never put two questions at once.
    std::optional<PermissionGate::Done> open_;
    // Built with the AI origin, the local asset origin and the question callback; value() presumes
    // both literals parse.
    PermissionGate gate_{Origin::of_url(kAi).value(),
                         Origin::of_url("vantoric://localhost").value(),
                         [this](shell::Question question, PermissionGate::Done done) {
                             questions_.push_back(std::move(question));
                             ASSERT_FALSE(open_) << "a second question while one is open";
                             open_ = std::move(done);
                         }};

    // Requests and returns where the answer will be written.
    std::shared_ptr<std::optional<bool>> request(std::string_view page,
                                                 shell::PermissionKind kind) {
        // Shared so the gate's callback, which may run after this returns, can write the result.
        // An empty optional means the request is still pending.
        auto answer = std::make_shared<std::optional<bool>>();
        gate_.request(page, kind, [answer](bool allowed) {
            // A request must be settled once only.
            ASSERT_FALSE(*answer) << "answered twice";
            *answer = allowed;
        });
        return answer;
    }

    void choose(std::optional<bool> accepted) {
        ASSERT_TRUE(open_);
        // Moved out and cleared before the call, so if answering makes the gate put the next
        // question, open_ is empty and can take the new Done.
        auto done = std::move(*open_);
        open_.reset();
        done(accepted);
    }

    // Each test runs with TMPDIR pointed at its own temporary directory for the fixture's
    // lifetime.
    test::TempDir dir_;
    test::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
};

TEST_F(PermissionGateTest, OtherPagesAreDeniedWithoutAQuestion) {
    // Same host over http, another port, the asset page, about:blank and an empty address are all
    // denied at once: the answer is already false when request returns.
    for (std::string_view page :
         {"https://other.example/", "http://lab.vantoric.com/", "https://lab.vantoric.com:8443/",
          "vantoric://localhost/index.html", "about:blank", ""}) {
        for (shell::PermissionKind kind :
             {shell::PermissionKind::Microphone, shell::PermissionKind::Notifications,
              shell::PermissionKind::Clipboard, shell::PermissionKind::DeviceInfo}) {
            EXPECT_EQ(*request(page, kind), false) << page << " " << permission_name(kind);
        }
    }
    EXPECT_TRUE(questions_.empty());
}

TEST_F(PermissionGateTest, AsksOncePerKindAndRemembersTheAnswer) {
    const auto first = request(kAiPage, shell::PermissionKind::Microphone);
    // A second request of the same kind while the question is open joins it: one question is put,
    // and one choose settles both.
    const auto second =
        request(kAiPage, shell::PermissionKind::Microphone);  // while the question is open
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].text, "lab.vantoric.com wants to use your microphone");
    EXPECT_EQ(questions_[0].detail, "Your answer holds until you quit Vantoric Lab.");
    EXPECT_EQ(questions_[0].accept_label, "Allow");
    EXPECT_EQ(questions_[0].reject_label, "Deny");
    EXPECT_FALSE(*first);
    choose(true);
    EXPECT_EQ(*first, true);
    EXPECT_EQ(*second, true);
    // The host is compared without case, so this page shares the remembered answer.
    EXPECT_EQ(*request("https://LAB.vantoric.com/other", shell::PermissionKind::Microphone), true);

    const auto notifications = request(kAiPage, shell::PermissionKind::Notifications);
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_EQ(questions_[1].text, "lab.vantoric.com wants to show notifications");
    choose(false);
    EXPECT_EQ(*notifications, false);
    // A remembered denial answers at once and puts no new question.
    EXPECT_EQ(*request(kAiPage, shell::PermissionKind::Notifications), false);
    EXPECT_EQ(questions_.size(), 2u);
}

TEST_F(PermissionGateTest, AClosedQuestionDeniesOnceAndIsAskedAgain) {
    const auto first = request(kAiPage, shell::PermissionKind::Clipboard);
    // nullopt is a closed question: this request is denied, nothing is remembered, and the next
    // request asks again.
    choose(std::nullopt);
    EXPECT_EQ(*first, false);
    const auto second = request(kAiPage, shell::PermissionKind::Clipboard);
    EXPECT_EQ(questions_.size(), 2u);
    choose(true);
    EXPECT_EQ(*second, true);
}

TEST_F(PermissionGateTest, OneQuestionAtATimeInTheOrderAsked) {
    const auto location = request(kAiPage, shell::PermissionKind::Location);
    const auto camera = request(kAiPage, shell::PermissionKind::Camera);
    ASSERT_EQ(questions_.size(), 1u);
    choose(false);
    EXPECT_EQ(*location, false);
    // Camera stays pending until the location question is answered; only then is its own question
    // put, keeping the order of the requests.
    EXPECT_FALSE(*camera);
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_EQ(questions_[1].text, "lab.vantoric.com wants to use your camera");
    choose(true);
    EXPECT_EQ(*camera, true);
}

TEST_F(PermissionGateTest, DevicesGoTogetherAndTheirNamesFollowThem) {
    // The names of the devices are never asked for: they go with an allowed device.
    EXPECT_EQ(*request(kAiPage, shell::PermissionKind::DeviceInfo), false);
    request(kAiPage, shell::PermissionKind::Microphone);
    choose(true);
    EXPECT_EQ(*request(kAiPage, shell::PermissionKind::DeviceInfo), true);
    // Both devices at once: the camera is still unknown, so the user is asked.
    const auto both = request(kAiPage, shell::PermissionKind::MicrophoneAndCamera);
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_EQ(questions_[1].text, "lab.vantoric.com wants to use your microphone and camera");
    choose(true);
    EXPECT_EQ(*both, true);
    EXPECT_EQ(*request(kAiPage, shell::PermissionKind::Camera), true);
    // A kind the gate does not know is never granted.
    EXPECT_EQ(*request(kAiPage, shell::PermissionKind::Other), false);
    EXPECT_EQ(questions_.size(), 2u);
}

TEST(PermissionGate, AnAnswerGivenAtOnceSettlesTheRequest) {
    test::TempDir dir;
    test::ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
    int asked = 0;
    PermissionGate gate(Origin::of_url(kAi).value(), Origin::of_url("vantoric://localhost").value(),
                        [&](shell::Question, PermissionGate::Done done) {
                            ++asked;
                            // Answers inside the question callback, before the gate's call to it
                            // returns.
                            done(true);
                        });
    std::vector<bool> answers;
    for (shell::PermissionKind kind : {shell::PermissionKind::Screen, shell::PermissionKind::Screen,
                                       shell::PermissionKind::PointerLock}) {
        gate.request(kAiPage, kind, [&](bool allowed) { answers.push_back(allowed); });
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, true, true}));
    // Three requests but two questions: the second Screen request finds the first answer
    // remembered.
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace vl::app
