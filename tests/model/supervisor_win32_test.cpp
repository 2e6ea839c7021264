// The model-server supervisor on Windows, end to end: the Task Scheduler is the stand-in
// schtasks.exe that the settings name (it reads the task's XML with the system's XML parser
// and checks it), the task runs the real launcher, and the model server it starts is the
// model-server stand-in.
#include <windows.h>
// After windows.h:
#include <sddl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/owner_only_win32.h"
#include "base/text_win32.h"
#include "model/process.h"
#include "model/runtime.h"
#include "tests/model/loopback_http.h"
#include "tests/model/test_support.h"

namespace vl::model {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> lines_of(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(test::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::string user_sid() {
    const std::vector<unsigned char> sid = win32::process_user_sid(::GetCurrentProcess());
    wchar_t* text = nullptr;
    if (sid.empty() || !::ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text)) {
        return "";
    }
    const std::string result = win32::to_utf8(text);
    ::LocalFree(text);
    return result;
}

// The process that started a process, from a snapshot of them.
DWORD parent_of(DWORD pid) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            parent = entry.th32ParentProcessID;
        }
    }
    ::CloseHandle(snapshot);
    return parent;
}

std::wstring image_of(DWORD pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    std::wstring path(MAX_PATH, L'\0');
    DWORD size = MAX_PATH;
    if (process == nullptr || !::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
        size = 0;
    }
    if (process != nullptr) {
        ::CloseHandle(process);
    }
    path.resize(size);
    return path;
}

