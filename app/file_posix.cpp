// POSIX backend of the file-opening helper.
#include "app/file.h"

namespace vl {

File open_file(const std::filesystem::path& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode));
}

}  // namespace vl
