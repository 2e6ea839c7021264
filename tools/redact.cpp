// vantoric-redact: anonymises text with the privacy engine's detectors, the way the desktop
// client does before a message leaves for an AI service.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/private_file.h"
#include "base/translation.h"
#include "privacy/commands.h"
#include "privacy/detectors.h"
#include "privacy/map_file.h"
#include "privacy/own_rules.h"
#include "privacy/session.h"

namespace {

constexpr const char* kUsage =
    "Usage: vantoric-redact [OPTION...] [FILE...]\n"
    "\n"
    "Replaces sensitive values (PEM blocks, seed phrases, API keys and bearer tokens,\n"
    "hexadecimal keys, wallet addresses, passwords, e-mail addresses, phone numbers and\n"
    "IPv4 addresses) in UTF-8 text by numbered tags such as [EMAIL_1], and writes the\n"
    "result to standard output. Reads standard input when no FILE is given (or for \"-\").\n"
    "All inputs share one session, so a value gets the same tag in every file.\n"
    "\n"
    "  --json           write {\"count\":…,\"placeholders\":{tag:value…},\"text\":…} per input;\n"
    "                   with --fallback only {\"text\":…}, as its tags stand for no single value\n"
    "  --fallback       apply the short fixed list with un-numbered tags ([EMAIL], [IP], …)\n"
    "  --terms FILE     also tag your own terms: one word or phrase per line, matched in any\n"
    "                   letter case on word boundaries, as [TERM_1]; or a JSON list like the\n"
    "                   settings file's \"private_terms\" (\"Acme\" or {\"term\": \"Acme Corp\",\n"
    "                   \"category\": \"CLIENT\"})\n"
    "  --patterns FILE  also tag what your own patterns match: a JSON list like the settings\n"
    "                   file's \"private_patterns\" ({\"category\": \"CUSTOMER_ID\",\n"
    "                   \"pattern\": \"CUST-\\\\d{6}\"})\n"
    "  --settings FILE  take \"private_terms\" and \"private_patterns\" from a settings file\n"
    "                   (the desktop program's is ~/.config/vantoric-lab/settings.json)\n"
    "  --save-map FILE  write the session's tags and values to FILE, readable by you alone;\n"
    "                   refused when FILE exists\n"
    "  --force          let --save-map replace an existing FILE\n"
    "  --load-map FILE  go on with the session saved in FILE (new values get the next\n"
    "                   numbers); FILE is read once the input has been read\n"
    "  --restore        put the values of the --load-map FILE back in place of its tags\n"
    "  -h, --help       show this help\n"
    "\n"
    "A round trip through an AI tool:\n"
    "  vantoric-redact --save-map m.json < prompt.txt | ai-tool |\n"
    "    vantoric-redact --load-map m.json --restore\n"
    "\n"
    "Nothing is written anywhere but standard output, the --save-map FILE and errors to\n"
    "standard error. Exit status: 0 done, 1 an input or FILE could not be read or written,\n"
    "2 bad options, a bad terms, patterns, settings or map FILE, or a --save-map FILE that\n"
    "exists.\n";

// Files of terms, patterns and settings larger than this are refused unread.
constexpr std::uintmax_t kMaxRulesFileBytes = 32u << 20;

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

struct Options {
    bool json = false;
    bool fallback = false;
    bool restore = false;
    bool force = false;
    std::optional<std::string> save_map;
    std::optional<std::string> load_map;
    // (option, file) of --terms, --patterns and --settings, in the order given
    std::vector<std::pair<std::string, std::string>> rule_files;
    std::vector<std::string> names;
};

// A refusal: the message for standard error and the exit status.
struct Failure {
    std::string message;
    int status;
};

std::optional<Failure> check_combination(const Options& options) {
    const auto refuse = [](std::string why) { return Failure{std::move(why), 2}; };
    if (options.restore && !options.load_map) {
        return refuse("--restore needs --load-map FILE");
    }
    if (options.restore && (options.json || options.fallback || options.save_map)) {
        return refuse(
            "--restore writes the restored text only: not with --json, --fallback "
            "or --save-map");
    }
    if (options.fallback && (options.save_map || options.load_map)) {
        return refuse("--fallback's tags have no numbers: there is no map to save or load");
    }
    if (options.force && !options.save_map) {
        return refuse("--force goes with --save-map");
    }
    return std::nullopt;
}

// Reads a whole file into text; the error text when it cannot.
std::optional<std::string> read_whole(const std::string& name, std::string& text,
                                      std::uintmax_t limit) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    if (!ec && size > limit) {
        return vl::fill(vl::tr("larger than {count} bytes"), {{"count", std::to_string(limit)}});
    }
    errno = 0;
    if (!read_file(name, text)) {
        return errno != 0 ? std::strerror(errno) : "read error";
    }
    return std::nullopt;
}

