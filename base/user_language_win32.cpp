#include <windows.h>

#include "base/text_win32.h"
#include "base/translation.h"

namespace vl {

// The language of the user's interface, as a locale name: "ru-RU" as "ru_RU", and a script
// between language and region ("sr-Latn-RS") left out.
std::vector<std::string> user_languages() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LANGID language = ::GetUserDefaultUILanguage();
    if (::LCIDToLocaleName(MAKELCID(language, SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) ==
        0) {
        return {};
    }
    const std::string locale = win32::to_utf8(name);
    const std::size_t first = locale.find('-');
    if (first == std::string::npos) {
        return {locale};
    }
    return {locale.substr(0, first) + "_" + locale.substr(locale.rfind('-') + 1)};
}

}  // namespace vl
