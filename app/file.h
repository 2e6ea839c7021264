#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

namespace vl {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file with a C stdio mode ("rb", "wb", "ab", ...). The path reaches the system as
// it names files (wide characters on Windows), so every file name opens, whatever the code
// page. Null on failure, with errno telling why.
File open_file(const std::filesystem::path& path, const char* mode);

}  // namespace vl
