/*
 * Reads, checks and rewrites the user's settings file and the values kept in it.
 * read_user_settings checks the file on disk and hands its text to parse_user_settings, which
 * refuses duplicate members before looking at any value, checks each known member and stops at the
 * first refused one, then compiles the own terms and patterns together. update_user_settings works
 * the other way: it loads the file as an ordered JSON object, lets the caller's change edit it,
 * and writes the whole object back, refusing a file it could not reproduce. check_clear_address,
 * read_clear_addresses and set_clear_addresses serve both the reader and writers of the
 * send_in_clear member, so both use the same normalised address and origin forms.
 */
#include "app/user_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "base/paths.h"
#include "base/printable.h"
#include "base/private_file.h"
#include "base/translation.h"

namespace vl::app {
namespace {

// Parses JSON text as nlohmann::json::parse does, and names in `duplicate` the first member
// that an object holds twice (the parser would keep the last value without a word).
nlohmann::json parse_noting_duplicates(std::string_view text,
                                       std::optional<std::string>& duplicate) {
    // One set of member names per object still open, innermost last; the stack lets the same name
    // appear in sibling or nested objects without counting as a duplicate.
    std::vector<std::set<std::string>> open_objects;  // the members seen in each
    const nlohmann::json::parser_callback_t note = [&](int, nlohmann::json::parse_event_t event,
                                                       nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        // object_start and object_end come in pairs, so the stack stays balanced through valid
        // text; on invalid text the result is discarded and the stack no longer matters.
        if (event == Event::object_start) {
            open_objects.emplace_back();
        } else if (event == Event::object_end) {
            open_objects.pop_back();
        } else if (event == Event::key &&
                   !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
            duplicate = parsed.get<std::string>();
        }
        // Returning true keeps every value, so the result is what a plain parse gives.
        return true;
    };
    // With allow_exceptions false, bad text gives a discarded value instead of throwing.
    return nlohmann::json::parse(text, note, false);
}

// For a file that is not found: the link on the way to it that leads nowhere (the file
// itself or a folder above it), and where it leads; nothing when the file is simply not
// there.
std::optional<std::pair<std::filesystem::path, std::filesystem::path>> dangling_link(
    const std::filesystem::path& file) {
    // Walks from the file up through each folder above it, stopping once only a root is left.
    for (std::filesystem::path at = file; at.has_relative_path(); at = at.parent_path()) {
        std::error_code error;
        const auto entry = std::filesystem::symlink_status(at, error);
        // symlink_status reports not_found only when the entry itself is absent (a dangling link
        // is still found), so the search moves up a level.
        if (entry.type() == std::filesystem::file_type::not_found) {
            continue;
        }
        // The first entry that is there decides: a plain entry, or a link whose target exists,
        // means the file is simply missing below it.
        if (!std::filesystem::is_symlink(entry) ||
            std::filesystem::exists(std::filesystem::status(at, error))) {
            return std::nullopt;
        }
        // E.g. for a settings file under a config folder that is a link to a removed folder, the
        // entries below are not found, the config folder is that link, and the pair is (the link,
        // its target as written).
        return std::pair{at, std::filesystem::read_symlink(at, error)};
    }
    return std::nullopt;
}

// Whether the JSON text holds a number that would not be written back as it was: an integer
// too large for 64 bits, which the parser keeps as a double.
bool has_inexact_number(std::string_view text) {
    // A SAX handler that accepts every event and only watches floating-point numbers; ordered_json
    // matches the reader in update_user_settings.
    struct Numbers : nlohmann::json_sax<nlohmann::ordered_json> {
        bool inexact = false;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t& written) override {
            // The parser gives an integer that overflows 64 bits as a float, whose written text
            // then has no '.', 'e' or 'E'; e.g. 18446744073709551616 is flagged, since dump would
            // write it back in exponent form, while 1.5 is not.
            inexact = inexact || written.find_first_of(".eE") == string_t::npos;
            return true;
        }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t, const std::string&,
                         const nlohmann::detail::exception&) override {
            // Stopping at a syntax error keeps what was found so far; the caller has already
            // checked that the text parses.
            return false;
        }
    } numbers;
    nlohmann::ordered_json::sax_parse(text, &numbers);
    return numbers.inexact;
}

}  // namespace

