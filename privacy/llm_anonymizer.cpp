/*
 * Asks a model server to replace sensitive values in a text, and falls back to the regex
 * anonymiser when that fails. The prompt comes from the caller's prompt or from the built-in
 * instruction, with the text appended. It is wrapped in a fixed JSON request body and posted to
 * the server's /v1/chat/completions route. The result is the answer's choices[0].message.content,
 * with Unicode white space trimmed from both ends. Each failure comes back as an error string
 * instead of text: no response started, unparsable JSON, or missing or non-string content.
 * anonymize_with_fallback then logs that error and runs anonymize_regex on the original text.
 */
#include "privacy/llm_anonymizer.h"

#include <nlohmann/json.hpp>

#include "app/log.h"
#include "model/http_client.h"
#include "privacy/detectors.h"

namespace vl::privacy {
namespace {

// The text is appended right after the final "Text: " with nothing in between, so the instruction
// must keep ending that way.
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

// Unicode White_Space.
bool is_unicode_space(char32_t c) {
    // Code points with the Unicode White_Space property. For example, U+0020 and U+3000 count,
    // while U+200B lies just outside the 0x2000–0x200A range and does not.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead`, 0 for a continuation byte.
std::size_t sequence_length(unsigned char lead) {
    // The lead byte's high bits give the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx
    // three and 11110xxx four. A continuation byte (10xxxxxx) and 11111xxx both give 0.
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 0;
}

// The code point of a complete sequence (no validation beyond its shape).
char32_t decode(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    // Each byte's payload bits are masked and shifted together. For example, C2 A0 gives (0x02 <<
    // 6) | 0x20 = 0xA0, a no-break space.
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3:
            return (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 |
                   (byte(2) & 0x3F);
        default:
            return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
                   (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        // A continuation byte, or a sequence cut short by the end of the text, ends the front
        // trim, so stray bytes at the start are kept.
        const std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        if (length == 0 || length > text.size() ||
            !is_unicode_space(decode(text.substr(0, length)))) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last sequence.
        std::size_t start = text.size() - 1;
        // Steps back at most three continuation bytes. If the bytes found are not exactly one
        // sequence of the length its lead byte announces, as with a stray continuation byte, the
        // back trim stops there.
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const std::string_view last = text.substr(start);
        if (sequence_length(static_cast<unsigned char>(last.front())) != last.size() ||
            !is_unicode_space(decode(last))) {
            break;
        }
        text.remove_suffix(last.size());
    }
    return text;
}

// The JSON reader quotes the token it stopped at ("; last read: '…'"), which can be a
// stretch of the model's answer and so of the user's text; the log gets the rest.
std::string parse_complaint(std::string message) {
    // For example, "...; last read: 'abc'; expected end of input" becomes "...; expected end of
    // input". The erase runs from the marker to just past the closing quote that rfind finds.
    constexpr std::string_view kLastRead = "; last read: '";
    const std::size_t start = message.find(kLastRead);
    if (start == std::string::npos) {
        return message;
    }
    std::size_t end = message.rfind("'; expected ");
    // If no closing quote follows the opening one, everything from the marker to the end of the
    // message is dropped.
    end = end != std::string::npos && end >= start + kLastRead.size() ? end + 1 : message.size();
    message.erase(start, end - start);
    return message;
}

}  // namespace

std::string build_llama_prompt(std::string_view text, const std::optional<std::string>& prompt) {
    std::string result;
    if (prompt) {
        // The fixed suffix is 39 bytes, so the 40 reserved bytes cover it along with the prompt
        // and the text.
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
    // The members are written in a fixed order, and only the content string varies between
    // requests.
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
    // When no response started, the transport's own error is returned and no body is read.
    if (!response.started) {
        return {std::nullopt, response.error};
    }
    // Like a client that prints whatever arrived: a refused connection or a time-out
    // leaves an empty answer, which the JSON reader then rejects.
    nlohmann::json answer;
    try {
        answer = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::parse_error& error) {
        return {std::nullopt, parse_complaint(error.what())};
    }
    // Walks answer.choices[0].message.content by hand and checks the kind at each step. Any other
    // shape therefore ends in "no content" instead of a JSON exception.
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
    // The error logged here has no quoted input when it came from parse_complaint.
    append_log("llama fallback to regex: " + result.error);
    return anonymize_regex(text);
}

}  // namespace vl::privacy
