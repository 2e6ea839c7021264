/*
 * Loads gettext .mo catalogues and serves translations from the one held in a process-wide Texts.
 * Catalogue::parse checks the header, the tables and the UTF-8 of every text, then maps each
 * original to its translation. use_user_language expands each of the user's languages into
 * catalogue names, and tries each name under the locale directories until one loads. use_catalogue
 * then replaces the held catalogue, which tr consults. fill substitutes {name} placeholders.
 */
#include "base/translation.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/paths.h"

namespace vl {
namespace {

// The .mo header: magic number, revision, count of texts, offsets of the tables of original
// and translated texts (each entry a length and an offset), then a hash table we do not use.
constexpr std::uint32_t kMagic = 0x950412de;
// The magic as it reads little-endian from a file written big-endian; seeing it selects big-endian
// reads for every later field.
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr std::size_t kHeaderBytes = 28;

// Callers must ensure at + 4 fits in data. Bytes de 12 04 95 read little-endian give 0x950412de.
std::uint32_t read_u32(std::string_view data, std::size_t at, bool big_endian) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto byte = static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i]));
        value |= big_endian ? byte << (8 * (3 - i)) : byte << (8 * i);
    }
    return value;
}

// Lead bytes 80 to C1 and F5 to FF, a missing continuation byte, and a sequence cut off at the end
// all fail.
bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        std::uint32_t code = lead;
        if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            code = lead & 0x07u;
        } else if (lead >= 0xe0) {
            length = lead <= 0xef ? 3 : 0;
            code = lead & 0x0fu;
        } else if (lead >= 0xc2) {
            length = 2;
            code = lead & 0x1fu;
        } else if (lead >= 0x80) {
            length = 0;
        }
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0u) != 0x80u) {
                return false;
            }
            code = (code << 6) | (next & 0x3fu);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        static constexpr std::array<std::uint32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
        // kSmallest is indexed by sequence length: E0 80 80 decodes to 0, which is below 0x800, so
        // it is refused as overlong.
        if (code < kSmallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
            return false;
        }
        i += length;
    }
    return true;
}

struct Texts {
    std::optional<Catalogue> catalogue;
    std::string language{kSourceLanguage};
};

// Never destroyed: threads that outlive main's return may still show texts.
Texts& texts() {
    static Texts* const instance = new Texts;
    return *instance;
}

bool letters_or_digits(std::string_view part) {
    if (part.empty()) {
        return false;
    }
    for (const char c : part) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

bool is_c_locale(std::string_view locale) {
    const std::string_view name = locale.substr(0, locale.find_first_of(".@"));
    return name == "C" || name == "POSIX";
}

// An oversized file is refused from its size alone, before any byte is read; a parse failure also
// gives nothing, and its reason is dropped.
std::optional<Catalogue> read_catalogue(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaxCatalogueBytes) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        return std::nullopt;
    }
    std::string why;
    return Catalogue::parse(std::move(bytes), why);
}

}  // namespace

std::optional<Catalogue> Catalogue::parse(std::string bytes, std::string& why) {
    const auto refuse = [&why](std::string reason) -> std::optional<Catalogue> {
        why = std::move(reason);
        return std::nullopt;
    };
    if (bytes.size() < kHeaderBytes) {
        return refuse("too short for a catalogue");
    }
    if (bytes.size() > kMaxCatalogueBytes) {
        return refuse("larger than " + std::to_string(kMaxCatalogueBytes) + " bytes");
    }
    Catalogue catalogue;
    // The bytes sit on the heap behind bytes_, so their address stays the same when the Catalogue
    // is moved.
    catalogue.bytes_ = std::make_unique<const std::string>(std::move(bytes));
    const std::string_view data = *catalogue.bytes_;
    const std::uint32_t magic = read_u32(data, 0, false);
    if (magic != kMagic && magic != kMagicSwapped) {
        return refuse("not a gettext catalogue");
    }
    const bool big_endian = magic == kMagicSwapped;
    // Only the major revision, in the upper 16 bits, must be 0 or 1; any minor revision passes.
    if ((read_u32(data, 4, big_endian) >> 16) > 1) {
        return refuse("a catalogue of an unknown revision");
    }
    // Widened to 64 bits so that an offset plus count * 8 cannot wrap: in 32 bits, a count of
    // 0x20000000 times 8 would wrap to 0 and pass.
    const std::uint64_t count = read_u32(data, 8, big_endian);
    const std::uint64_t originals = read_u32(data, 12, big_endian);
    const std::uint64_t translations = read_u32(data, 16, big_endian);
    if (originals + count * 8 > data.size() || translations + count * 8 > data.size()) {
        return refuse("its tables lie outside the file");
    }
    // A text of a table: its length and offset; the byte after it must be a NUL.
    const auto text_at = [&](std::uint64_t table, std::uint64_t index,
                             std::string_view& text) -> bool {
        const std::uint64_t length = read_u32(data, table + index * 8, big_endian);
        const std::uint64_t offset = read_u32(data, table + index * 8 + 4, big_endian);
        // The NUL must lie inside data: a text of length 3 at offset 100 needs a file of at least
        // 104 bytes, with a NUL at byte 103.
        if (offset + length >= data.size() || data[offset + length] != '\0') {
            return false;
        }
        text = data.substr(offset, length);
        return true;
    };
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string_view original;
        std::string_view translation;
        if (!text_at(originals, i, original) || !text_at(translations, i, translation)) {
            return refuse("text " + std::to_string(i) + " lies outside the file");
        }
        if (!valid_utf8(original) || !valid_utf8(translation)) {
            return refuse("text " + std::to_string(i) + " is not UTF-8");
        }
        // A plural entry is looked up by its singular form and gives its first form.
        original = original.substr(0, original.find('\0'));
        translation = translation.substr(0, translation.find('\0'));
        if (original.empty() || translation.empty()) {
            continue;  // the catalogue's header, or a text without translation
        }
        catalogue.entries_.emplace(original, translation);
    }
    return catalogue;
}