std::optional<Origin> check_ai_origin(std::string_view text, std::string& error) {
    std::string why;
    auto origin = Origin::parse_https(text, why);
    if (!origin) {
        error = fill(tr("'{text}' is not an AI web application origin (https://host or "
                        "https://host:port): {reason}"),
                     {{"text", printable(text)}, {"reason", why}});
    }
    return origin;
}

std::optional<std::string> check_clear_address(std::string_view text, std::string& error) {
    // The length is checked first, so an overlong text is refused without being scanned.
    if (text.size() > kMaxClearAddressBytes) {
        error = fill(tr("an address is longer than {count} bytes"),
                     {{"count", std::to_string(kMaxClearAddressBytes)}});
        return std::nullopt;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes up to 0x20 cover space and control characters; bytes above 0x7f pass, so UTF-8 in
        // a path is kept.
        if (byte <= 0x20 || byte == 0x7f || c == '?' || c == '#' || c == '\\') {
            error = fill(tr("'{address}' is not an address of an origin and a path (no query, "
                            "fragment, space or control character)"),
                         {{"address", printable(text)}});
            return std::nullopt;
        }
    }
    const std::size_t scheme_end = text.find("://");
    // Without "://" the scheme is empty and is refused below.
    std::string scheme(text.substr(0, scheme_end == std::string_view::npos ? 0 : scheme_end));
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // When scheme_end is npos this unsigned sum wraps, but path_start is then npos as well and the
    // address is refused, so host_start is never used.
    const std::size_t host_start = scheme_end + 3;
    const std::size_t path_start =
        scheme_end == std::string_view::npos ? std::string_view::npos : text.find('/', host_start);
    if ((scheme != "https" && scheme != "http" && scheme != "wss" && scheme != "ws") ||
        path_start == std::string_view::npos || path_start == host_start) {
        error = fill(tr("'{address}' is not an address of an origin and a path "
                        "(https://host/path)"),
                     {{"address", printable(text)}});
        return std::nullopt;
    }
    // The host part includes any port, e.g. "example.com:8443".
    std::string host(text.substr(host_start, path_start - host_start));
    // An '@' before the path means user information in front of the host.
    if (host.find('@') != std::string::npos) {
        error = fill(tr("'{address}' names a user: not an address of an origin and a path"),
                     {{"address", printable(text)}});
        return std::nullopt;
    }
    for (char& c : host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme + "://" + host + std::string(text.substr(path_start));
}

std::string read_clear_addresses(const nlohmann::json& list, std::vector<std::string>& addresses) {
    // The count limit applies to the list as written, before duplicates are dropped.
    if (!list.is_array() || list.size() > kMaxClearAddresses) {
        return fill(tr("must be a list of at most {count} addresses"),
                    {{"count", std::to_string(kMaxClearAddresses)}});
    }
    for (const auto& item : list) {
        if (!item.is_string()) {
            return std::string(tr("an address must be a string"));
        }
        std::string error;
        auto address = check_clear_address(item.get<std::string>(), error);
        // The first bad item refuses the whole list; addresses already pushed stay in `addresses`.
        if (!address) {
            return error;
        }
        if (std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
            addresses.push_back(std::move(*address));
        }
    }
    return {};
}

void set_clear_addresses(nlohmann::ordered_json& settings, const Origin& ai_origin,
                         const std::vector<std::string>& addresses) {
    // operator[] creates the member as null when absent; a value of any other type is replaced by
    // an empty object.
    auto& member = settings[std::string(kSendInClearMember)];
    if (!member.is_object()) {
        member = nlohmann::ordered_json::object();
    }
    // The origin as the user may have written it (another letter case, a slash at the end).
    for (auto it = member.begin(); it != member.end();) {
        std::string why;
        // Keys that are not valid origins are left alone; every key that check_ai_origin maps to
        // ai_origin is removed, so its list ends up under one key only.
        const auto written = check_ai_origin(it.key(), why);
        // erase returns the following element, so the loop stays valid while removing.
        it = written && *written == ai_origin ? member.erase(it) : std::next(it);
    }
    // With no addresses, the member itself is dropped only when no other origin's list is left in
    // it.
    if (!addresses.empty()) {
        member[ai_origin.str()] = addresses;
    } else if (member.empty()) {
        settings.erase(std::string(kSendInClearMember));
    }
}

namespace {

// The "send_in_clear" member: AI origin -> its addresses in clear.
std::string parse_send_in_clear(const nlohmann::json& value, UserSettings& settings) {
    // The member's name in quotes, as the error messages show it.
    const std::string name = "\"" + std::string(kSendInClearMember) + "\"";
    if (!value.is_object()) {
        return fill(tr("{member} must be an object of address lists"), {{"member", name}});
    }
    for (const auto& [origin, list] : value.items()) {
        std::string why;
        const auto ai_origin = check_ai_origin(origin, why);
        if (!ai_origin) {
            return name + ": " + why;
        }
        // operator[] creates the origin's list; two keys that normalise to the same origin add
        // into one list, each address once.
        why = read_clear_addresses(list, settings.send_in_clear[ai_origin->str()]);
        if (!why.empty()) {
            return fill(tr("{member} of {origin}: {reason}"),
                        {{"member", name}, {"origin", printable(origin)}, {"reason", why}});
        }
    }
    return "";
}

}  // namespace

ReadSettings parse_user_settings(std::string_view json_text) {
    ReadSettings read;
    std::optional<std::string> duplicate;
    // Duplicates are refused before any member is looked at, since the parsed object would hold
    // only the last value of each.
    const nlohmann::json json = parse_noting_duplicates(json_text, duplicate);
    if (json.is_discarded()) {
        read.error = tr("not valid JSON");
        return read;
    }
    if (duplicate) {
        read.error =
            fill(tr("\"{member}\" is given more than once"), {{"member", printable(*duplicate)}});
        return read;
    }
    if (!json.is_object()) {
        read.error = tr("not a JSON object");
        return read;
    }
    privacy::OwnRulesSource own_rules;
    bool have_own_rules = false;
    // Members come in nlohmann::json's name order; the first refused one ends the parse, returning
    // the error with whatever settings were filled before it.
    for (const auto& [key, value] : json.items()) {
        if (key == "ai_origin") {
            if (!value.is_string()) {
                read.error = fill(tr("{member} must be a string"), {{"member", "\"ai_origin\""}});
                return read;
            }
            std::string error;
            read.settings.ai_origin = check_ai_origin(value.get<std::string>(), error);
            if (!read.settings.ai_origin) {
                read.error = "\"ai_origin\": " + error;
                return read;
            }
        } else if (key == "inject_overlay") {
            if (!value.is_boolean()) {
                read.error =
                    fill(tr("{member} must be true or false"), {{"member", "\"inject_overlay\""}});
                return read;
            }
            read.settings.inject_overlay = value.get<bool>();
        } else if (key == kSendInClearMember) {
            read.error = parse_send_in_clear(value, read.settings);
            if (!read.error.empty()) {
                return read;
            }
        } else if (key == "privacy_at_start") {
            if (!value.is_boolean()) {
                read.error = fill(tr("{member} must be true or false"),
                                  {{"member", "\"privacy_at_start\""}});
                return read;
            }
            read.settings.privacy_at_start = value.get<bool>();
        } else if (key == "private_terms" || key == "private_patterns") {
            // Either member alone is enough to compile own rules below.
            have_own_rules = true;
            const std::string error = key == "private_terms"
                                          ? privacy::read_own_terms(value, own_rules.terms)
                                          : privacy::read_own_patterns(value, own_rules.patterns);
            if (!error.empty()) {
                read.error = "\"" + key + "\": " + error;
                return read;
            }
        } else {
            read.unknown.push_back(key);
        }
    }
    if (have_own_rules) {
        // Terms and patterns are compiled together once both have been read, whichever comes
        // first.
        privacy::CompiledOwnRules compiled = privacy::compile_own_rules(own_rules);
        if (!compiled.error.empty()) {
            read.error = fill(tr("own terms and patterns: {reason}"), {{"reason", compiled.error}});
            return read;
        }
        // A file with neither member leaves own_rules null.
        read.settings.own_rules = std::move(compiled.rules);
    }
    return read;
}

ReadSettings read_user_settings(const std::filesystem::path& file) {
    ReadSettings read;
    std::error_code error;
    // status follows links, so a dangling link at any level shows up as not_found and is sorted
    // out by dangling_link.
    const auto status = std::filesystem::status(file, error);
    const auto about_file = [&file](std::string_view reason) {
        return fill(tr("settings file {file}: {reason}"),
                    {{"file", printable(file.string())}, {"reason", reason}});
    };
    if (status.type() == std::filesystem::file_type::not_found) {
        if (const auto link = dangling_link(file)) {
            read.error = about_file(
                fill(tr("cannot be opened: {reason} ({link} is a link to {target}, which is not "
                        "there)"),
                     {{"reason", std::generic_category().message(ENOENT)},
                      {"link", printable(link->first.string())},
                      {"target", printable(link->second.string())}}));
        }
        return read;  // unless a link led nowhere: no settings file, the build's choices
    }
    // Any other failure to query the file, such as a folder that cannot be entered, is reported
    // with the system's message.
    if (error) {
        read.error = about_file(error.message());
        return read;
    }
    if (!std::filesystem::is_regular_file(status)) {
        read.error = about_file(tr("not a regular file"));
        return read;
    }
    // A size that cannot be taken does not stop the read; opening and reading below report the
    // failure.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && size > kMaxSettingsFileBytes) {
        read.error = about_file(fill(tr("larger than {count} bytes"),
                                     {{"count", std::to_string(kMaxSettingsFileBytes)}}));
        return read;
    }
    // errno is cleared so that a value left by earlier calls is not given as the reason; the
    // stream is not required to set errno, hence the plain message as fallback.
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        read.error = errno != 0
                         ? about_file(fill(tr("cannot be opened: {reason}"),
                                           {{"reason", std::generic_category().message(errno)}}))
                         : about_file(tr("cannot be opened"));
        return read;
    }
    // Binary mode reads the bytes as they are, with no line-ending changes.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() marks a read error here; reaching the end of the file is expected.
    if (in.bad()) {
        read.error = about_file(tr("cannot be read"));
        return read;
    }
    read = parse_user_settings(text);
    if (!read.error.empty()) {
        // Parse errors get the file name in front, like every other error here.
        read.error = about_file(read.error);
    }
    return read;
}

