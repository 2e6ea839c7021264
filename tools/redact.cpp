// vantoric-redact: anonymises text with the privacy engine's detectors, the way the desktop
// client does before a message leaves for an AI service.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "privacy/commands.h"
#include "privacy/detectors.h"
#include "privacy/session.h"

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
    "  --json      write {\"count\":…,\"placeholders\":{tag:value…},\"text\":…} per input;\n"
    "              with --fallback only {\"text\":…}, as its tags stand for no single value\n"
    "  --fallback  apply the short fixed list with un-numbered tags ([EMAIL], [IP], …)\n"
    "  -h, --help  show this help\n"
    "\n"
    "Nothing is written anywhere but standard output (and errors to standard error).\n";

// Standard input and files are read in blocks of this size.
constexpr std::size_t kReadBlock = 256 << 10;

struct Input {
    std::string name;
    std::string text;
};

// Invalid UTF-8 in an input is written as U+FFFD in JSON output.
std::string dump_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The size of what standard input reads, when it is a file; 0 when unknown.
std::size_t standard_input_size() {
    std::error_code ec;
    const std::filesystem::path self("/dev/stdin");
    if (!std::filesystem::is_regular_file(self, ec)) {
        return 0;
    }
    const auto size = std::filesystem::file_size(self, ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

// Reads everything read(buffer, n) gives (fewer than n bytes at the end) into the text. The
// blocks pass through a small buffer and are appended to the text, reserved from the size
// hint, so the text's memory is written once. The reserve leaves room for tags longer than
// the values they replace: the detectors rewrite the text where it was read, and memory
// that is reserved but never written costs nothing.
template <typename Read>
void read_all(std::size_t size_hint, std::string& text, Read read) {
    text.reserve(size_hint + size_hint / 16);
    std::vector<char> block(kReadBlock);
    for (;;) {
        const std::size_t n = read(block.data(), block.size());
        text.append(block.data(), n);
        if (n < block.size()) {
            return;
        }
    }
}

bool read_standard_input(std::string& text) {
    read_all(standard_input_size(), text,
             [](char* buffer, std::size_t n) { return std::fread(buffer, 1, n, stdin); });
    return std::ferror(stdin) == 0;
}

bool read_file(const std::filesystem::path& path, std::string& text) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        errno = EISDIR;
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    // The size is a hint: the file may grow or shrink while it is read.
    const auto size = std::filesystem::file_size(path, ec);
    read_all(ec ? 0 : static_cast<std::size_t>(size), text, [&file](char* buffer, std::size_t n) {
        file.read(buffer, static_cast<std::streamsize>(n));
        return static_cast<std::size_t>(file.gcount());
    });
    return !file.bad();
}

bool read_input(const std::string& name, Input& input) {
    input.name = name;
    return name == "-" ? read_standard_input(input.text) : read_file(name, input.text);
}

bool write_all(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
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

    // Each input's text becomes its output, so the memory stays close to the inputs' size.
    // The session lives until the process ends: freeing its entries on the way out would
    // only take time.
    static vl::privacy::SessionMap& session = *new vl::privacy::SessionMap();
    for (Input& input : inputs) {
        try {
            if (fallback) {
                input.text = vl::privacy::anonymize_regex(input.text);
                if (json) {
                    input.text = dump_json({{"text", std::move(input.text)}});
                }
                continue;
            }
            input.text = vl::privacy::anonymize_owned_with_session(session, std::move(input.text));
            if (json) {
                input.text =
                    dump_json(vl::privacy::anonymize_answer(session, std::move(input.text)));
            }
        } catch (const vl::privacy::ScanError& e) {
            std::cerr << "vantoric-redact: " << input.name
                      << ": the text could not be scanned for sensitive values (" << e.what()
                      << "); nothing was written\n";
            return 1;
        }
    }
    for (const Input& input : inputs) {
        if (!write_all(input.text)) {
            return 1;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
