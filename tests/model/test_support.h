#pragma once

// Shared pieces of the model runtime tests: a private temporary directory that is also
// the log's temporary directory, reading the diagnostic log, and the model-server stand-in.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/runtime.h"
#include "tests/support/platform.h"
#include "tests/support/temp_dir.h"

namespace vl::test {

// A fresh directory under the system's temporary directory, removed with its content.
// While it lives, the temporary-directory variable points at it, so the diagnostic log is written
// inside it.
class ScopedTempDir {
  public:
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv tmpdir_{kTempDirVariable, dir_.path().string()};
};

// The messages of the diagnostic log (without their time prefix), in order.
std::vector<std::string> log_messages(const ScopedTempDir& dir);

// Polls `condition` until it holds or the limit passes; returns its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Copies the stand-in program to `target` (an executable file; parents created).
void install_stand_in(const std::filesystem::path& target);

// Settings whose every path and address lies inside `program_dir` and on loopback.
model::Settings test_settings(const std::filesystem::path& program_dir, int server_port);

}  // namespace vl::test
