// POSIX backend of files for the user's eyes only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/private_file.h"

namespace vl {
namespace {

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

// Writes and closes; on failure removes the file and answers why.
PrivateFileResult finish(int fd, const std::string& name, std::string_view data) {
    const bool written = write_all(fd, data);
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    if (written && closed) {
        return {true, false, {}};
    }
    const int error = written ? errno : write_error;
    ::unlink(name.c_str());
    return {false, false, std::strerror(error)};
}

}  // namespace

PrivateFileResult write_private_file(const std::filesystem::path& path, std::string_view data,
                                     bool replace) {
    if (!replace) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            return {false, error == EEXIST, std::strerror(error)};
        }
        return finish(fd, path.string(), data);
    }
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        return {false, false, std::strerror(errno)};
    }
    PrivateFileResult result = finish(fd, temporary, data);
    if (result.ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        result = {false, false, std::strerror(errno)};
        ::unlink(temporary.c_str());
    }
    return result;
}

}  // namespace vl
