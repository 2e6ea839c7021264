// Windows backend of the file-opening helper: the path's wide characters go to _wfopen.
#include <cstring>
#include <string>

#include "app/file.h"

namespace vl {

File open_file(const std::filesystem::path& path, const char* mode) {
    const std::wstring wide_mode(mode, mode + std::strlen(mode));  // modes are ASCII
    return File(::_wfopen(path.c_str(), wide_mode.c_str()));
}

}  // namespace vl
