#pragma once

// A per-test temporary directory that is also TMPDIR (so the diagnostic log lands there),
// with a program directory for the model runtime and a model server address that refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raw_client.h"
#include "server/settings.h"

namespace vl::server::testing {

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vl-server-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        const char* old = std::getenv("TMPDIR");
        old_tmpdir_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", dir_.c_str(), 1);

        settings_.port = 0;
        settings_.allowed_origins = {"https://page.test", "vantoric://localhost"};
        settings_.model.program_dir = dir_ / "program";
        std::filesystem::create_directories(settings_.model.program_dir);
        const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
        settings_.model.model_server_url = refused;
        settings_.model.download_url = refused + "/model.gguf";
        settings_.model.check_probe_limit = std::chrono::seconds(1);
        settings_.model.model_request_limit = std::chrono::seconds(2);
    }

    void TearDown() override {
        if (old_tmpdir_) {
            ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The diagnostic log's lines without their time stamps.
    std::vector<std::string> log_lines() const {
        std::ifstream file(dir_ / "vantoric-server.log", std::ios::binary);
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(file, line)) {
            const std::size_t stamp_end = line.find("] ");
            lines.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 2));
        }
        return lines;
    }
    std::string log_text() const {
        std::ifstream file(dir_ / "vantoric-server.log", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::filesystem::path dir_;
    std::optional<std::string> old_tmpdir_;
    Settings settings_;
};

}  // namespace vl::server::testing
