#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Files the program keeps for the user. One implementation per platform (files_<platform>.cpp).
namespace vl {

// Puts `data` in place of the file's content at once: written to a new file beside it that
// the user alone may read and write (mode 0600; on Windows an access list of the user alone),
// flushed to the disk, then renamed over it, so that a reader sees the old content or the new
// and never a part. The file's folder is made when missing (for the user alone). Returns why
// it failed; the file is then as it was.
std::optional<std::string> replace_file_atomically(const std::filesystem::path& file,
                                                   std::string_view data);

}  // namespace vl