// The own terms and patterns of the rule files, checked and compiled.
std::variant<std::shared_ptr<const vl::privacy::OwnRules>, Failure> load_rules(
    const Options& options) {
    namespace privacy = vl::privacy;
    privacy::OwnRulesSource source;
    for (const auto& [option, name] : options.rule_files) {
        std::string text;
        if (const auto error = read_whole(name, text, kMaxRulesFileBytes)) {
            return Failure{vl::fill(vl::tr("cannot read {option} file {file}: {reason}"),
                                    {{"option", option}, {"file", name}, {"reason", *error}}),
                           1};
        }
        std::string error;
        const std::size_t start = text.find_first_not_of(" \t\r\n");
        const bool json_list = start != std::string::npos && text[start] == '[';
        if (option == "--terms" && !json_list) {
            error = privacy::read_own_term_lines(text, source.terms);
        } else {
            const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
            if (json.is_discarded()) {
                error = vl::tr("not valid JSON");
            } else if (option == "--terms") {
                error = privacy::read_own_terms(json, source.terms);
            } else if (option == "--patterns") {
                error = privacy::read_own_patterns(json, source.patterns);
            } else if (!json.is_object()) {
                error = vl::tr("not a JSON object");
            } else {
                for (const char* member : {"private_terms", "private_patterns"}) {
                    const auto it = json.find(member);
                    if (it != json.end() && error.empty()) {
                        error = std::string(member) == "private_terms"
                                    ? privacy::read_own_terms(*it, source.terms)
                                    : privacy::read_own_patterns(*it, source.patterns);
                        if (!error.empty()) {
                            error = "\"" + std::string(member) + "\": " + error;
                        }
                    }
                }
            }
        }
        if (!error.empty()) {
            return Failure{vl::fill(vl::tr("{option} file {file}: {reason}"),
                                    {{"option", option}, {"file", name}, {"reason", error}}),
                           2};
        }
    }
    if (source.terms.empty() && source.patterns.empty()) {
        return std::shared_ptr<const privacy::OwnRules>();
    }
    privacy::CompiledOwnRules compiled = privacy::compile_own_rules(source);
    if (!compiled.error.empty()) {
        return Failure{vl::fill(vl::tr("own terms and patterns refused: {reason}"),
                                {{"reason", compiled.error}}),
                       2};
    }
    return std::move(compiled.rules);
}

int fail(const Failure& failure) {
    std::cerr << "vantoric-redact: " << failure.message << "\n";
    return failure.status;
}

