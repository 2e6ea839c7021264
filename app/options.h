#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/origin.h"

// The program's command line: parsed without side effects, answered before anything starts.
namespace vl::app {

// What the command line asks of the program.
struct Options {
    bool help = false;     // --help, -h: print the usage and exit
    bool version = false;  // --version: print the version and exit
    // --ai-origin URL: the AI web application to show, checked ("https://host[:port]")
    std::optional<Origin> ai_origin;
    bool inject_overlay = false;  // --inject-overlay: the shell runs the privacy overlay
};

// One option of the command line. An option with a value name takes a value, given as
// "--name VALUE" or "--name=VALUE"; one without takes none.
struct OptionEntry {
    std::string_view name;        // "--version"
    std::string_view short_name;  // "-h", or empty
    std::string_view value_name;  // "URL" for an option that takes a value, else empty
    std::string_view help;        // its line in the usage text, as written (shown through tr())
    // Records the option in the options (value is empty for an option without a value);
    // returns why the value is refused.
    std::optional<std::string> (*apply)(Options& options, std::string_view value);
};

// The options of the program, in the order of the usage text.
std::span<const OptionEntry> program_options();

struct ParsedOptions {
    Options options;
    // Why the command line is refused, e.g. "unknown option '-x'" (in the user's language).
    std::optional<std::string> error;
};

// Parses the arguments after the program's name against the option table. The program takes
// no operands; "--" ends the options, so anything after it is refused too.
ParsedOptions parse_options(std::span<const std::string_view> args,
                            std::span<const OptionEntry> table = program_options());

// The text of --help, made from the option table.
std::string usage_text(std::span<const OptionEntry> table = program_options());

// The text of --version.
std::string version_text();

// Answers a command line that asks for no run of the program: the usage (status 0), the
// version (status 0), or the refusal of a bad command line on `err` (status 2). Returns
// nothing when the program is to run.
std::optional<int> answer_command_line(const ParsedOptions& parsed, std::ostream& out,
                                       std::ostream& err);

}  // namespace vl::app