// The subsystem of a Windows executable, from its PE header.
int subsystem_of(const fs::path& program) {
    const std::string image = test::read_file(program);
    if (image.size() < 0x40) {
        return -1;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem;
}

class SupervisorTest : public ::testing::Test {
  protected:
    const fs::path scheduler_dir = test::executable_path().parent_path() / "task-scheduler";
    test::ScopedTempDir dir;
    int port = test::free_loopback_port();
    Settings settings = fast_settings(dir.path() / "root dir");  // a blank inside, on purpose
    fs::path program_dir = settings.program_dir;
    fs::path program = program_dir / settings.model_server_name;
    fs::path model = program_dir / "models" / "model.gguf";
    std::string task_name = "ZEBLlama-" + user_sid();

    Settings fast_settings(const fs::path& root) const {
        Settings s = test::test_settings(root, port);
        s.stop_pause = std::chrono::milliseconds(50);
        s.poll_pause = std::chrono::milliseconds(100);
        s.poll_attempts = 100;
        s.task_scheduler = scheduler_dir / "schtasks.exe";
        return s;
    }

    void SetUp() override {
        std::error_code ec;
        fs::remove_all(scheduler_dir, ec);
        fs::create_directories(scheduler_dir);
        fs::copy_file(VL_SCHTASKS_STAND_IN_PATH, scheduler_dir / "schtasks.exe");
    }
    void TearDown() override {
        platform::kill_own_processes_named(settings.model_server_name);
        std::error_code ec;
        fs::remove_all(scheduler_dir, ec);
    }

    void install(std::string_view mode, int ready_after_ms = 0) {
        test::install_stand_in(program);
        fs::copy_file(VL_LAUNCHER_PATH, program_dir / platform::kModelServerLauncherName,
                      fs::copy_options::overwrite_existing);
        test::write_file(program_dir / "mode", mode);
        test::write_file(program_dir / "ready_after_ms", std::to_string(ready_after_ms));
        test::write_file(model, "GGUF");
    }

    std::vector<json> scheduler_calls() const {
        std::vector<json> calls;
        for (const std::string& line : lines_of(scheduler_dir / "schtasks-calls")) {
            calls.push_back(json::parse(line));
        }
        return calls;
    }

    json kept_task() const {
        return json::parse(test::read_file(scheduler_dir / ("task-" + task_name + ".json")));
    }
};

// The task is the user's own (named with their SID, run with their token, no stored password
// nor highest run level), hidden, at normal priority, unaffected by batteries and without a
// time limit; its action is the launcher, a GUI program, which starts the server in a job
// of its own with every argument quoted, blanks and all.
TEST_F(SupervisorTest, StartsTheServerThroughAHiddenTaskOfTheUser) {
    install("healthy", 300);
    EXPECT_EQ(start_llama(settings).status, StartStatus::Started);
    EXPECT_TRUE(check_llama(settings));

    const std::vector<std::string> expected_argv = {program.string(),
                                                    "-m",
                                                    model.string(),
                                                    "--port",
                                                    std::to_string(port),
                                                    "--host",
                                                    "127.0.0.1",
                                                    "-c",
                                                    "2048",
                                                    "-n",
                                                    "512",
                                                    "--log-disable",
                                                    "-ngl",
                                                    "0"};
    EXPECT_EQ(lines_of(program_dir / "argv"), expected_argv);
    const std::vector<std::string> starts = lines_of(program_dir / "starts");
    ASSERT_EQ(starts.size(), 1u);

    const std::vector<json> calls = scheduler_calls();
    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0].size(), 6u) << calls[0].dump();
    EXPECT_EQ(calls[0][0], "/Create");
    EXPECT_EQ(calls[0][1], "/TN");
    EXPECT_EQ(calls[0][2], task_name);
    EXPECT_EQ(calls[0][3], "/XML");
    EXPECT_EQ(calls[0][5], "/F");
    EXPECT_FALSE(fs::exists(win32::to_wide(calls[0][4].get<std::string>())))
        << "the definition's file is left behind";
    EXPECT_EQ(calls[1], (json{"/Run", "/TN", task_name}));

    const fs::path launcher = program_dir / platform::kModelServerLauncherName;
    const json task = kept_task();
    EXPECT_EQ(task["command"], launcher.string());
    EXPECT_EQ(task["arguments"].get<std::string>().rfind(
                  "\"" + program.string() + "\" -m \"" + model.string() + "\" --port ", 0),
              0u)
        << task.dump();
    EXPECT_EQ(task["user_id"], user_sid());
    EXPECT_EQ(task["logon_type"], "InteractiveToken");
    EXPECT_EQ(task["run_level"], "LeastPrivilege");
    EXPECT_EQ(task["disallow_start_on_batteries"], "false");
    EXPECT_EQ(task["stop_going_on_batteries"], "false");
    EXPECT_EQ(task["execution_time_limit"], "PT0S");
    EXPECT_EQ(task["priority"], "5");
    EXPECT_EQ(task["hidden"], "true");
    EXPECT_EQ(task["enabled"], "true");
    EXPECT_EQ(task["multiple_instances"], "StopExisting");
    EXPECT_TRUE(task["triggers"].is_null()) << "the task runs on demand only";

    // The server runs under the launcher, a GUI program, inside the launcher's job.
    EXPECT_EQ(subsystem_of(launcher), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    const DWORD server = static_cast<DWORD>(std::stoul(starts[0]));
    EXPECT_EQ(fs::path(image_of(parent_of(server))).filename(), launcher.filename());
    HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, server);
    ASSERT_NE(process, nullptr);
    BOOL in_job = FALSE;
    EXPECT_TRUE(::IsProcessInJob(process, nullptr, &in_job));
    EXPECT_TRUE(in_job);
    ::CloseHandle(process);

    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], "llama-server started: " + program.string());
    EXPECT_TRUE(log[2].starts_with("llama-server ready after ")) << log[2];
}

// Ending the task (as an uninstall does) ends the launcher, and its job the server; the task
// is deleted.
TEST_F(SupervisorTest, RemovingTheTaskEndsTheServer) {
    install("healthy");
    ASSERT_EQ(start_llama(settings).status, StartStatus::Started);
    const std::vector<std::string> starts = lines_of(program_dir / "starts");
    ASSERT_EQ(starts.size(), 1u);
    const long server = std::stol(starts[0]);
    const DWORD launcher = parent_of(static_cast<DWORD>(server));
    ASSERT_NE(launcher, 0u);

    // The stand-in's /End does not end processes: the launcher is ended as the Task Scheduler
    // ends a task's process.
    test::kill_process(static_cast<long>(launcher));
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(server); }));
    std::string error;
    EXPECT_TRUE(platform::remove_model_server_task(model_server_task(settings), error)) << error;
    EXPECT_FALSE(fs::exists(scheduler_dir / ("task-" + task_name + ".json")));
    const std::vector<json> calls = scheduler_calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], (json{"/End", "/TN", task_name}));
    EXPECT_EQ(calls.back(), (json{"/Delete", "/TN", task_name, "/F"}));
}