std::optional<std::string> update_user_settings(
    const std::filesystem::path& file, const std::function<void(nlohmann::ordered_json&)>& change) {
    const auto about_file = [&file](std::string_view reason) {
        return fill(tr("settings file {file}: {reason}"),
                    {{"file", printable(file.string())}, {"reason", reason}});
    };
    // A missing file starts from an empty object, so the change creates the file.
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    std::error_code error;
    // symlink_status counts a link that leads nowhere as existing, so file_size then fails and the
    // write is refused, leaving the link in place.
    if (std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (error || size > kMaxSettingsFileBytes) {
            return about_file(fill(tr("cannot be read, or larger than {bytes} bytes"),
                                   {{"bytes", std::to_string(kMaxSettingsFileBytes)}}));
        }
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (!in.is_open() || in.bad()) {
            return about_file(tr("cannot be read"));
        }
        // ordered_json keeps the members in file order, so the rewrite keeps their order.
        settings = nlohmann::ordered_json::parse(text, nullptr, false);
        if (settings.is_discarded() || !settings.is_object()) {
            return about_file(tr("not a JSON object; it is left as it is, not written over"));
        }
        // Checked on the raw text, because once parsed a too-large integer is a double like any
        // other.
        if (has_inexact_number(text)) {
            return about_file(
                tr("holds an integer too large to be written back as it is; it is "
                   "left as it is, not written over"));
        }
    }
    // change runs only after every check passed, so it always gets a JSON object.
    change(settings);
    if (file.has_parent_path()) {
        // A failure here is left to the write below, which then reports it.
        std::filesystem::create_directories(file.parent_path(), error);
    }
    // Two-space indentation and a final newline; the file is only touched by this write, after
    // change has run.
    const PrivateFileResult written = write_private_file(file, settings.dump(2) + "\n", true);
    if (!written.ok) {
        return about_file(written.error);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> user_settings_file() {
    // The path is the configuration folder from user_config_directory, then the package folder,
    // then the file name.
    const auto config = user_config_directory();
    if (!config) {
        return std::nullopt;
    }
    return *config / kPackageName / kSettingsFileName;
}

}  // namespace vl::app
