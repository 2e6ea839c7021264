// vantoric-redact: anonymises text with the privacy engine's detectors, the way the desktop
// client does before a message leaves for an AI service.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "privacy/commands.h"
#include "privacy/detectors.h"

namespace {

constexpr const char* kUsage =
    "Usage: vantoric-redact [--json] [--fallback] [FILE...]\n"
    "\n"
    "Replaces sensitive values (PEM blocks, seed phrases, API keys and bearer tokens,\n"
    "hexadecimal keys, wallet addresses, passwords, e-mail addresses, phone numbers and\n"
    "IPv4 addresses) in UTF-8 text by numbered tags such as [EMAIL_1], and writes the\n"
    "result to standard output. Reads standard input when no FILE is given (or for \"-\").\n"
    "All inputs share one session, so a value gets the same tag in every file.\n"
    "\n"
    "  --json      write {\"count\":…,\"placeholders\":{tag:value…},\"text\":…} per input\n"
    "  --fallback  apply the short fixed list with un-numbered tags ([EMAIL], [IP], …)\n"
    "  -h, --help  show this help\n"
    "\n"
    "Nothing is written anywhere but standard output (and errors to standard error).\n";

struct Input {
    std::string name;
    std::string text;
};

// Invalid UTF-8 in an input is written as U+FFFD in JSON output.
std::string dump_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool read_input(const std::string& name, Input& input) {
    input.name = name;
    if (name == "-") {
        std::ostringstream buffer;
        buffer << std::cin.rdbuf();
        input.text = buffer.str();
        return !std::cin.bad();
    }
    std::error_code ec;
    if (std::filesystem::is_directory(name, ec)) {
        errno = EISDIR;
        return false;
    }
    std::ifstream file(name, std::ios::binary);
    if (!file) {
        return false;
    }
    input.text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

}  // namespace

int main(int argc, char** argv) {
    bool json = false;
    bool fallback = false;
    std::vector<std::string> names;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!options_done && (arg == "-h" || arg == "--help")) {
            std::cout << kUsage;
            return 0;
        }
        if (!options_done && arg == "--json") {
            json = true;
        } else if (!options_done && arg == "--fallback") {
            fallback = true;
        } else if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::cerr << "vantoric-redact: unknown option " << arg << "\n\n" << kUsage;
            return 2;
        } else {
            names.push_back(arg);
        }
    }
    if (names.empty()) {
        names.emplace_back("-");
    }

    // Read everything first, so that an unreadable input leaves no partial output.
    std::vector<Input> inputs(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        errno = 0;
        if (!read_input(names[i], inputs[i])) {
            std::cerr << "vantoric-redact: cannot read "
                      << (names[i] == "-" ? "standard input" : names[i]) << ": "
                      << (errno != 0 ? std::strerror(errno) : "read error") << "\n";
            return 1;
        }
    }

    vl::privacy::ProxyState state;
    vl::privacy::set_privacy_mode(state, true);
    std::string output;
    for (const Input& input : inputs) {
        if (fallback) {
            try {
                const std::string text = vl::privacy::anonymize_regex(input.text);
                output += json ? dump_json({{"text", text}}) : text;
            } catch (const vl::privacy::ScanError& e) {
                std::cerr << "vantoric-redact: " << input.name << ": " << e.what() << "\n";
                return 1;
            }
            continue;
        }
        const auto result = vl::privacy::anonymize_text(state, input.text, "vantoric-redact");
        if (result.error) {
            std::cerr << "vantoric-redact: " << input.name << ": " << *result.error << "\n";
            return 1;
        }
        if (json) {
            output += dump_json(result.value);
        } else {
            output += result.value["text"].get<std::string>();
        }
    }
    std::cout << output << std::flush;
    return std::cout ? 0 : 1;
}
