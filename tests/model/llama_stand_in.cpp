// Stand-in for the model server in tests. Speaks GET /health and
// POST /v1/chat/completions on 127.0.0.1:<--port> (0: an ephemeral port, written to the
// file "port").
//
// Everything else lives in the directory of its own executable:
//   in:  "mode"           healthy (default) | never | nochoices | plaintext | echo | stall | raw
//        "ready_after_ms" /health says loading for this long after the start (default 0)
//        "content"        the reply's message content (default "[NAME] says hi")
//        "answer"         raw mode: the whole answer body, byte for byte
//   out: "starts"         one line per start: the process id
//        "argv"           the argument vector of the latest start, one argument per line
//        "request.json"   the latest chat request body, byte for byte
// It ends by itself when that directory is removed, or after two minutes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "tests/model/loopback_http.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path g_dir;

std::string read_text(const fs::path& path, std::string fallback) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fallback;
    }
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Written whole and then renamed, so a reader never sees half a file.
void write_file(const std::string& name, std::string_view data) {
    const fs::path temp = g_dir / (name + ".tmp" + std::to_string(::getpid()));
    {
        std::ofstream out(temp, std::ios::binary);
        out << data;
    }
    std::error_code ec;
    fs::rename(temp, g_dir / name, ec);
}

void append_line(const std::string& name, const std::string& line) {
    std::ofstream out(g_dir / name, std::ios::binary | std::ios::app);
    out << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = Clock::now();
    g_dir = fs::read_symlink("/proc/self/exe").parent_path();

    std::string args;
    int port = 0;
    for (int i = 0; i < argc; ++i) {
        args += argv[i];
        args += '\n';
        if (std::string_view(argv[i]) == "--port" && i + 1 < argc) {
            port = std::atoi(argv[i + 1]);
        }
    }
    write_file("argv", args);
    append_line("starts", std::to_string(::getpid()));

    const std::string mode = trimmed(read_text(g_dir / "mode", "healthy"));
    const auto ready_after =
        std::chrono::milliseconds(std::atol(read_text(g_dir / "ready_after_ms", "0").c_str()));
    const std::string content = read_text(g_dir / "content", "[NAME] says hi");

    auto handler = [&](int fd, const vl::test::HttpRequest& request) {
        using vl::test::http_answer;
        if (request.path == "/health") {
            const bool ready = mode != "never" && Clock::now() - started >= ready_after;
            vl::test::write_all(fd, ready ? http_answer(200, R"({"status":"ok"})")
                                          : http_answer(503, R"({"status":"loading model"})"));
            return;
        }
        if (request.path != "/v1/chat/completions") {
            vl::test::write_all(fd, http_answer(404, "File Not Found"));
            return;
        }
        write_file("request.json", request.body);
        if (mode == "nochoices") {
            vl::test::write_all(fd, http_answer(500, R"({"error":{"code":500,"message":"boom"}})"));
        } else if (mode == "plaintext") {
            vl::test::write_all(fd, http_answer(502, "<html>Bad Gateway</html>"));
        } else if (mode == "echo") {
            // The user's text back as an unterminated JSON string.
            std::string prompt;
            try {
                prompt = nlohmann::json::parse(request.body)["messages"][0]["content"];
            } catch (const std::exception&) {
            }
            const std::size_t at = prompt.rfind("Text: ");
            const std::string text = at == std::string::npos ? prompt : prompt.substr(at + 6);
            vl::test::write_all(fd, http_answer(200, "\"" + text));
        } else if (mode == "raw") {
            vl::test::write_all(fd, http_answer(200, read_text(g_dir / "answer", "")));
        } else if (mode == "stall") {
            std::this_thread::sleep_for(std::chrono::seconds(3));
        } else {
            const nlohmann::json reply = {
                {"choices",
                 {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
            vl::test::write_all(fd, http_answer(200, reply.dump()));
        }
    };

    std::unique_ptr<vl::test::LoopbackServer> listening;
    try {
        listening = std::make_unique<vl::test::LoopbackServer>(handler, port);
    } catch (const std::exception&) {
        return 1;  // the port is taken
    }
    vl::test::LoopbackServer& server = *listening;
    if (port == 0) {
        write_file("port", std::to_string(server.port()));
    }
    while (Clock::now() - started < std::chrono::minutes(2)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::error_code ec;
        if (!fs::exists(g_dir, ec)) {
            break;
        }
    }
    std::_Exit(0);  // connection threads may still be blocked; nothing needs unwinding
}
