/*
 * Keeps a fixed table of seven command names with how each runs, and turns one call's JSON
 * arguments into a call on the privacy functions. dispatch_command checks the name against the
 * table, then reads each argument through an ArgumentReader. The reader keeps the first error it
 * meets and turns later reads into no-ops, so the message names the first bad key.
 */
#include "app/commands.h"

#include <array>
#include <optional>

namespace vl {

using nlohmann::json;
using privacy::CommandResult;

namespace {

// Searched linearly by find_command; the bridge runs Async entries on a worker and Sync ones
// inline.
constexpr std::array<CommandInfo, 7> kCommands{{
    {"show_window", CommandKind::Async},
    {"set_privacy_mode", CommandKind::Sync},
    {"get_privacy_mode", CommandKind::Sync},
    {"anonymize_text", CommandKind::Sync},
    {"restore_text", CommandKind::Sync},
    {"clear_session", CommandKind::Sync},
    {"forget_values", CommandKind::Sync},
}};

// Reads the arguments of one call in table order; the first that fails decides the error.
class ArgumentReader {
  public:
    ArgumentReader(std::string_view command, const json& args) : command_(command), args_(args) {}

    // A missing key gives nothing, with the error recorded by find; a wrong type is recorded by
    // mistyped, whose nullopt_t converts to an empty optional.
    std::optional<std::string> string(const char* key) {
        const json* value = find(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        if (!value->is_string()) {
            return mistyped(key, "a string");
        }
        return value->get<std::string>();
    }

    std::optional<bool> boolean(const char* key) {
        const json* value = find(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        if (!value->is_boolean()) {
            mistyped(key, "a boolean");
            return std::nullopt;
        }
        return value->get<bool>();
    }

    bool failed() const { return error_.has_value(); }
    CommandResult error() const { return CommandResult::fail(*error_); }

  private:
    // Once an error is recorded, later lookups return null and leave it as it was, so
    // anonymize_text with neither key reports `text`. Arguments that are not an object lack every
    // key.
    const json* find(const char* key) {
        if (error_) {
            return nullptr;
        }
        if (args_.is_object()) {
            if (const auto it = args_.find(key); it != args_.end()) {
                return &*it;
            }
        }
        error_ = "invalid arguments for command " + std::string(command_) +
                 ": missing required key `" + key + "`";
        return nullptr;
    }

    std::nullopt_t mistyped(const char* key, const char* expected) {
        error_ = "invalid arguments for command " + std::string(command_) + ": key `" + key +
                 "` must be " + expected;
        return std::nullopt;
    }

    std::string_view command_;
    const json& args_;
    std::optional<std::string> error_;
};

}  // namespace

std::span<const CommandInfo> command_table() {
    return kCommands;
}

const CommandInfo* find_command(std::string_view name) {
    for (const CommandInfo& info : kCommands) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

CommandResult dispatch_command(std::string_view name, const json& args, CommandContext& context) {
    if (find_command(name) == nullptr) {
        return CommandResult::fail("unknown command " + std::string(name));
    }
    ArgumentReader read(name, args);
    if (name == "show_window") {
        if (context.show_window) {
            context.show_window();
        }
        return CommandResult::ok(nullptr);
    }
    if (name == "set_privacy_mode") {
        const auto enabled = read.boolean("enabled");
        // *enabled is dereferenced only when failed() is false, which holds exactly when boolean
        // returned a value.
        return read.failed()
                   ? read.error()
                   : CommandResult::ok(privacy::set_privacy_mode(context.state, *enabled));
    }
    if (name == "get_privacy_mode") {
        return CommandResult::ok(privacy::get_privacy_mode(context.state));
    }
    if (name == "forget_values") {
        return CommandResult::ok(privacy::forget_values(context.state));
    }
    if (name == "clear_session") {
        const auto session_id = read.string("sessionId");
        return read.failed()
                   ? read.error()
                   : CommandResult::ok(privacy::clear_session(context.state, *session_id));
    }
    // anonymize_text and restore_text: text, then sessionId.
    const auto text = read.string("text");
    const auto session_id = read.string("sessionId");
    if (read.failed()) {
        return read.error();
    }
    // Only anonymize_text or restore_text gets here, since the table's other five commands
    // returned above.
    return name == "anonymize_text" ? privacy::anonymize_text(context.state, *text, *session_id)
                                    : privacy::restore_text(context.state, *text, *session_id);
}

}  // namespace vl
