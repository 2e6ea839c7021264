/*
 * Checks command-line handling. parse_options walks the arguments against a table of OptionEntry
 * records and returns Options plus at most one error. Each entry holds a long and a short name, a
 * value placeholder, help text and a setter that may refuse the value. The tests use the program's
 * own table and a two-entry table with an option that takes a value. usage_text renders a table as
 * aligned help columns. answer_command_line turns a parse result into output and an exit status,
 * or into nothing when the program should keep running.
 */
#include "app/options.h"

#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/identity.h"

namespace vl::app {
namespace {

// Defaults to the program's table, so most cases give only the arguments.
ParsedOptions parse(std::vector<std::string_view> args,
                    std::span<const OptionEntry> table = program_options()) {
    return parse_options(args, table);
}

TEST(ParseOptions, ProgramOptions) {
    struct Case {
        std::vector<std::string_view> args;
        bool help;
        bool version;
        std::optional<std::string> error;
    };
    // Repeated options are accepted. "--" ends the options, and whatever follows is a plain
    // argument, which this table refuses. A single dash with a long name, or a long name in
    // capitals, is unknown. "--bogus=1" is reported without its "=1", while "-h=1" is reported
    // whole: only long options are split at '='.
    const Case cases[] = {
        {{}, false, false, std::nullopt},
        {{"--help"}, true, false, std::nullopt},
        {{"-h"}, true, false, std::nullopt},
        {{"--version"}, false, true, std::nullopt},
        {{"--version", "--help", "--version"}, true, true, std::nullopt},
        {{"--"}, false, false, std::nullopt},
        {{"--bogus"}, false, false, "unknown option '--bogus'"},
        {{"--bogus=1"}, false, false, "unknown option '--bogus'"},
        {{"-x"}, false, false, "unknown option '-x'"},
        {{"-help"}, false, false, "unknown option '-help'"},
        {{"--HELP"}, false, false, "unknown option '--HELP'"},
        {{"-h=1"}, false, false, "unknown option '-h=1'"},
        // A bad argument anywhere refuses the whole line, --help included.
        {{"--help", "--bogus"}, true, false, "unknown option '--bogus'"},
        {{"--version=1"}, false, false, "option '--version' takes no value"},
        {{"--version="}, false, false, "option '--version' takes no value"},
        {{"page.html"}, false, false, "unexpected argument 'page.html'"},
        {{"-"}, false, false, "unexpected argument '-'"},
        {{""}, false, false, "unexpected argument ''"},
        {{"--", "--help"}, false, false, "unexpected argument '--help'"},
        // What the user typed is shown escaped: nothing of it acts on the terminal.
        {{"--bogus\x1b[2J"}, false, false, "unknown option '--bogus\\x1b[2J'"},
        {{"page\r\u009b1m"}, false, false, "unexpected argument 'page\\r\\u009b1m'"},
    };
    for (const Case& c : cases) {
        // Labels each failure with the whole argument line.
        const std::string line = ::testing::PrintToString(c.args);
        const ParsedOptions parsed = parse(c.args);
        EXPECT_EQ(parsed.error, c.error) << line;
        // The flags are compared only for accepted lines, so the help value listed for the refused
        // "--help --bogus" line is never checked.
        if (!c.error) {
            EXPECT_EQ(parsed.options.help, c.help) << line;
            EXPECT_EQ(parsed.options.version, c.version) << line;
        }
    }
}

// An option with a value, as the table can declare one: "--mode on" sets version (the only
// other field there is), any other value is refused.
const OptionEntry kValueTable[] = {
    {"--help", "-h", "", "show help",
     [](Options& options, std::string_view) -> std::optional<std::string> {
         // This entry has an empty placeholder and takes no value, so the value it is given is
         // ignored.
         options.help = true;
         return std::nullopt;
     }},
    {"--mode", "-m", "WORD", "pick the mode",
     [](Options& options, std::string_view value) -> std::optional<std::string> {
         // The parser puts "option '<name>': " in front of this message, as the "--mode=" case
         // shows.
         if (value != "on") {
             return "'" + std::string(value) + "' is not a mode";
         }
         options.version = true;
         return std::nullopt;
     }},
};

TEST(ParseOptions, OptionsWithValues) {
    struct Case {
        std::vector<std::string_view> args;
        std::optional<std::string> error;
    };
    // "--mode=on=off" splits at the first '=' only, giving the value "on=off". A short name takes
    // its value from the next argument. A missing value is reported with the entry's placeholder.
    const Case cases[] = {
        {{"--mode", "on"}, std::nullopt},
        {{"--mode=on"}, std::nullopt},
        {{"-m", "on"}, std::nullopt},
        {{"--help", "--mode", "on"}, std::nullopt},
        {{"--mode"}, "option '--mode' needs a value (WORD)"},
        {{"--help", "-m"}, "option '-m' needs a value (WORD)"},
        {{"--mode="}, "option '--mode': '' is not a mode"},
        {{"--mode=on=off"}, "option '--mode': 'on=off' is not a mode"},
        // The next argument is the value, even when it looks like an option.
        {{"--mode", "--help"}, "option '--mode': '--help' is not a mode"},
        {{"--mode", "on", "off"}, "unexpected argument 'off'"},
    };
    for (const Case& c : cases) {
        const std::string line = ::testing::PrintToString(c.args);
        const ParsedOptions parsed = parse(c.args, kValueTable);
        EXPECT_EQ(parsed.error, c.error) << line;
        if (!c.error) {
            // Every accepted line in this table sets --mode to on, so version must be set each
            // time.
            EXPECT_TRUE(parsed.options.version) << line;
        }
    }
}

TEST(ParseOptions, AiOriginAndOverlay) {
    struct Case {
        std::vector<std::string_view> args;
        std::optional<std::string> origin;
        bool inject;
        bool error;
    };
    // An origin is normalised: the host is lowercased, a trailing "/" is dropped and an explicit
    // port is kept. A path beyond "/", an http scheme or a missing value is refused, and so is a
    // value given to --inject-overlay.
    const Case cases[] = {
        {{"--ai-origin", "https://Chat.Example.com"}, "https://chat.example.com", false, false},
        {{"--ai-origin=https://chat.example.com:8443/"},
         "https://chat.example.com:8443",
         false,
         false},
        {{"--inject-overlay"}, std::nullopt, true, false},
        {{"--inject-overlay", "--ai-origin", "https://a.example"},
         "https://a.example",
         true,
         false},
        // The last of two origins counts.
        {{"--ai-origin=https://a.example", "--ai-origin=https://b.example"},
         "https://b.example",
         false,
         false},
        {{"--ai-origin", "http://chat.example.com"}, std::nullopt, false, true},
        {{"--ai-origin", "https://chat.example.com/c/1"}, std::nullopt, false, true},
        {{"--ai-origin"}, std::nullopt, false, true},
        {{"--inject-overlay=yes"}, std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        const std::string line = ::testing::PrintToString(c.args);
        const ParsedOptions parsed = parse(c.args);
        EXPECT_EQ(parsed.error.has_value(), c.error) << line << ": " << parsed.error.value_or("");
        if (!c.error) {
            const auto& origin = parsed.options.ai_origin;
            // Compares the origin's text form, so an absent origin and a wrong one both show up
            // against the expected optional.
            EXPECT_EQ(origin ? std::optional(origin->str()) : std::nullopt, c.origin) << line;
            EXPECT_EQ(parsed.options.inject_overlay, c.inject) << line;
        }
    }
    // The refusal says why, after the option's name.
    EXPECT_EQ(parse({"--ai-origin", "http://x.example"}).error,
              "option '--ai-origin': 'http://x.example' is not an AI web application origin "
              "(https://host or https://host:port): it must use https, not http");
    // Control bytes in the value are escaped in the message; the bell character, for example,
    // appears as \x07.
    EXPECT_EQ(parse({"--ai-origin", "http://\x1b]0;title\a"}).error,
              "option '--ai-origin': 'http://\\x1b]0;title\\x07' is not an AI web application "
              "origin (https://host or https://host:port): it must use https, not http");
}

TEST(UsageText, ListsEveryOptionInAlignedColumns) {
    // The help column starts two spaces after the longest option text. "-m, --mode WORD" is 15
    // characters, so the 10-character "-h, --help" gets 7 spaces before its help.
    const std::string usage = usage_text(kValueTable);
    EXPECT_TRUE(usage.starts_with("Usage: vantoric-lab [OPTION]...\n")) << usage;
    EXPECT_TRUE(
        usage.ends_with("Options:\n"
                        "  -h, --help       show help\n"
                        "  -m, --mode WORD  pick the mode\n"))
        << usage;

    // Options without a short name are indented by six spaces, the width of "  -h, ", so all long
    // names start in one column.
    const std::string program = usage_text();
    for (std::string_view line : {
             "\n  -h, --help            show this help and exit\n",
             "\n      --version         show the version and exit\n",
             "\n      --ai-origin URL   show the AI web application at URL (https://host[:port])\n",
             "\n      --inject-overlay  run the privacy overlay in the AI web application's "
             "pages\n",
         }) {
        EXPECT_NE(program.find(line), std::string::npos) << line << program;
    }
}

TEST(AnswerCommandLine, AnswersWithoutRunningOrRunsOn) {
    // The version line is built from kVersion, the same constant the program prints.
    const std::string version = "Vantoric Lab " + std::string(kVersion) + "\n";
    const std::string refusal =
        "vantoric-lab: unknown option '--bogus'\n"
        "Try 'vantoric-lab --help' for more information.\n";
    struct Case {
        std::vector<std::string_view> args;
        std::optional<int> status;
        std::string out;
        std::string err;
    };
    // No options gives nullopt, meaning the program runs on. Help wins over version in either
    // order. Any error gives status 2 and writes the message and a hint to err and nothing to out,
    // even when --version is present.
    const Case cases[] = {
        {{}, std::nullopt, "", ""},
        {{"--version"}, 0, version, ""},
        {{"--help"}, 0, usage_text(), ""},
        {{"--version", "-h"}, 0, usage_text(), ""},
        {{"--version", "--bogus"}, 2, "", refusal},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(answer_command_line(parse(c.args), out, err), c.status)
            << ::testing::PrintToString(c.args);
        EXPECT_EQ(out.str(), c.out);
        EXPECT_EQ(err.str(), c.err);
    }
}

TEST(AnswerCommandLine, FailsWhenTheAnswerCannotBeWritten) {
    for (std::string_view option : {"--help", "--version"}) {
        std::ostringstream out;
        std::ostringstream err;
        // With badbit set, writes to out fail, and answer_command_line must return 1 rather than
        // 0.
        out.setstate(std::ios::badbit);
        EXPECT_EQ(answer_command_line(parse({option}), out, err), 1) << option;
    }
}

}  // namespace
}  // namespace vl::app
