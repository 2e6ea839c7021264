#pragma once

// Shared pieces of the model runtime tests: a private temporary directory that is also
// the log's TMPDIR, reading the diagnostic log, and the model-server stand-in.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/runtime.h"
#include "tests/support/temp_dir.h"

namespace vl::test {

// A fresh directory under the system's temporary directory, removed with its content.
// While it lives, TMPDIR points at it, so the diagnostic log is written inside it.
class ScopedTempDir {
  public:
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_;
    ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
};

// The messages of the diagnostic log (without their time prefix), in order.
std::vector<std::string> log_messages(const ScopedTempDir& dir);

// Polls `condition` until it holds or the limit passes; returns its last value.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Copies the stand-in program to `target` (an executable file; parents created).
void install_stand_in(const std::filesystem::path& target);

// A model-server program name of this test process's own, so that no test ever ends a
// real model server of the user, nor one of another test program running at the same time.
std::string test_model_server_name();

// Settings whose every path lies inside `root` (program directory root/program, user data
// folder root/data/vantoric-lab), with the model server on loopback at that port and named
// test_model_server_name().
model::Settings test_settings(const std::filesystem::path& root, int server_port);

// True while a process with that id exists and is not a zombie.
bool process_alive(long pid);

}  // namespace vl::test
