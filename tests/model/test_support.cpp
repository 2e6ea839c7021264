#include "tests/model/test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vl::test {

namespace fs = std::filesystem;

std::vector<std::string> log_messages(const ScopedTempDir& dir) {
    std::vector<std::string> messages;
    std::istringstream lines(read_file(dir.path() / "vantoric-server.log"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find("] ");
        messages.push_back(space == std::string::npos ? line : line.substr(space + 2));
    }
    return messages;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void install_stand_in(const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::copy_file(VL_STAND_IN_PATH, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
}

std::string test_model_server_name() {
    return "model-server-test-" + std::to_string(::getpid());
}

model::Settings test_settings(const fs::path& root, int server_port) {
    model::Settings settings;
    settings.program_dir = root / "program";
    settings.data_dir = root / "data" / "vantoric-lab";
    settings.model_server_name = test_model_server_name();
    settings.model_server_url = "http://127.0.0.1:" + std::to_string(server_port);
    settings.download_url = "http://127.0.0.1:1/unused";
    return settings;
}

bool process_alive(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // "pid (comm) S ...": the state follows the last ')'.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

}  // namespace vl::test
