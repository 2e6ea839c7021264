#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "privacy/commands.h"

namespace vl {

// What the shell hands to the commands.
struct CommandContext {
    privacy::ProxyState& state;
    // Shows the main window (carried to the main loop by the shell).
    std::function<void()> show_window;
};

enum class CommandKind { Sync, Async };

// The command table's names, with how each runs.
struct CommandInfo {
    std::string_view name;
    CommandKind kind;
};
std::span<const CommandInfo> command_table();

// Finds a command by exact name; nullptr when the name is not in the table.
const CommandInfo* find_command(std::string_view name);

// The dispatch frame: reads the arguments in table order with exact JSON types and runs the
// command. An unknown name, a missing or mistyped argument, or a command's own failure
// rejects with a text that names the command (and the key).
privacy::CommandResult dispatch_command(std::string_view name, const nlohmann::json& args,
                                        CommandContext& context);

}  // namespace vl
