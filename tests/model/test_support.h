#pragma once

// Shared pieces of the model runtime tests: a private temporary directory that is also
// the log's TMPDIR, reading the diagnostic log, and the model-server stand-in.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/runtime.h"

namespace vl::test {

// A fresh directory under the system's temporary directory, removed with its content.
// While it lives, TMPDIR points at it, so the diagnostic log is written inside it.
class ScopedTempDir {
  public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::string old_tmpdir_;
    bool had_tmpdir_ = false;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view data);

// The messages of the diagnostic log (without their time prefix), in order.
std::vector<std::string> log_messages(const ScopedTempDir& dir);

// Polls `condition` until it holds or the limit passes; returns its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Copies the stand-in program to `target` (an executable file; parents created).
void install_stand_in(const std::filesystem::path& target);

// Settings whose every path and address lies inside `program_dir` and on loopback.
model::Settings test_settings(const std::filesystem::path& program_dir, int server_port);

// True while a process with that id exists and is not a zombie.
bool process_alive(long pid);

}  // namespace vl::test
