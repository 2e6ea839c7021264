#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The program's texts in the user's language. The texts are written in English in the code,
// marked with tr() (or tr_noop() where a table holds them), and translated by gettext
// catalogues: one .po file per language in po/, compiled into .mo files by the build and
// looked up here by the English text. The same reader serves every platform; only the way to
// learn the user's language differs (user_languages()).
namespace vl {

// The catalogues' name: <locale folder>/<language>/LC_MESSAGES/vantoric-lab.mo.
inline constexpr std::string_view kTextDomain = "vantoric-lab";
// A catalogue file larger than this is not read.
inline constexpr std::uintmax_t kMaxCatalogueBytes = 1024 * 1024;
// The language of the texts as written.
inline constexpr std::string_view kSourceLanguage = "en";

// The translations of one language, read from a gettext .mo file.
class Catalogue {
  public:
    // Reads the bytes of a .mo file, of either byte order. Nothing when they are not a
    // well-formed catalogue whose texts are UTF-8, with `why` telling what is wrong.
    static std::optional<Catalogue> parse(std::string bytes, std::string& why);

    // The translation of `text`; nothing when the catalogue has none (or an empty one).
    std::optional<std::string_view> find(std::string_view text) const;
    std::size_t size() const { return entries_.size(); }

  private:
    // Kept on the heap, so that the views into it stay valid when the catalogue moves.
    std::unique_ptr<const std::string> bytes_;
    std::unordered_map<std::string_view, std::string_view> entries_;
};

// Makes `catalogue` (nothing: the texts as written) the one tr() uses, for `language` ("ru").
// Called once at start, before any thread that shows texts runs (and by tests).
void use_catalogue(std::optional<Catalogue> catalogue, std::string language);

// The language the program's texts are shown in: "en", or the language of the catalogue in
// use, as the catalogue's folder names it ("ru", "pt_BR").
std::string_view text_language();

// The text in the user's language: its translation, else the text itself. `text` is the
// English text as written where it is marked for translation.
std::string_view tr(std::string_view text);

// Marks a text for translation where a table defines it; tr() translates it where it is
// shown.
constexpr std::string_view tr_noop(std::string_view text) {
    return text;
}

// `text` with every "{name}" of `values` replaced by its value; other braces stay as written.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The languages the user wants texts in, most wanted first, as locale names ("ru_RU.UTF-8",
// "de"); empty or "C" when the user asked for none. One implementation per platform: the
// locale variables on POSIX, the user's interface language on Windows.
std::vector<std::string> user_languages();

// The languages that POSIX locale variables ask for, as gettext reads them: LANGUAGE (a list
// separated by colons) when the locale (the first set of LC_ALL, LC_MESSAGES and LANG) is not
// "C" or "POSIX", else that locale alone.
std::vector<std::string> languages_from_locale_variables(
    const std::function<const char*(const char*)>& get_variable);

// The catalogue folders' names to try for a locale name, most specific first:
// "sr_RS.UTF-8@latin" gives "sr_RS@latin", "sr@latin", "sr_RS", "sr". English, "C" and
// "POSIX" give "en" alone (the texts as written need no catalogue).
std::vector<std::string> catalogue_names(std::string_view locale);

// Where the program's catalogues are: beside the program (the build tree, a portable copy)
// and in the installed tree (<prefix>/bin/../share/locale).
std::vector<std::filesystem::path> locale_directories(const std::filesystem::path& program_dir);

// Finds the catalogue of the first of `languages` that has one (in `directories`) and uses it
// (use_catalogue); the texts as written when English comes first or none has a catalogue. A
// catalogue that cannot be read is passed over. Returns the language used.
std::string use_language(const std::vector<std::string>& languages,
                         const std::vector<std::filesystem::path>& directories);

// use_language() for the user's languages and the program's folders.
std::string use_user_language();

}  // namespace vl
