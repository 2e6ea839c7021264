// POSIX backend of the diagnostic files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/log.h"
#include "base/write_all_posix.h"

namespace vl::platform {
namespace {

// Opens a log file for writing without following a symbolic link, and only when it is a
// regular file owned by this user: the temporary directory is shared with other users.
int open_own_file(const std::filesystem::path& path, int extra_flags) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extra_flags, 0600);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::filesystem::path temp_directory() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0') {
        return dir;
    }
    return "/tmp";
}

bool append_file(const std::filesystem::path& path, std::string_view data) noexcept {
    const int fd = open_own_file(path, O_APPEND);
    if (fd < 0) {
        return false;
    }
    const bool ok = write_all(fd, data);
    ::close(fd);
    return ok;
}

bool replace_file(const std::filesystem::path& path, std::string_view data) noexcept {
    const int fd = open_own_file(path, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::ftruncate(fd, 0) == 0 && write_all(fd, data);
    ::close(fd);
    return ok;
}

}  // namespace vl::platform
