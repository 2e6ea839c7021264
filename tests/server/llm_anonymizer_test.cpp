// The LLM anonymiser: its prompt and request bytes, and its verdicts against the stand-in.
#include "server/llm_anonymizer.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "model/process.h"
#include "privacy/detectors.h"
#include "tests/model/loopback_http.h"
#include "tests/model/test_support.h"

namespace vl::server {
namespace {

namespace fs = std::filesystem;

// kInstruction is the whole fixed prompt that build_llama_prompt places before the text when no
// custom prompt is given. The text follows "Text: " directly, with nothing trimmed or escaped.
const std::string kInstruction =
    "You are a privacy filter. Replace ONLY actual sensitive values in the text with "
    "placeholders. Rules:\n"
    "- Real email addresses \xE2\x86\x92 [EMAIL]\n"
    "- Real passwords/tokens/API keys \xE2\x86\x92 [KEY]\n"
    "- Real phone numbers \xE2\x86\x92 [PHONE]\n"
    "- Real names \xE2\x86\x92 [NAME]\n"
    "- Real IP addresses \xE2\x86\x92 [IP]\n"
    "- Real crypto wallet addresses \xE2\x86\x92 [WALLET]\n"
    "- Do NOT replace common words, placeholders that are already anonymized, or "
    "non-sensitive text.\n"
    "- Return ONLY the modified text, nothing else.\n"
    "\n"
    "Text: ";

// With no prompt, the fixed instruction is prepended and the text kept byte for byte, leading
// spaces and trailing newline included. With a prompt, even an empty one, the result is the
// prompt, then " Return ONLY the modified text.\n\nText: ", then the text, so an empty prompt
// gives a result starting with a space.
TEST(LlamaPrompt, FixedAndCustomForms) {
    struct Case {
        std::string text;
        std::optional<std::string> prompt;
        std::string expected;
    };
    const Case cases[] = {
        {"Mail bob@x.io", std::nullopt, kInstruction + "Mail bob@x.io"},
        {"  raw\n", std::nullopt, kInstruction + "  raw\n"},
        {"abc", std::string(), " Return ONLY the modified text.\n\nText: abc"},
        {"abc", std::string("Hide names."),
         "Hide names. Return ONLY the modified text.\n\nText: abc"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_llama_prompt(c.text, c.prompt), c.expected);
    }
}

// Compared as exact bytes: members sorted by key (max_tokens, messages, temperature), no spaces,
// and temperature written as 0.0. A change in member order or spacing fails this test even when
// the JSON means the same.
TEST(LlamaRequestBody, CompactWithMembersInKeyOrder) {
    struct Case {
        std::string prompt;
        std::string expected;
    };
    const Case cases[] = {
        {"hi",
         R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"}],"temperature":0.0})"},
        {"a\"b\\c\n\t\x01/\xC3\xA9\xE2\x86\x92",
         R"({"max_tokens":1024,"messages":[{"content":"a\"b\\c\n\t\u0001/)"
         "\xC3\xA9\xE2\x86\x92"
         R"(","role":"user"}],"temperature":0.0})"},
        {"bad \xFF byte", R"({"max_tokens":1024,"messages":[{"content":"bad )"
                          "\xEF\xBF\xBD"
                          R"( byte","role":"user"}],"temperature":0.0})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_llama_request_body(c.prompt), c.expected);
    }
}

// The text carries values the fallback list replaces, so its result differs from the input.
const std::string kText = "Mail alice.secret@example.com from 10.1.2.3, Alice Zyxwvut";

// What the JSON reader says about an empty answer (a refused connection, a time-out).
std::string empty_input_complaint() {
    // Parsing an empty string throws parse_error, so this returns the reader's exact wording and
    // the dump branch is not reached. Tests compare against it instead of hard-coding the
    // library's message.
    try {
        const nlohmann::json parsed = nlohmann::json::parse("");
        return parsed.dump();
    } catch (const nlohmann::json::parse_error& error) {
        return error.what();
    }
}

// Each test gets its own temporary directory holding the program at stand_in. pid records the
// spawned process so that TearDown kills it even when an assertion ended the test early.
class LlamaAnonymizeTest : public ::testing::Test {
  protected:
    test::ScopedTempDir dir;
    // stand_in is a member so a test can point it at another directory. Its mode, content, port
    // and request.json files then land there.
    fs::path stand_in = dir.path() / "server" / "model-stand-in";
    long pid = 0;

    void TearDown() override {
        if (pid > 0) {
            test::kill_process(pid);
        }
    }

