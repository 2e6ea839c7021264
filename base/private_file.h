#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vl {

struct PrivateFileResult {
    bool ok = false;
    bool existed = false;  // refused because something is at the path already
    std::string error;     // why it failed (empty when it did not)
};

// Writes a file that the current user alone may read or write (mode 0600; on Windows an
// access list that names that user alone). Without `replace` nothing may be at the path yet,
// not even a link: the file is created there exclusively. With it, the data goes to a new
// file beside the path, which then takes the path's place (a link there is replaced, never
// followed), so no reader ever sees half of it. A failed write leaves no file behind.
PrivateFileResult write_private_file(const std::filesystem::path& path, std::string_view data,
                                     bool replace);

}  // namespace vl
