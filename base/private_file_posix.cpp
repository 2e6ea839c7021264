// POSIX backend of files for the user's eyes only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/private_file.h"
#include "base/write_all_posix.h"

namespace vl {
namespace {

// Writes and closes; on failure removes the file and answers why.
PrivateFileResult finish(int fd, const std::string& name, std::string_view data) {
    // Flushed to the disk before it can take another file's place: a crash then leaves the old
    // content or the new, never an empty file.
    const bool written = write_all(fd, data) && ::fsync(fd) == 0;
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
