#include <cstdlib>

#include "base/translation.h"

namespace vl {

std::vector<std::string> user_languages() {
    return languages_from_locale_variables([](const char* name) { return std::getenv(name); });
}

}  // namespace vl