// The system's Task Scheduler takes the definition as it is: here wine's, which reads it with
// a parser of its own and keeps what it read in the system's Tasks folder, as Windows does
// (its copy leaves out the principal, which the stand-in's test checks). The task is deleted
// again.
TEST_F(SupervisorTest, TheSystemsTaskSchedulerTakesTheDefinition) {
    install("healthy");
    settings.task_scheduler.clear();
    settings.poll_attempts = 1;
    start_llama(settings);
    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "llama-server started: " + program.string());

    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    const fs::path kept = fs::path(std::wstring(system, length)) / "tasks" / task_name;
    const std::string definition = test::read_file(kept);
    for (const char* setting : {"<Hidden>true</Hidden>", "<Priority>5</Priority>",
                                "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>",
                                "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>",
                                "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"}) {
        EXPECT_NE(definition.find(setting), std::string::npos) << setting << "\n" << definition;
    }
    std::string error;
    EXPECT_TRUE(platform::remove_model_server_task(model_server_task(settings), error)) << error;
    EXPECT_FALSE(fs::exists(kept));
}

// A task of that name left from before may run something else: a failed registration runs
// nothing, and schtasks' message (in the console's code page) reaches the log readable.
TEST_F(SupervisorTest, AFailedRegistrationRunsNoTask) {
    install("healthy");
    test::write_file(scheduler_dir / "schtasks-fail", "/Create");
    test::write_file(scheduler_dir / "schtasks-fail-message", "Zugriff verweigert (Überprüfung)");
    settings.poll_attempts = 3;
    EXPECT_EQ(start_llama(settings).status, StartStatus::StartingInBackground);
    const std::vector<json> calls = scheduler_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], "/Create");
    EXPECT_FALSE(fs::exists(program_dir / "starts"));
    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1],
              "llama-server start failed: schtasks /Create failed with status 1: ERROR: Zugriff "
              "verweigert (Überprüfung)");
}

// Without the launcher beside the program nothing is registered.
TEST_F(SupervisorTest, AMissingLauncherRegistersNothing) {
    install("healthy");
    fs::remove(program_dir / platform::kModelServerLauncherName);
    settings.poll_attempts = 2;
    EXPECT_EQ(start_llama(settings).status, StartStatus::StartingInBackground);
    EXPECT_TRUE(scheduler_calls().empty());
    const std::vector<std::string> log = test::log_messages(dir);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "llama-server start failed: the launcher " +
                          (program_dir / platform::kModelServerLauncherName).string() +
                          " is missing");
}

// A stale model server of this user, wherever its file lies, is ended before the start.
TEST_F(SupervisorTest, StaleInstancesAreStoppedFirst) {
    install("healthy");
    const fs::path old_program = dir.path() / "old" / settings.model_server_name;
    test::install_stand_in(old_program);
    test::write_file(old_program.parent_path() / "mode", "never");
    const platform::SpawnResult stale =
        platform::spawn_detached_process({old_program.string(), "--port", "0"});
    ASSERT_TRUE(stale.started) << stale.error;
    ASSERT_TRUE(test::eventually([&] { return fs::exists(old_program.parent_path() / "port"); }));

    EXPECT_EQ(start_llama(settings).status, StartStatus::Started);
    EXPECT_FALSE(test::process_alive(stale.pid));
    EXPECT_EQ(lines_of(program_dir / "starts").size(), 1u);
}

}  // namespace
}  // namespace vl::model
