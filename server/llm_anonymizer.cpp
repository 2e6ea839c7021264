#include "server/llm_anonymizer.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "model/http_client.h"
#include "privacy/detectors.h"
#include "privacy/unicode.h"

namespace vl::server {
namespace {

constexpr std::string_view kInstruction =
    "You are a privacy filter. Replace ONLY actual sensitive values in the text with "
    "placeholders. Rules:\n"
    "- Real email addresses \u2192 [EMAIL]\n"
    "- Real passwords/tokens/API keys \u2192 [KEY]\n"
    "- Real phone numbers \u2192 [PHONE]\n"
    "- Real names \u2192 [NAME]\n"
    "- Real IP addresses \u2192 [IP]\n"
    "- Real crypto wallet addresses \u2192 [WALLET]\n"
    "- Do NOT replace common words, placeholders that are already anonymized, or "
    "non-sensitive text.\n"
    "- Return ONLY the modified text, nothing else.\n"
    "\n"
    "Text: ";

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        const privacy::unicode::Char first = privacy::unicode::decode(text, 0);
        if (!privacy::unicode::is_white_space(first.code_point)) {
            break;
        }
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        const std::size_t start = privacy::unicode::previous_start(text, text.size());
        if (!privacy::unicode::is_white_space(privacy::unicode::decode(text, start).code_point)) {
            break;
        }
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// What the JSON reader said, cut where its position information ends: after that it may
// quote the text it read, which is the model's answer and so can hold the user's text.
// "[json.exception.parse_error.101] parse error at line 1, column 7: ..." keeps everything
// before ": "; the other errors ("[json.exception.out_of_range.406] number overflow parsing
// '1e999'") keep only their bracketed kind.
std::string reader_complaint(const nlohmann::json::exception& error, std::string_view answer) {
    const std::string_view message = error.what();
    if (answer.empty()) {
        return std::string(message);  // nothing was read, so nothing can be quoted
    }
    const std::size_t kind_end = message.find("] ");
    if (kind_end == std::string_view::npos || !message.starts_with("[json.exception.")) {
        return "the JSON reader failed";
    }
    if (dynamic_cast<const nlohmann::json::parse_error*>(&error) != nullptr) {
        const std::size_t position_end = message.find(": ", kind_end);
        if (position_end != std::string_view::npos) {
            return std::string(message.substr(0, position_end));
        }
    }
    return std::string(message.substr(0, kind_end + 1));
}

}  // namespace

std::string build_llama_prompt(std::string_view text, const std::optional<std::string>& prompt) {
    std::string result;
    if (prompt) {
        result.reserve(prompt->size() + text.size() + 40);
        result += *prompt;
        result += " Return ONLY the modified text.\n\nText: ";
    } else {
        result.reserve(kInstruction.size() + text.size());
        result += kInstruction;
    }
    result += text;
    return result;
}

std::string build_llama_request_body(std::string_view prompt) {
    // Written out member by member so the bytes never depend on the writer's choices;
    // invalid UTF-8 in the prompt becomes U+FFFD.
    const std::string content = nlohmann::json(std::string(prompt))
                                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string body = R"({"max_tokens":1024,"messages":[{"content":)";
    body += content;
    body += R"(,"role":"user"}],"temperature":0.0})";
    return body;
}

LlamaResult llama_anonymize(const model::Settings& settings, std::string_view text,
                            const std::optional<std::string>& prompt) {
    const std::string body = build_llama_request_body(build_llama_prompt(text, prompt));
    const model::HttpResponse response = model::http_post_json(
        settings.model_server_url + "/v1/chat/completions", body, settings.model_request_limit);
    if (!response.started) {
        return {std::nullopt, response.error};
    }
    // Like a client that prints whatever arrived: a refused connection or a time-out
    // leaves an empty answer, which the JSON reader then rejects.
    return read_llama_answer(response.body);
}

LlamaResult read_llama_answer(std::string_view body) {
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
        // Any error of the reader: syntax, a number out of range, ...
        return {std::nullopt, reader_complaint(error, body)};
    }
    const nlohmann::json* content = nullptr;
    if (answer.is_object()) {
        const auto choices = answer.find("choices");
        if (choices != answer.end() && choices->is_array() && !choices->empty() &&
            (*choices)[0].is_object()) {
            const auto message = (*choices)[0].find("message");
            if (message != (*choices)[0].end() && message->is_object()) {
                const auto found = message->find("content");
                if (found != message->end()) {
                    content = &*found;
                }
            }
        }
    }
    if (content == nullptr || !content->is_string()) {
        return {std::nullopt, "no content"};
    }
    return {std::string(trim_unicode_space(content->get_ref<const std::string&>())), {}};
}

std::string anonymize_with_fallback(const model::Settings& settings, std::string_view text,
                                    const std::optional<std::string>& prompt) {
    LlamaResult result = llama_anonymize(settings, text, prompt);
    if (result.text) {
        append_log("llama anonymize ok");
        return std::move(*result.text);
    }
    append_log("llama fallback to regex: " + result.error);
    return privacy::anonymize_regex(text);
}

}  // namespace vl::server