    // Starts the stand-in in a mode and returns settings that point at it; `content` is the
    // reply's message content, or in raw mode the whole answer.
    model::Settings serve(std::string_view mode, std::string_view content = {}) {
        test::install_stand_in(stand_in);
        // The mode file selects how the program behaves and is written before the spawn.
        test::write_file(stand_in.parent_path() / "mode", mode);
        if (!content.empty()) {
            // In raw mode the whole answer goes to "answer"; other modes take only the message
            // content from "content". Empty content writes no file, so modes such as stall need
            // none.
            test::write_file(stand_in.parent_path() / (mode == "raw" ? "answer" : "content"),
                             content);
        }
        const model::platform::SpawnResult started =
            model::platform::spawn_detached_process({stand_in.string(), "--port", "0"});
        EXPECT_TRUE(started.started) << started.error;
        pid = started.pid;
        // The stand-in makes the file before it writes the port into it.
        const fs::path port_file = stand_in.parent_path() / "port";
        int port = 0;
        // Retries until the file reads as a positive port, since atoi of an empty or half-written
        // file gives 0.
        EXPECT_TRUE(test::eventually([&] {
            port = std::atoi(test::read_file(port_file).c_str());
            return port > 0;
        }));
        return test::test_settings(dir.path(), port);
    }

    // request.json holds the body the program received. It is overwritten by each request, so it
    // reflects only the latest call.
    std::string request_received() const {
        return test::read_file(stand_in.parent_path() / "request.json");
    }
};

// The text never reaches the log, not even through an error message.
void expect_no_trace_of_text(const test::ScopedTempDir& log_dir) {
    // Searches the whole log for the name pieces of kText, so any message quoting the text, even
    // inside an error, fails the test.
    const std::string all = test::read_file(log_dir.path() / "vantoric-server.log");
    EXPECT_EQ(all.find("alice"), std::string::npos) << all;
    EXPECT_EQ(all.find("Zyxwvut"), std::string::npos) << all;
}

// The answer's leading newline, space and tab, and the multibyte characters and CRLF at its end,
// are all removed. Trimming is therefore not limited to ASCII white space.
TEST_F(LlamaAnonymizeTest, ModelAnswerIsTrimmedAndTheRequestSentByteForByte) {
    const model::Settings settings =
        serve("healthy", "\n \t[NAME] mailed [EMAIL]\xC2\xA0\xE3\x80\x80\r\n");
    for (const std::optional<std::string>& prompt :
         {std::optional<std::string>(), std::optional<std::string>("Hide names.")}) {
        EXPECT_EQ(anonymize_with_fallback(settings, kText, prompt), "[NAME] mailed [EMAIL]");
        // Checked after each call, so both the fixed-prompt and custom-prompt requests are pinned
        // to the exact bytes build_llama_request_body gives.
        EXPECT_EQ(request_received(), build_llama_request_body(build_llama_prompt(kText, prompt)));
    }
    // Each successful call logs exactly one "llama anonymize ok", and nothing else.
    EXPECT_EQ(test::log_messages(dir),
              (std::vector<std::string>{"llama anonymize ok", "llama anonymize ok"}));
    expect_no_trace_of_text(dir);
}

TEST_F(LlamaAnonymizeTest, AnswerOfOnlyWhiteSpaceIsAnEmptySuccess) {
    // An answer made only of characters the trimmer removes yields text "" with has_value true. An
    // empty result counts as success, not as a fallback.
    const model::Settings settings = serve("healthy", " \n\xE2\x80\xA8 ");
    const LlamaResult result = llama_anonymize(settings, kText, std::nullopt);
    ASSERT_TRUE(result.text.has_value()) << result.error;
    EXPECT_EQ(*result.text, "");
}

