// Holds the model download's lock in a process of its own, as a second copy of the program
// does while it downloads: takes the lock of the file named by its argument, writes
// "locked" (or "busy", "failed: ...") on standard output, and keeps the lock until its
// standard input ends.
#include <unistd.h>

#include <cstdio>

#include "model/process.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lock_holder FILE\n");
        return 2;
    }
    vl::model::platform::FileLock lock;
    switch (lock.try_lock(argv[1])) {
        case vl::model::platform::FileLock::Status::Locked:
            std::printf("locked\n");
            break;
        case vl::model::platform::FileLock::Status::Busy:
            std::printf("busy\n");
            return 1;
        case vl::model::platform::FileLock::Status::Failed:
            std::printf("failed: %s\n", lock.error().c_str());
            return 1;
    }
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
