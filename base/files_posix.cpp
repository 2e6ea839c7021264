// POSIX backend of the user's files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/files.h"

namespace vl {
namespace {

// Joins a label with the text of the current errno, so it must run right after the failing call
// and before any other call can change errno.
std::string why(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Loops because write may take fewer bytes than asked. A call interrupted by a signal (EINTR) is
// retried, and any other error returns false with errno left for why.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::optional<std::string> replace_file_atomically(const std::filesystem::path& file,
                                                   std::string_view data) {
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    // Only the last folder is made by mkdir with mode 0700. Its parents come from
    // create_directories with default permissions, and that call's errors show up only as mkdir's
    // failure. EEXIST is accepted in case another process made the folder meanwhile.
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder.parent_path(), error);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return why(("cannot make the folder " + folder.string()).c_str());
        }
    }
    // The temporary file sits in the same folder, so the rename stays on one file system. mkstemp
    // replaces the six X's with a unique suffix: "cfg.json" in "/a" gives "/a/.cfg.json.XXXXXX".
    std::string temp = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());  // created for the user alone (0600)
    if (fd < 0) {
        return why(("cannot make a file in " + folder.string()).c_str());
    }
    std::optional<std::string> failure;
    // fchmod enforces 0600 whatever the umask. fsync puts the data on disk before the rename can
    // expose it.
    if (::fchmod(fd, 0600) != 0 || !write_all(fd, data)) {
        failure = why(("cannot write " + temp).c_str());
    } else if (::fsync(fd) != 0) {
        failure = why(("cannot flush " + temp).c_str());
    }
    // The descriptor is closed even after a failure, but a close error is reported only when
    // nothing failed before.
    if (::close(fd) != 0 && !failure) {
        failure = why(("cannot close " + temp).c_str());
    }
    if (!failure && ::rename(temp.c_str(), file.c_str()) != 0) {
        failure = why(("cannot put the new file in place of " + file.string()).c_str());
    }
    // Any failure removes the temporary file and leaves the target untouched.
    if (failure) {
        ::unlink(temp.c_str());
        return failure;
    }
    // The rename itself reaches the disk with its folder.
    if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // A failed fsync of the folder is not reported, since the new content is already in place.
    return std::nullopt;
}

}  // namespace vl
