/*
 * These tests cover reading compiled gettext catalogues, working out the user's languages from the
 * locale variables, and deriving folder names from a locale. They also cover filling named blanks
 * and choosing the active catalogue from the locale folders. The compiled catalogues are read from
 * beside the test program, and the parse tests corrupt copies of them by rewriting little-endian
 * 32-bit header words. The chosen language is kept by the translation code between calls, which is
 * why the UseLanguage fixture puts English back after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/translation.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

// The catalogues msgfmt made of tests/base/translations/*.po beside this program.
std::string catalogue_bytes(const char* name) {
    // The catalogues are looked up in the translations folder under program_directory(). The
    // test's own copy of that folder is therefore needed at run time.
    return test::read_file(program_directory() / "translations" / name);
}

// This writes value least significant byte first. For example, 0x20000 at offset 4 becomes the
// bytes 00 00 02 00. The string must already hold at + 4 bytes, because operator[] does no bounds
// check.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xffu);
    }
}

std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Each byte goes through unsigned char before widening, so a byte of 0x80 or more is not
        // sign-extended into the upper bits.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// The two files hold the same entries, one in each byte order. The same expectations therefore
// apply to both.
TEST(Catalogue, FindsTranslationsInBothByteOrders) {
    for (const char* file : {"little.mo", "big.mo"}) {
        SCOPED_TRACE(file);
        std::string why;
        const auto catalogue = Catalogue::parse(catalogue_bytes(file), why);
        ASSERT_TRUE(catalogue.has_value()) << why;
        // An entry marked fuzzy in the source is left out by msgfmt, and the empty key is the
        // header, so neither yields a translation. Lookup is exact: a different case or a trailing
        // space finds nothing, and "Quit" returns the entry without a context.
        const struct {
            std::string_view text;
            std::optional<std::string_view> translation;
        } cases[] = {
            {"Open", "Открыть"},
            {"{host} wants to use your camera", "{host} запрашивает доступ к камере"},
            {"Quit", "Выход"},  // not the translation in the context "menu"
            {"{count} value", "{count} значение"},
            {"Cancel", std::nullopt},  // fuzzy: msgfmt leaves it out
            {"Untranslated", std::nullopt},
            {"", std::nullopt},  // the header
            {"open", std::nullopt},
            {"Open ", std::nullopt},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(catalogue->find(c.text), c.translation) << c.text;
        }
    }
}

TEST(Catalogue, RefusesWhatIsNotAWellFormedUtf8Catalogue) {
    const std::string good = catalogue_bytes("little.mo");
    // In a gettext catalogue, offsets 12 and 16 hold where the tables of originals and of
    // translations begin. Each entry in a table is 8 bytes, a length followed by an offset.
    const std::uint32_t originals = get_u32(good, 12);
    const std::uint32_t translations = get_u32(good, 16);
    // Each case starts from its own copy of the good bytes, so no change leaks into the next case.
    const auto changed = [&good](auto change) {
        std::string bytes = good;
        change(bytes);
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::string_view why;
    } cases[] = {
        {"empty", "", "too short"},
        {"header cut", good.substr(0, 27), "too short"},
        {"too large", good + std::string(kMaxCatalogueBytes, '\0'), "larger than"},
        {"magic", changed([](std::string& b) { b[0] = 'x'; }), "not a gettext catalogue"},
        {"revision 2.0", changed([](std::string& b) { put_u32(b, 4, 0x20000); }),
         "unknown revision"},
        {"count past the end", changed([](std::string& b) { put_u32(b, 8, 0xffffffffu); }),
         "tables lie outside"},
        {"table past the end", changed([](std::string& b) { put_u32(b, 16, 0xfffffff0u); }),
         "tables lie outside"},
        {"text past the end",
         changed([&](std::string& b) { put_u32(b, originals + 12, 0xfffffff0u); }), "lies outside"},
        {"text without its NUL", changed([&](std::string& b) {
             // translations + 8 is the length field of the second translation. Adding one makes
             // the text take in the byte where its NUL should be, so its terminator now lies
             // beyond it.
             put_u32(b, translations + 8, get_u32(b, translations + 8) + 1);
         }),
         "lies outside"},
        {"cut in its texts", good.substr(0, good.size() - 3), "lies outside"},
        {"not UTF-8", catalogue_bytes("latin1.mo"), "not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        // Every corrupted input must be refused with a message that contains the fragment of that
        // case.
        EXPECT_FALSE(Catalogue::parse(c.bytes, why).has_value());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// LC_ALL overrides LC_MESSAGES, which overrides LANG, and an empty value counts as unset. With
// none of them set the locale is "C". LANGUAGE, a colon list with empty entries dropped, replaces
// the locale unless it is empty or the locale is C, C.UTF-8 or POSIX.
TEST(Translation, LanguagesFromLocaleVariablesAsGettextReadsThem) {
    using Variables = std::map<std::string, std::string>;
    const struct {
        Variables variables;
        std::vector<std::string> languages;
    } cases[] = {
        {{}, {"C"}},
        {{{"LANG", "ru_RU.UTF-8"}}, {"ru_RU.UTF-8"}},
        {{{"LANG", "ru_RU.UTF-8"}, {"LANGUAGE", "de:ru"}}, {"de", "ru"}},
        {{{"LANG", "ru_RU.UTF-8"}, {"LANGUAGE", ":ru::"}}, {"ru"}},
        {{{"LANG", "ru_RU.UTF-8"}, {"LANGUAGE", ""}}, {"ru_RU.UTF-8"}},
        {{{"LC_MESSAGES", "ru_RU"}, {"LANG", "en_US.UTF-8"}}, {"ru_RU"}},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "ru_RU"}}, {"en_GB.UTF-8"}},
        {{{"LC_ALL", ""}, {"LANG", "ru_RU"}}, {"ru_RU"}},
        // The C locale wants the texts as written, whatever LANGUAGE says.
        {{{"LANGUAGE", "ru"}}, {"C"}},
        {{{"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "ru"}}, {"C.UTF-8"}},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "ru"}}, {"POSIX"}},
    };
    for (const auto& c : cases) {
        // The lookup returns nullptr for a variable that is absent, as getenv does. The case maps
        // outlive the call, so the c_str() pointers stay valid.
        const auto languages = languages_from_locale_variables([&c](const char* name) {
            const auto found = c.variables.find(name);
            return found == c.variables.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(languages, c.languages) << testing::PrintToString(c.variables);
    }
}

// The charset is dropped. The modifier is tried with the territory first and then with the
// language alone, before the plain forms, so "sr_RS.UTF-8@latin" gives four names. English and the
// C and POSIX locales collapse to "en" only. A name with characters such as "/" or "." outside its
// charset part gives no names.
TEST(Translation, CatalogueNamesOfALocale) {
    using Names = std::vector<std::string>;
    const struct {
        std::string_view locale;
        Names names;
    } cases[] = {
        {"ru_RU.UTF-8", {"ru_RU", "ru"}},
        {"ru", {"ru"}},
        {"pt_BR", {"pt_BR", "pt"}},
        {"sr_RS.UTF-8@latin", {"sr_RS@latin", "sr@latin", "sr_RS", "sr"}},
        {"be@latin", {"be@latin", "be"}},
        {"en_GB.UTF-8", {"en"}},
        {"en", {"en"}},
        {"C", {"en"}},
        {"C.UTF-8", {"en"}},
        {"POSIX", {"en"}},
        // Names that are no locale's never become folder names.
        {"", {}},
        {"../../etc", {}},
        {"ru_RU/../x", {}},
        {"ru_", {"ru"}},  // empty parts are left out
        {"ru@", {"ru"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(catalogue_names(c.locale), c.names) << c.locale;
    }
}

// Blanks are filled in one pass, and inserted text is not scanned again, so "{a}" coming from b
// stays literal. Unknown or unclosed blanks are kept. In "{{host}}" only the inner blank is
// filled, leaving the outer braces.
TEST(Translation, FillReplacesNamedBlanksOnly) {
    EXPECT_EQ(fill("{host} wants to use your camera", {{"host", "chat.example.com"}}),
              "chat.example.com wants to use your camera");
    EXPECT_EQ(fill("{a}{b}{a}", {{"a", "1"}, {"b", "{a}"}}), "1{a}1");
    EXPECT_EQ(fill("{other} and {host", {{"host", "x"}}), "{other} and {host");
    EXPECT_EQ(fill("{{host}}", {{"host", "x"}}), "{x}");
    EXPECT_EQ(fill("", {{"host", "x"}}), "");
}

// Catalogues are looked for beside the program and in the installed tree; the first of the
// user's languages with a readable catalogue wins, and English needs none.
class UseLanguage : public ::testing::Test {
  protected:
    // Resetting to English with no catalogue keeps the language chosen by one test from affecting
    // later ones.
    void TearDown() override { use_catalogue(std::nullopt, "en"); }

    // This writes bytes where the lookup expects them: locale_dir/name/LC_MESSAGES, under the
    // program's catalogue file name.
    void put(const std::filesystem::path& locale_dir, const std::string& name,
             const std::string& bytes) {
        const auto folder = locale_dir / name / "LC_MESSAGES";
        std::filesystem::create_directories(folder);
        test::write_file(folder / "vantoric-lab.mo", bytes);
    }

    test::TempDir dir;
};

TEST_F(UseLanguage, FirstLanguageWithACatalogueBesideOrInstalled) {
    const auto program_dir = dir / "bin";
    // The first folder sits beside the program, and the second is share/locale one level above it.
    // The second is compared after canonicalising because its path runs through "..".
    const auto directories = locale_directories(program_dir);
    ASSERT_EQ(directories.size(), 2u);
    EXPECT_EQ(directories[0], program_dir / "locale");
    EXPECT_EQ(std::filesystem::weakly_canonical(directories[1]),
              std::filesystem::weakly_canonical(dir / "share" / "locale"));
    put(directories[0], "ru", catalogue_bytes("little.mo"));
    put(directories[1], "pt_BR", catalogue_bytes("big.mo"));
    // A "uk" catalogue that cannot be parsed checks that a broken file is skipped and not used.
    put(directories[0], "uk", "not a catalogue");
    // big.mo holds the same Russian texts as little.mo, so "pt_BR" is found in the installed
    // folder and still yields "Открыть". English needs no catalogue, so "en_US" ahead of "ru" wins
    // with "en". A language without any catalogue, such as "de" alone, falls back to "en".
    const struct {
        std::vector<std::string> languages;
        std::string used;
        std::string_view open;
    } cases[] = {
        {{"ru_RU.UTF-8"}, "ru", "Открыть"},
        {{"de", "ru"}, "ru", "Открыть"},
        {{"pt_BR.UTF-8"}, "pt_BR", "Открыть"},
        {{"uk_UA.UTF-8", "ru"}, "ru", "Открыть"},  // an unreadable catalogue is passed over
        {{"en_US.UTF-8", "ru"}, "en", "Open"},
        {{"de"}, "en", "Open"},
        {{"C"}, "en", "Open"},
        {{}, "en", "Open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.languages));
        // use_language returns the name it settled on. text_language() and tr() must then reflect
        // that same choice, and a text missing from the catalogue comes back unchanged.
        EXPECT_EQ(use_language(c.languages, directories), c.used);
        EXPECT_EQ(text_language(), c.used);
        EXPECT_EQ(tr("Open"), c.open);
        EXPECT_EQ(tr("Untranslated"), "Untranslated");
    }
}

}  // namespace
}  // namespace vl
