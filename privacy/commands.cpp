/*
 * Runs the privacy commands over a shared ProxyState, each holding state.mutex for its whole body.
 * With privacy mode off, anonymise and restore return the text unchanged. With it on, anonymise
 * creates the session's map on first use and replaces values through it. Restore undoes this with
 * the same session's map.
 */
#include "privacy/commands.h"

#include "privacy/detectors.h"

namespace vl::privacy {

using nlohmann::json;

// Lists every placeholder the session has ever made, so "count" is the session's total, not the
// number found in this text.
json anonymize_answer(const SessionMap& map, std::string text) {
    json placeholders = json::object();
    for (const auto& [tag, value] : map.placeholders) {
        placeholders[tag] = value;
    }
    return {{"count", map.placeholders.size()},
            {"placeholders", std::move(placeholders)},
            {"text", std::move(text)}};
}

json set_privacy_mode(ProxyState& state, bool enabled) {
    std::lock_guard lock(state.mutex);
    state.privacy_mode = enabled;
    return enabled;
}

json get_privacy_mode(ProxyState& state) {
    std::lock_guard lock(state.mutex);
    return state.privacy_mode;
}

CommandResult anonymize_text(ProxyState& state, std::string_view text,
                             std::string_view session_id) {
    std::lock_guard lock(state.mutex);
    if (!state.privacy_mode) {
        // The "placeholders" key is kept, empty, so the answer has the same shape as with privacy
        // mode on.
        return CommandResult::ok({{"placeholders", json::object()}, {"text", text}});
    }
    // Creates an empty map only for a new session id; "created" records whether a failure must
    // undo it.
    auto [it, created] = state.sessions.try_emplace(std::string(session_id));
    SessionMap& map = it->second;
    std::string anonymized;
    try {
        anonymized = anonymize_with_session(map, text);
    } catch (const ScanError& e) {
        // Erases only a map this call created, so a failed scan leaves no empty session behind,
        // while an existing session is kept.
        if (created) {
            state.sessions.erase(it);
        }
        return CommandResult::fail(
            std::string("anonymize_text: the text could not be scanned for sensitive values (") +
            e.what() + "); nothing was anonymised");
    }
    return CommandResult::ok(anonymize_answer(map, std::move(anonymized)));
}

CommandResult restore_text(ProxyState& state, std::string_view text, std::string_view session_id) {
    std::lock_guard lock(state.mutex);
    if (!state.privacy_mode) {
        return CommandResult::ok(text);
    }
    const auto it = state.sessions.find(session_id);
    if (it == state.sessions.end()) {
        // An unknown session is not an error: the text comes back as given.
        return CommandResult::ok(text);
    }
    return CommandResult::ok(restore_with_session(it->second, text));
}

json clear_session(ProxyState& state, std::string_view session_id) {
    std::lock_guard lock(state.mutex);
    if (const auto it = state.sessions.find(session_id); it != state.sessions.end()) {
        state.sessions.erase(it);
    }
    return nullptr;
}

json forget_values(ProxyState& state) {
    std::lock_guard lock(state.mutex);
    for (auto& [id, map] : state.sessions) {
        // Calls the SessionMap overload, not this function again.
        forget_values(map);
    }
    return nullptr;
}

}  // namespace vl::privacy