std::optional<std::string_view> Catalogue::find(std::string_view text) const {
    const auto found = entries_.find(text);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Replacing the catalogue frees the previous one's texts, so views that tr returned from it no
// longer refer to live bytes.
void use_catalogue(std::optional<Catalogue> catalogue, std::string language) {
    texts().catalogue = std::move(catalogue);
    texts().language = std::move(language);
}

std::string_view text_language() {
    return texts().language;
}

std::string_view tr(std::string_view text) {
    const auto& catalogue = texts().catalogue;
    if (catalogue) {
        if (const auto translation = catalogue->find(text)) {
            return *translation;
        }
    }
    return text;
}

// An unknown placeholder keeps its '{', and the scan resumes just after it. So "{a}{b}" with only
// b given becomes "{a}" followed by b's value. Text after the last complete pair of braces is
// copied unchanged.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('{', at);
        const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        out += text.substr(at, open - at);
        const std::string_view name = text.substr(open + 1, close - open - 1);
        const auto* value = std::find_if(values.begin(), values.end(),
                                         [name](const auto& entry) { return entry.first == name; });
        if (value != values.end()) {
            out += value->second;
            at = close + 1;
        } else {
            out += '{';
            at = open + 1;
        }
    }
    out += text.substr(at);
    return out;
}

// The first non-empty variable of LC_ALL, LC_MESSAGES and LANG sets the locale, which is C when
// none is set. A C or POSIX locale ignores LANGUAGE. Otherwise the non-empty LANGUAGE entries are
// taken in order, so "de::fr" gives de and fr; the locale is used only when that list yields
// nothing.
std::vector<std::string> languages_from_locale_variables(
    const std::function<const char*(const char*)>& get_variable) {
    std::string locale = "C";
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = get_variable(name);
        if (value != nullptr && value[0] != '\0') {
            locale = value;
            break;
        }
    }
    if (is_c_locale(locale)) {
        return {locale};
    }
    std::vector<std::string> languages;
    if (const char* list = get_variable("LANGUAGE")) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty()) {
                languages.emplace_back(entry);
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    if (languages.empty()) {
        languages.push_back(locale);
    }
    return languages;
}

// Lists the folders to try, most specific first, and drops the codeset: "de_AT.UTF-8@euro" gives
// de_AT@euro, de@euro, de_AT, de.
std::vector<std::string> catalogue_names(std::string_view locale) {
    if (is_c_locale(locale)) {
        return {std::string(kSourceLanguage)};
    }
    const std::size_t at = locale.find('@');
    const std::string_view modifier =
        at == std::string_view::npos ? std::string_view() : locale.substr(at + 1);
    const std::string_view name = locale.substr(0, std::min(at, locale.find('.')));
    const std::size_t underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    const std::string_view territory =
        underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1);
    // The names become folder names: nothing but letters and digits in each part.
    if (!letters_or_digits(language) || (!territory.empty() && !letters_or_digits(territory)) ||
        (!modifier.empty() && !letters_or_digits(modifier))) {
        // An empty language, as in "_AT", or any other character yields no names, and use_language
        // moves on to the next wanted language.
        return {};
    }
    if (language == kSourceLanguage) {
        return {std::string(kSourceLanguage)};
    }
    const std::string lang(language);
    const std::string with_territory = lang + "_" + std::string(territory);
    std::vector<std::string> names;
    if (!modifier.empty()) {
        if (!territory.empty()) {
            names.push_back(with_territory + "@" + std::string(modifier));
        }
        names.push_back(lang + "@" + std::string(modifier));
    }
    if (!territory.empty()) {
        names.push_back(with_territory);
    }
    names.push_back(lang);
    return names;
}

std::vector<std::filesystem::path> locale_directories(const std::filesystem::path& program_dir) {
    return {program_dir / "locale", program_dir / ".." / "share" / "locale"};
}

// The first name, in language order, that is the source language or has a readable catalogue in
// any directory becomes the language in use. For instance, wanting de_AT and finding only
// <dir>/de/LC_MESSAGES/<domain>.mo loads that file and returns "de".
std::string use_language(const std::vector<std::string>& languages,
                         const std::vector<std::filesystem::path>& directories) {
    const std::string file = std::string(kTextDomain) + ".mo";
    for (const std::string& wanted : languages) {
        for (const std::string& name : catalogue_names(wanted)) {
            if (name == kSourceLanguage) {
                use_catalogue(std::nullopt, name);
                return name;
            }
            for (const auto& directory : directories) {
                if (auto catalogue = read_catalogue(directory / name / "LC_MESSAGES" / file)) {
                    use_catalogue(std::move(catalogue), name);
                    return name;
                }
            }
        }
    }
    // With nothing found, texts stay as written, and the held language is reset to the source
    // language.
    use_catalogue(std::nullopt, std::string(kSourceLanguage));
    return std::string(kSourceLanguage);
}

std::string use_user_language() {
    return use_language(user_languages(), locale_directories(program_directory()));
}

}  // namespace vl