// Every failure of the model ends in the fallback list, with the reason in the log.
TEST_F(LlamaAnonymizeTest, FailuresFallBackToTheRegexList) {
    struct Case {
        std::string mode;  // empty: nothing listening
        std::string reason_prefix;
        std::string answer = {};  // raw mode
    };
    // nochoices reports "no content", and plaintext and echo report reader parse errors. The empty
    // mode points the settings at a free port nothing listens on. The raw cases feed whole
    // answers: a number too large gives out_of_range.406, and an unterminated string quoting the
    // user's words must leave only the position prefix.
    const Case cases[] = {
        {"nochoices", "no content"},
        {"plaintext", "[json.exception.parse_error"},
        {"echo", "[json.exception.parse_error"},
        {"", empty_input_complaint()},
        {"raw", "[json.exception.out_of_range.406]",
         R"({"choices":[{"message":{"content":"Hi [NAME]"}}],"t":1e999})"},
        {"raw", "[json.exception.parse_error.101] parse error at line 1, column ",
         R"({"choices":[{"message":{"content":"Zyxwvut'; expected alice)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        test::ScopedTempDir case_dir;  // its own log and stand-in
        stand_in = case_dir.path() / "server" / "model-stand-in";
        model::Settings settings = c.mode.empty()
                                       ? test::test_settings(dir.path(), test::free_loopback_port())
                                       : serve(c.mode, c.answer);
        // The result must equal privacy::anonymize_regex on the same text. Because kText holds
        // values that list replaces, passing the input through unchanged would fail.
        EXPECT_EQ(anonymize_with_fallback(settings, kText, std::nullopt),
                  privacy::anonymize_regex(kText));
        const std::vector<std::string> log = test::log_messages(case_dir);
        ASSERT_EQ(log.size(), 1u);
        // Only a prefix is checked, because the reader's messages continue with position details.
        EXPECT_TRUE(log[0].starts_with("llama fallback to regex: " + c.reason_prefix)) << log[0];
        expect_no_trace_of_text(case_dir);
        // Killing and resetting pid per case lets the next case start its own program, and stops
        // TearDown from killing a process that is already gone.
        if (pid > 0) {
            test::kill_process(pid);
            pid = 0;
        }
    }
}

// Every error of the JSON reader is a fallback, and its complaint is cut where the reader's
// position information ends: nothing of the answer, which may hold the user's text, is
// left in it, even when the answer looks like the reader's own wording.
TEST(LlamaAnswer, ReaderErrorsKeepNothingOfTheAnswer) {
    // The expected errors end exactly at the column number. Whatever the reader would append after
    // the position is cut, even when the answer imitates the reader's own wording.
    const std::string syntax = "[json.exception.parse_error.101] parse error at line ";
    struct Case {
        const char* kind;
        std::string answer;
        std::string error;
    };
    // Syntax, value and range errors come from the reader. Wrong shapes parse fine but report "no
    // content". In the first case the object is 42 characters and a space follows, so the 'a' of
    // alice is read at column 44.
    const Case cases[] = {
        {"syntax: text after the document",
         R"({"choices":[{"message":{"content":"hi"}}]} alice Zyxwvut)", syntax + "1, column 44"},
        {"syntax: unexpected character", R"({"choices":[alice Zyxwvut]})", syntax + "1, column 13"},
        {"value: unterminated string that quotes the reader",
         R"({"choices":[{"message":{"content":"Zyxwvut'; expected alice)", syntax + "1, column 60"},
        {"value: invalid literal", R"({"alice":Zyxwvut})", syntax + "1, column 10"},
        {"value: bad number", R"({"alice":-Zyxwvut})", syntax + "1, column 11"},
        {"value: line feed in a string", "{\"c\":\"alice\nZyxwvut\"}", syntax + "2, column 0"},
        {"value: invalid UTF-8", "{\"c\":\"alice \xC3\x28 Zyxwvut\"}", syntax + "1, column 14"},
        {"value: lone surrogate", R"({"c":"alice \uD800 Zyxwvut"})", syntax + "1, column 19"},
        {"out of range", R"({"choices":[{"message":{"content":"alice"}}],"t":1e999})",
         "[json.exception.out_of_range.406]"},
        {"out of range: huge integer", R"({"alice":-)" + std::string(400, '9') + "}",
         "[json.exception.out_of_range.406]"},
        {"type: content a number", R"({"choices":[{"message":{"content":7}}]})", "no content"},
        {"type: choices an object", R"({"choices":{"0":{"message":{"content":"alice"}}}})",
         "no content"},
        {"type: message a text", R"({"choices":[{"message":"alice Zyxwvut"}]})", "no content"},
        {"type: not an object", R"(["alice Zyxwvut"])", "no content"},
        {"empty", "", empty_input_complaint()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const LlamaResult result = read_llama_answer(c.answer);
        EXPECT_FALSE(result.text.has_value());
        EXPECT_EQ(result.error, c.error);
    }
    // A well-formed answer still succeeds with trimmed content. The cases above therefore fail for
    // their flaws, not because they contain the word alice.
    EXPECT_EQ(read_llama_answer(R"({"choices":[{"message":{"content":" alice "}}]})").text,
              "alice");
}

TEST_F(LlamaAnonymizeTest, ServerThatNeverAnswersIsCutOffAtTheLimit) {
    // In stall mode no answer comes. The 1-second model_request_limit cuts the request off, and it
    // ends like an empty answer, with the reader's empty-input complaint.
    model::Settings settings = serve("stall");
    settings.model_request_limit = std::chrono::seconds(1);
    const LlamaResult result = llama_anonymize(settings, kText, std::nullopt);
    EXPECT_FALSE(result.text.has_value());
    EXPECT_EQ(result.error, empty_input_complaint());
}

}  // namespace
}  // namespace vl::server
