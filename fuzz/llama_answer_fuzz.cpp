// The reader of the model server's answer: it never throws, and an error it reports holds
// nothing of the answer (which may hold the user's text): "no content", or the JSON
// reader's kind of error with at most its position.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "server/llm_anonymizer.h"

namespace {

using vl::fuzz::require;

// Takes `word` from the front of `text`.
bool take(std::string_view& text, std::string_view word) {
    if (!text.starts_with(word)) {
        return false;
    }
    text.remove_prefix(word.size());
    return true;
}

bool take_digits(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n])) != 0) {
        ++n;
    }
    text.remove_prefix(n);
    return n > 0;
}

// "[json.exception.<kind>.<id>]", then optionally " parse error" with " at line L, column C"
// or " at byte B".
bool is_reader_kind_and_position(std::string_view text) {
    if (!take(text, "[json.exception.")) {
        return false;
    }
    std::size_t n = 0;
    while (n < text.size() &&
           (std::islower(static_cast<unsigned char>(text[n])) != 0 || text[n] == '_')) {
        ++n;
    }
    text.remove_prefix(n);
    if (n == 0 || !take(text, ".") || !take_digits(text) || !take(text, "]")) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    if (!take(text, " parse error")) {
        return false;
    }
    if (take(text, " at line ")) {
        return take_digits(text) && take(text, ", column ") && take_digits(text) && text.empty();
    }
    if (take(text, " at byte ")) {
        return take_digits(text) && text.empty();
    }
    return text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const vl::server::LlamaResult result = vl::server::read_llama_answer(answer);
    if (result.text) {
        require(result.error.empty(), "a text and an error");
    } else if (!answer.empty()) {
        require(result.error == "no content" || is_reader_kind_and_position(result.error),
                "an error that may hold part of the answer");
    }
    return 0;
}
