/*
 * Parses the command line against a table of entries. Each entry has a long name, an optional
 * short name, a value name and help text, plus an apply function that records the option in
 * Options. parse_options walks the arguments, matches each one to an entry, takes its value from
 * "=VALUE" or from the next argument, and calls apply. It stops at the first error with a
 * translated message. usage_text builds the help from the same table. answer_command_line turns a
 * parsed result into output and an exit status, or into nothing when the program is to run.
 */
#include "app/options.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <utility>

#include "app/identity.h"
#include "app/user_settings.h"
#include "base/printable.h"
#include "base/translation.h"
#include "vantoric/build_config.h"

namespace vl::app {
namespace {

// The usage text lists these entries in this order. Only --ai-origin takes a value; its apply
// returns the text that check_ai_origin filled in when it refuses the value.
const std::array kProgramOptions = {
    OptionEntry{"--help", "-h", "", tr_noop("show this help and exit"),
                [](Options& options, std::string_view) -> std::optional<std::string> {
                    options.help = true;
                    return std::nullopt;
                }},
    OptionEntry{"--version", "", "", tr_noop("show the version and exit"),
                [](Options& options, std::string_view) -> std::optional<std::string> {
                    options.version = true;
                    return std::nullopt;
                }},
    OptionEntry{"--ai-origin", "", "URL",
                tr_noop("show the AI web application at URL (https://host[:port])"),
                [](Options& options, std::string_view value) -> std::optional<std::string> {
                    std::string error;
                    options.ai_origin = check_ai_origin(value, error);
                    if (!options.ai_origin) {
                        return error;
                    }
                    return std::nullopt;
                }},
    OptionEntry{"--inject-overlay", "", "",
                tr_noop("run the privacy overlay in the AI web application's pages"),
                [](Options& options, std::string_view) -> std::optional<std::string> {
                    options.inject_overlay = true;
                    return std::nullopt;
                }},
};

// What the user typed, in quotes and escaped so that nothing of it acts on the terminal.
std::string quoted(std::string_view text) {
    return "'" + printable(text) + "'";
}

// Matches the long name or the short name; an entry with no short name matches only by its long
// name. Gives null when nothing matches.
const OptionEntry* find_option(std::span<const OptionEntry> table, std::string_view name) {
    const auto found = std::find_if(table.begin(), table.end(), [name](const OptionEntry& entry) {
        return entry.name == name || (!entry.short_name.empty() && entry.short_name == name);
    });
    return found == table.end() ? nullptr : &*found;
}

// The left column of an option's usage line: "-h, --help" or "    --name VALUE".
std::string usage_label(const OptionEntry& entry) {
    // The four spaces are as wide as "-h, ", so the long names line up: "-h, --help" above "
    // --version".
    std::string label = entry.short_name.empty() ? "    " : std::string(entry.short_name) + ", ";
    label += entry.name;
    if (!entry.value_name.empty()) {
        label += " ";
        label += entry.value_name;
    }
    return label;
}

}  // namespace

std::span<const OptionEntry> program_options() {
    return kProgramOptions;
}

ParsedOptions parse_options(std::span<const std::string_view> args,
                            std::span<const OptionEntry> table) {
    ParsedOptions parsed;
    bool options_done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Only the first "--" ends the options; every argument after it, another "--" included, is
        // refused by the next check.
        if (!options_done && arg == "--") {
            options_done = true;
            continue;
        }
        // A lone "-" or any word without a leading '-' is refused. Parsing stops at the first
        // error, so options recorded before it stay in parsed.options.
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            parsed.error = fill(tr("unexpected argument {argument}"), {{"argument", quoted(arg)}});
            return parsed;
        }
        // "--name=VALUE" carries its value; "-x=..." is no form of a short option.
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        const OptionEntry* entry = find_option(table, name);
        if (entry == nullptr) {
            parsed.error = fill(tr("unknown option {option}"), {{"option", quoted(name)}});
            return parsed;
        }
        std::string_view value;
        if (entry->value_name.empty()) {
            // An option without a value refuses any "=", even "--help=" with nothing after it.
            if (equals != std::string_view::npos) {
                parsed.error =
                    fill(tr("option {option} takes no value"), {{"option", quoted(name)}});
                return parsed;
            }
        } else if (equals != std::string_view::npos) {
            // "--ai-origin=" passes an empty value, and apply decides about it.
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value even when it starts with '-'; ++i keeps the
            // loop from reading it again as an option.
            value = args[++i];
        } else {
            parsed.error = fill(tr("option {option} needs a value ({value})"),
                                {{"option", quoted(name)}, {"value", entry->value_name}});
            return parsed;
        }
        // A refused value is reported under the option's name, wrapped around apply's own reason.
        if (auto refused = entry->apply(parsed.options, value)) {
            parsed.error = fill(tr("option {option}: {reason}"),
                                {{"option", quoted(name)}, {"reason", *refused}});
            return parsed;
        }
    }
    return parsed;
}

std::string usage_text(std::span<const OptionEntry> table) {
    std::string text = fill(tr("Usage: {program} [OPTION]..."), {{"program", kPackageName}});
    text += "\n";
    text +=
        tr("Shows the AI web application in a window of its own, with a local privacy layer:\n"
           "sensitive values in what the page sends to the AI are replaced by tags such as\n"
           "[EMAIL_1], and put back into the answers. The program stays in the tray until\n"
           "Quit is chosen from its menu.");
    text += "\n\n";
    text += fill(tr("AI web application by default: {origin}"), {{"origin", vl::build::kAiOrigin}});
    text += "\n";
    // $XDG_CONFIG_HOME is shown as written, not expanded.
    const std::string file =
        "$XDG_CONFIG_HOME/" + std::string(kPackageName) + "/" + std::string(kSettingsFileName);
    text += fill(tr("Settings file: {file} ({members});\nthe options override it."),
                 {{"file", file}, {"members", "\"ai_origin\", \"inject_overlay\""}});
    text += "\n\n";
    text += tr("Options:");
    text += "\n";
    // The width is the longest label; resize pads the shorter ones with spaces, so all the help
    // texts start in one column.
    std::size_t width = 0;
    for (const OptionEntry& entry : table) {
        width = std::max(width, usage_label(entry).size());
    }
    for (const OptionEntry& entry : table) {
        std::string label = usage_label(entry);
        label.resize(width, ' ');
        // The table holds untranslated text marked by tr_noop; the translation happens here, when
        // the text is shown.
        text += "  " + label + "  " + std::string(tr(entry.help)) + "\n";
    }
    return text;
}

std::string version_text() {
    return std::string(kProductName) + " " + std::string(kVersion) + "\n";
}

std::optional<int> answer_command_line(const ParsedOptions& parsed, std::ostream& out,
                                       std::ostream& err) {
    // An error wins over --help and --version, and --help wins over --version when both are given.
    if (parsed.error) {
        err << kPackageName << ": " << *parsed.error << "\n"
            << fill(tr("Try '{program} --help' for more information."), {{"program", kPackageName}})
            << "\n"
            << std::flush;
        return 2;
    }
    if (parsed.options.help) {
        out << usage_text() << std::flush;
        // Status 1 when writing to out failed and left the stream in a failed state.
        return out ? 0 : 1;
    }
    if (parsed.options.version) {
        out << version_text() << std::flush;
        return out ? 0 : 1;
    }
    // Nothing: the caller goes on to run the program.
    return std::nullopt;
}

}  // namespace vl::app
