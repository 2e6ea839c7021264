#pragma once

// A per-test temporary directory that is also the temporary directory of the logs (so the
// diagnostic log lands there) and the user's data directory (so no program started here
// reaches the user's data folder), with a program directory and a data folder for the model
// runtime, a model-server name of the test program's own and a model server address that
// refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raw_client.h"
#include "server/settings.h"
#include "tests/model/test_support.h"
#include "tests/support/temp_dir.h"

namespace vl::server::testing {

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_.port = 0;
        settings_.allowed_origins = {Origin::of_url("https://page.test").value(),
                                     Origin::of_url("vantoric://localhost").value()};
        settings_.model.program_dir = dir_ / "program";
        settings_.model.data_dir = dir_ / "data" / "vantoric-lab";
        settings_.model.model_server_name = vl::test::test_model_server_name();
        std::filesystem::create_directories(settings_.model.program_dir);
        const std::string refused = "http://127.0.0.1:" + std::to_string(closed_port());
        settings_.model.model_server_url = refused;
        settings_.model.download_url = refused + "/model.gguf";
        settings_.model.check_probe_limit = std::chrono::seconds(1);
        settings_.model.model_request_limit = std::chrono::seconds(2);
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

    test::TempDir temp_;
    test::ScopedEnv tmpdir_{test::kTempDirVariable, temp_.path().string()};
    test::ScopedEnv data_home_{test::kDataHomeVariable, (temp_.path() / "data").string()};
    const std::filesystem::path dir_ = temp_.path();
    Settings settings_;
};

}  // namespace vl::server::testing