int run(const Options& options) {
    namespace privacy = vl::privacy;
    if (const auto failure = check_combination(options)) {
        return fail(*failure);
    }
    auto loaded_rules = load_rules(options);
    if (const auto* failure = std::get_if<Failure>(&loaded_rules)) {
        return fail(*failure);
    }
    const auto rules = std::get<std::shared_ptr<const privacy::OwnRules>>(std::move(loaded_rules));
    std::error_code ec;
    if (options.save_map && !options.force &&
        std::filesystem::symlink_status(*options.save_map, ec).type() !=
            std::filesystem::file_type::not_found) {
        return fail({"map file " + *options.save_map + " exists; --force replaces it", 2});
    }

    // Read everything first, so that an unreadable input leaves no partial output.
    std::vector<Input> inputs(options.names.size());
    for (std::size_t i = 0; i < options.names.size(); ++i) {
        const std::string& name = options.names[i];
        errno = 0;
        if (!read_input(name, inputs[i])) {
            return fail({"cannot read " + (name == "-" ? std::string("standard input") : name) +
                             ": " + (errno != 0 ? std::strerror(errno) : "read error"),
                         1});
        }
    }

    // The session lives until the process ends: freeing its entries on the way out would
    // only take time. A map to go on with is read only now, after the input: in a pipeline
    // that saved it upstream, it is complete once the input has ended.
    static privacy::SessionMap& session = *new privacy::SessionMap();
    if (options.load_map) {
        std::string text;
        if (const auto error =
                read_whole(*options.load_map, text, std::numeric_limits<std::uintmax_t>::max())) {
            return fail({"cannot read map file " + *options.load_map + ": " + *error, 1});
        }
        privacy::ReadSessionMap read = privacy::read_session_map_json(text);
        if (!read.error.empty()) {
            return fail({"map file " + *options.load_map + " is not a tag map: " + read.error, 2});
        }
        session = std::move(read.map);
    }

    // Each input's text becomes its output, so the memory stays close to the inputs' size.
    for (Input& input : inputs) {
        try {
            if (options.restore) {
                input.text = privacy::restore_with_session(session, input.text);
            } else if (options.fallback) {
                input.text = privacy::apply_own_rules_unnumbered(
                    rules.get(), privacy::anonymize_regex(input.text));
                if (options.json) {
                    input.text = dump_json({{"text", std::move(input.text)}});
                }
            } else {
                input.text = privacy::anonymize_owned_with_session(session, std::move(input.text),
                                                                   rules.get());
                if (options.json) {
                    input.text =
                        dump_json(privacy::anonymize_answer(session, std::move(input.text)));
                }
            }
        } catch (const privacy::ScanError& e) {
            return fail({input.name + ": the text could not be scanned for sensitive values (" +
                             e.what() + "); nothing was written",
                         1});
        }
    }
    // The map before the text: a text whose map could not be kept is not written.
    if (options.save_map) {
        const vl::PrivateFileResult saved = vl::write_private_file(
            *options.save_map, privacy::session_map_json(session), options.force);
        if (!saved.ok) {
            return saved.existed
                       ? fail({"map file " + *options.save_map + " exists; --force replaces it", 2})
                       : fail({"cannot write map file " + *options.save_map + ": " + saved.error,
                               1});
        }
    }
    for (const Input& input : inputs) {
        if (!write_all(input.text)) {
            return 1;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Why a file of terms, patterns or settings is refused is told in the user's language.
    vl::use_user_language();
    Options options;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            options.names.push_back(arg);
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--") {
            options_done = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--fallback") {
            options.fallback = true;
        } else if (arg == "--restore") {
            options.restore = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--terms" || arg == "--patterns" || arg == "--settings" ||
                   arg == "--save-map" || arg == "--load-map") {
            if (i + 1 == argc) {
                std::cerr << "vantoric-redact: " << arg << " needs a FILE\n\n" << kUsage;
                return 2;
            }
            const std::string file = argv[++i];
            if (arg == "--save-map") {
                options.save_map = file;
            } else if (arg == "--load-map") {
                options.load_map = file;
            } else {
                options.rule_files.emplace_back(arg, file);
            }
        } else {
            std::cerr << "vantoric-redact: unknown option " << arg << "\n\n" << kUsage;
            return 2;
        }
    }
    if (options.names.empty()) {
        options.names.emplace_back("-");
    }
    return run(options);
}
