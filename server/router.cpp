/*
 * Maps each request path to one handler in a fixed table and wraps the handler's JSON text in a
 * status-200 response. Each handler receives a Call that bundles the request, the shared AppState
 * and the settings. Handlers that need the body go through read_body, which trims NUL bytes,
 * repairs invalid UTF-8 and parses without throwing. The field helpers then fall back to an empty
 * string, false or nullopt. The privacy mode flag is the state shared with other threads and is
 * read and written only under AppState's mutex. Client text that reaches the log passes through
 * escape_for_log, so it stays on one line.
 */
#include "server/router.h"

#include <array>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "model/runtime.h"
#include "privacy/detectors.h"
#include "privacy/own_rules.h"
#include "privacy/session.h"
#include "server/llm_anonymizer.h"

namespace vl::server {
namespace {

using nlohmann::json;

// Copies the text with every invalid UTF-8 sequence (each maximal ill-formed part)
// replaced by U+FFFD.
std::string to_valid_utf8(std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto lead = static_cast<unsigned char>(in[i]);
        if (lead < 0x80) {
            out += in[i++];
            continue;
        }
        // length stays 0 for leads 0x80 to 0xC1 and 0xF5 to 0xFF, which can never start a
        // sequence, so each such byte becomes one U+FFFD.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;  // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The narrowed second-byte range excludes overlong forms after E0 and F0, surrogates
            // after ED, and code points beyond U+10FFFF after F4.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t valid = 1;  // bytes of the sequence that fit so far
        // Stops at the first byte outside its range or at the end of the input, so a truncated
        // sequence ends here too.
        while (length != 0 && valid < length && i + valid < in.size()) {
            const auto c = static_cast<unsigned char>(in[i + valid]);
            const bool fits = valid == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
            if (!fits) {
                break;
            }
            ++valid;
        }
        if (length != 0 && valid == length) {
            out.append(in.substr(i, length));
        } else {
            out += kReplacement;
        }
        // Advancing by valid rather than length swallows the fitting part of a broken sequence
        // into one replacement and rereads the byte that stopped it as a new lead. For example, E2
        // 82 41 fits two bytes, gives U+FFFD, then 'A'.
        i += valid;
    }
    return out;
}

// The body as JSON; anything that does not parse counts as no body at all.
json read_body(std::string_view body) {
    // A body that is empty or holds only NUL bytes is treated like one that does not parse.
    const std::size_t first = body.find_first_not_of('\0');
    if (first == std::string_view::npos) {
        return json(json::value_t::discarded);
    }
    // first exists here, so find_last_not_of cannot return npos.
    body = body.substr(first, body.find_last_not_of('\0') - first + 1);
    // With no callback and exceptions off, a syntax error yields a discarded value instead of
    // throwing.
    return json::parse(to_valid_utf8(body), nullptr, false);
}

const json* field(const json& body, const char* name) {
    // Discarded values, arrays and scalars all count as bodies without fields.
    if (!body.is_object()) {
        return nullptr;
    }
    const auto it = body.find(name);
    return it == body.end() ? nullptr : &*it;
}

std::string text_field(const json& body, const char* name) {
    const json* value = field(body, name);
    // A field of another type counts as missing: {"text":5} gives an empty string.
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

bool bool_field(const json& body, const char* name) {
    const json* value = field(body, name);
    // Only a JSON true counts; the string "true" or the number 1 gives false.
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Keeps an absent prompt apart from an empty one, which text_field would merge.
std::optional<std::string> optional_text_field(const json& body, const char* name) {
    const json* value = field(body, name);
    if (value != nullptr && value->is_string()) {
        return value->get<std::string>();
    }
    return std::nullopt;
}

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// Compact JSON; text that is not valid UTF-8 is written with U+FFFD.
std::string dump(const json& value) {
    // The replace handler writes U+FFFD for invalid UTF-8 instead of letting dump throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A text for one log line: control characters (C0, DEL, C1, line and paragraph
// separators) and the backslash are written as escapes, so no text can start a line.
std::string escape_for_log(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto unicode_escape = [&](unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) {
            out += kHex[(code >> shift) & 0xF];
        }
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t k) {
            // Past the end this yields 0, which matches no checked continuation byte, so a cut-off
            // sequence is copied unchanged.
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            unicode_escape(c);
        } else if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            unicode_escape(next(1));
            ++i;
        } else if (c == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            unicode_escape(next(2) == 0xA8 ? 0x2028 : 0x2029);
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Holds references only, valid for the single route_request call that builds it.
struct Call {
    const Request& request;
    privacy::AppState& state;
    const Settings& settings;
};

std::string ping(const Call&) {
    return R"({"ok":true})";
}

std::string set_privacy_mode(const Call& call) {
    // A missing or non-boolean "enabled" turns privacy mode off.
    const bool enabled = bool_field(read_body(call.request.body), "enabled");
    {
        std::lock_guard lock(call.state.mutex);
        call.state.privacy_mode = enabled;
    }
    // Logged after the lock is released, so logging never holds the state's mutex.
    append_log(std::string("privacy_mode = ") + bool_text(enabled));
    return std::string(R"({"ok":true,"enabled":)") + bool_text(enabled) + "}";
}

std::string get_privacy_mode(const Call& call) {
    bool enabled = false;
    {
        std::lock_guard lock(call.state.mutex);
        enabled = call.state.privacy_mode;
    }
    return std::string(R"({"enabled":)") + bool_text(enabled) + "}";
}

std::string log_fetch(const Call& call) {
    const json body = read_body(call.request.body);
    append_log("FETCH url=" + escape_for_log(text_field(body, "url")) +
               " isAI=" + bool_text(bool_field(body, "isAI")) +
               " privacy=" + bool_text(bool_field(body, "privacy")));
    return R"({"ok":true})";
}

std::string anonymize(const Call& call) {
    const json body = read_body(call.request.body);
    const std::string text = text_field(body, "text");
    const std::optional<std::string> prompt = optional_text_field(body, "prompt");
    // A ScanError raised anywhere in this block becomes a generic error answer; its details go
    // only to the log.
    try {
        // The user's own terms and patterns, which neither the model nor the fallback list
        // knows, are tagged in either's result.
        const std::string result = privacy::apply_own_rules_unnumbered(
            privacy::own_rules().current().get(),
            anonymize_with_fallback(call.settings.model, text, prompt));
        // dump(json(result)) writes the text as a quoted, escaped JSON string.
        return R"({"ok":true,"text":)" + dump(json(result)) + "}";
    } catch (const privacy::ScanError& e) {
        append_log(std::string("anonymize failed: ") + e.what());
        return dump(json{{"error", "the text could not be scanned"}, {"ok", false}});
    }
}

std::string anonymize_map(const Call& call) {
    const json body = read_body(call.request.body);
    const std::string original = text_field(body, "original");
    // A phrase of the user's own that one tag replaced is one word of the original, so the
    // words after it still pair with theirs.
    std::vector<privacy::MatchSpan> own_values;
    if (const auto rules = privacy::own_rules().current()) {
        try {
            own_values = rules->find(original);
        } catch (const privacy::ScanError&) {
            own_values.clear();  // paired word by word, as without own rules
        }
    }
    // std::map yields the tags in ascending order, one entry per tag.
    const std::map<std::string, std::string> map =
        privacy::build_tag_map(original, text_field(body, "anonymized"), own_values);
    json object = json::object();
    for (const auto& [tag, word] : map) {
        object[tag] = word;
    }
    return R"({"map":)" + dump(object) + "}";
}

std::string check_model(const Call& call) {
    const model::ModelStatus status = model::check_model(call.settings.model);
    return std::string(R"({"exists":)") + bool_text(status.exists) + R"(,"size":)" +
           std::to_string(status.size) + "}";
}

std::string download_model(const Call& call) {
    // A download already running keeps running; the answer is the same.
    model::download_model(call.settings.model);
    return R"({"ok":true,"status":"downloading"})";
}

std::string download_progress(const Call& call) {
    const model::DownloadProgress progress = model::download_progress(call.settings.model);
    return R"({"bytes":)" + std::to_string(progress.bytes) + R"(,"total":)" +
           std::to_string(progress.total) + R"(,"pct":)" + std::to_string(progress.pct) +
           R"(,"done":)" + bool_text(progress.done) + "}";
}

std::string start_llama(const Call& call) {
    const model::StartResult result = model::start_llama(call.settings.model);
    // Each of the four statuses has its own answer.
    switch (result.status) {
        case model::StartStatus::Started:
            return R"({"ok":true})";
        case model::StartStatus::StartingInBackground:
            return R"({"ok":true,"warn":"starting in background"})";
        case model::StartStatus::ModelNotFound:
            return dump(json{{"error", "model not found"}, {"ok", false}});
        case model::StartStatus::ServerNotFound:
            // The error names the path where the model server was looked for.
            return dump(json{{"error", "llama-server not found: " + result.program_path.string()},
                             {"ok", false}});
    }
    // Reached only for a value outside the four enumerators.
    return dump(json{{"error", "unknown start result"}, {"ok", false}});
}

std::string check_llama(const Call& call) {
    return std::string(R"({"alive":)") + bool_text(model::check_llama(call.settings.model)) + "}";
}

struct Endpoint {
    std::string_view path;
    std::string (*run)(const Call&);
};

// Searched front to back by route_request; every path is distinct, so order does not change which
// handler runs.
constexpr std::array kEndpoints{
    Endpoint{"/ping", ping},
    Endpoint{"/set_privacy_mode", set_privacy_mode},
    Endpoint{"/get_privacy_mode", get_privacy_mode},
    Endpoint{"/log_fetch", log_fetch},
    Endpoint{"/anonymize", anonymize},
    Endpoint{"/anonymize_map", anonymize_map},
    Endpoint{"/check_model", check_model},
    Endpoint{"/download_model", download_model},
    Endpoint{"/download_progress", download_progress},
    Endpoint{"/start_llama", start_llama},
    Endpoint{"/check_llama", check_llama},
};

}  // namespace

Response route_request(const Request& request, privacy::AppState& state, const Settings& settings) {
    // The path is logged before matching, escaped so that it cannot break the log line.
    append_log("REQ " + escape_for_log(request.path));
    for (const Endpoint& endpoint : kEndpoints) {
        if (endpoint.path == request.path) {
            return json_response(200, endpoint.run(Call{request, state, settings}));
        }
    }
    // Unknown paths also get status 200; the error travels inside the JSON.
    return json_response(200, R"({"error":"not found"})");
}

}  // namespace vl::server
