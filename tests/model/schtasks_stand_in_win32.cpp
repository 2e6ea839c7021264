// Stand-in for the Task Scheduler's schtasks.exe in tests, placed beside the test program
// (where the supervisor looks before the system's). It keeps one task's action and runs it:
//
//   schtasks /Create /TN <name> /TR <command line> ... -> keeps the command line; status 0
//   schtasks /Run /TN <name>                          -> starts that command line detached
//
// Every call is recorded in the file "schtasks-calls" of its own directory, one JSON array of
// its arguments per line. A file "schtasks-fail" there holding an option ("/Create", "/Run")
// makes that step fail with status 1 and do nothing.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_win32.h"

namespace fs = std::filesystem;
using vl::win32::to_utf8;

namespace {

fs::path own_directory() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

std::wstring option_value(const std::vector<std::wstring>& args, std::wstring_view option) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (::_wcsicmp(args[i].c_str(), std::wstring(option).c_str()) == 0) {
            return args[i + 1];
        }
    }
    return {};
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const std::vector<std::wstring> args(argv, argv + argc);
    ::LocalFree(argv);
    const fs::path dir = own_directory();

    nlohmann::json call = nlohmann::json::array();
    for (std::size_t i = 1; i < args.size(); ++i) {
        call.push_back(to_utf8(args[i]));
    }
    std::ofstream(dir / "schtasks-calls", std::ios::binary | std::ios::app) << call.dump() << '\n';

    const std::wstring step = args.size() > 1 ? args[1] : L"";
    std::string fail = read_text(dir / "schtasks-fail");
    while (!fail.empty() && (fail.back() == '\n' || fail.back() == '\r')) {
        fail.pop_back();
    }
    if (!fail.empty() && fail == to_utf8(step)) {
        std::printf("ERROR: Access is denied.\n");
        return 1;
    }
    const fs::path task = dir / ("task-" + to_utf8(option_value(args, L"/TN")));
    if (step == L"/Create") {
        std::ofstream(task, std::ios::binary) << to_utf8(option_value(args, L"/TR"));
        std::printf("SUCCESS: The scheduled task has successfully been created.\n");
        return 0;
    }
    if (step == L"/Run") {
        std::wstring line = vl::win32::to_wide(read_text(task));
        if (line.empty()) {
            std::printf("ERROR: The system cannot find the file specified.\n");
            return 1;
        }
        // The task's command line as the Task Scheduler takes it apart: the program, then
        // its arguments.
        int count = 0;
        wchar_t** parts = ::CommandLineToArgvW(line.c_str(), &count);
        const std::wstring program = count > 0 ? parts[0] : L"";
        ::LocalFree(parts);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                              CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                              &startup, &process)) {
            std::printf("ERROR: cannot start the task's program.\n");
            return 1;
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        std::printf("SUCCESS: Attempted to run the scheduled task.\n");
        return 0;
    }
    return 1;
}
