#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/runtime.h"

namespace vl::server {

// The model's rewritten text, or why there is none.
struct LlamaResult {
    std::optional<std::string> text;
    std::string error;
};

// The prompt sent to the model for a text and an optional custom prompt.
std::string build_llama_prompt(std::string_view text, const std::optional<std::string>& prompt);
// The chat request body: compact JSON, members in ascending key order.
std::string build_llama_request_body(std::string_view prompt);

// The model's text from the model server's answer: choices[0].message.content, trimmed of
// Unicode white space at both ends. Otherwise the error: "no content" when the answer is
// JSON without a string there, else the JSON reader's complaint, which never holds any of
// the answer: its kind and, for a syntax error, where it was found (the whole complaint
// only for an empty answer).
LlamaResult read_llama_answer(std::string_view answer);

// Asks the local model server to anonymise the text.
LlamaResult llama_anonymize(const model::Settings& settings, std::string_view text,
                            const std::optional<std::string>& prompt);

// The model's text, or the fallback list applied to the input; logs which. Throws
// ScanError when the fallback's regular-expression engine fails.
std::string anonymize_with_fallback(const model::Settings& settings, std::string_view text,
                                    const std::optional<std::string>& prompt);

}  // namespace vl::server
