#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "privacy/state.h"

namespace vl::privacy {

// The answer of a command: a JSON value, or an error text that rejects the call.
struct CommandResult {
    nlohmann::json value;
    std::optional<std::string> error;

    static CommandResult ok(nlohmann::json v) { return {std::move(v), std::nullopt}; }
    static CommandResult fail(std::string e) { return {nullptr, std::move(e)}; }
};

// The answer of anonymize_text with privacy mode on: the anonymised text, every entry of the
// session map and their count.
nlohmann::json anonymize_answer(const SessionMap& map, std::string text);

// The privacy commands. Each takes the state's lock for its whole body.
nlohmann::json set_privacy_mode(ProxyState& state, bool enabled);
nlohmann::json get_privacy_mode(ProxyState& state);
CommandResult anonymize_text(ProxyState& state, std::string_view text, std::string_view session_id);
CommandResult restore_text(ProxyState& state, std::string_view text, std::string_view session_id);
nlohmann::json clear_session(ProxyState& state, std::string_view session_id);

// Forgets the values of every session (forget_values of each map), whether or not privacy
// mode is on. Answers null.
nlohmann::json forget_values(ProxyState& state);

}  // namespace vl::privacy
