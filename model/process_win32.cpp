// Windows backend of the process services: CreateProcessW, the Task Scheduler's schtasks
// and process snapshots.
#include <windows.h>
// After windows.h:
#include <sddl.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <system_error>

#include "base/fatal.h"
#include "base/log.h"
#include "base/owner_only_win32.h"
#include "base/paths.h"
#include "base/text_win32.h"
#include "model/process.h"

namespace vl::model::platform {

const std::string_view kModelServerProgramName = "llama-server.exe";
const std::string_view kModelServerLauncherName = "vantoric-model-launcher.exe";

namespace {

// The scheduled task that runs the model server, one per user (its name ends with the user's
// SID, so that users of one machine never replace each other's), replaced at every start.
constexpr std::wstring_view kTaskNamePrefix = L"ZEBLlama-";
// The task's priority: 4 to 6 run the process at normal priority (7, the default, below it).
constexpr int kTaskPriority = 5;
// The longest command line that CreateProcess takes, which the task's action becomes.
constexpr std::size_t kMaxCommandLine = 32767;
// How long one schtasks run may take before it is given up, and how often its output is
// looked at meanwhile.
constexpr std::chrono::seconds kHelperTimeout{30};
constexpr DWORD kHelperPollMs = 20;

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::wstring command_line(const std::vector<std::wstring>& argv) {
    std::wstring line;
    for (const std::wstring& argument : argv) {
        if (!line.empty()) {
            line += L' ';
        }
        line += win32::quote_argument(argument);
    }
    return line;
}

std::vector<std::wstring> wide_arguments(const std::vector<std::string>& argv) {
    std::vector<std::wstring> wide;
    wide.reserve(argv.size());
    for (const std::string& argument : argv) {
        wide.push_back(win32::to_wide(argument));
    }
    return wide;
}

struct HelperResult {
    bool started = false;
    DWORD status = 0;
    std::string output;  // standard output and standard error together
    std::string error;   // when not started or not ended in time
};

// Runs a console helper (argv[0] is its full path) without a window, with an empty standard
// input and its output captured, and waits for it.
HelperResult run_helper(const std::vector<std::wstring>& argv) {
    HelperResult result;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    if (!::CreatePipe(&read_raw, &write_raw, &inheritable, 0)) {
        result.error = "cannot create a pipe: " + win32::error_text(::GetLastError());
        return result;
    }
    UniqueHandle read_end(read_raw);
    UniqueHandle write_end(write_raw);
    ::SetHandleInformation(read_raw, HANDLE_FLAG_INHERIT, 0);
    UniqueHandle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, OPEN_EXISTING, 0, nullptr));

    // Only these three handles reach the helper.
    HANDLE inherited[] = {null_input.get(), write_raw};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes_buffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_buffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        result.error = "cannot prepare the process start: " + win32::error_text(::GetLastError());
        return result;
    }
    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = write_raw;
    startup.StartupInfo.hStdError = write_raw;
    startup.lpAttributeList = attributes;
    std::wstring line = command_line(argv);
    PROCESS_INFORMATION process{};
    const BOOL created = ::CreateProcessW(
        argv[0].c_str(), line.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
        nullptr, &startup.StartupInfo, &process);
    const DWORD create_error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    write_end.reset();  // the helper holds the only write end now
    if (!created) {
        result.error = win32::error_text(create_error);
        return result;
    }
    result.started = true;
    UniqueHandle process_handle(process.hProcess);
    UniqueHandle thread_handle(process.hThread);

    // The output is read as it comes, without a read that could block: another process may
    // hold the pipe open after the helper has ended. A helper that hangs is ended.
    const auto deadline = std::chrono::steady_clock::now() + kHelperTimeout;
    char buffer[4096];
    for (;;) {
        const bool ended = ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        DWORD available = 0;
        while (::PeekNamedPipe(read_end.get(), nullptr, 0, nullptr, &available, nullptr) &&
               available > 0) {
            DWORD got = 0;
            if (!::ReadFile(read_end.get(), buffer,
                            available < sizeof buffer ? available : DWORD{sizeof buffer}, &got,
                            nullptr) ||
                got == 0) {
                break;
            }
            result.output.append(buffer, got);
        }
        if (ended) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.error =
                "did not end within " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(kHelperTimeout).count()) +
                " s";
            ::TerminateProcess(process.hProcess, 1);
            ::WaitForSingleObject(process.hProcess, INFINITE);
            break;
        }
        ::WaitForSingleObject(process.hProcess, kHelperPollMs);
    }
    ::GetExitCodeProcess(process.hProcess, &result.status);
    return result;
}

std::string helper_failure(const char* step, const HelperResult& run) {
    std::string text = std::string("schtasks ") + step;
    if (!run.started) {
        return text + " could not start: " + run.error;
    }
    if (!run.error.empty()) {
        return text + " " + run.error;
    }
    // Console programs write in the OEM code page.
    std::string output = win32::from_code_page(run.output, CP_OEMCP);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return text + " failed with status " + std::to_string(run.status) +
           (output.empty() ? "" : ": " + output);
}

bool succeeded(const HelperResult& run) {
    return run.started && run.error.empty() && run.status == 0;
}

// The current user's SID as text ("S-1-5-21-..."); empty when it cannot be read.
std::wstring current_user_sid() {
    std::vector<unsigned char> sid = win32::process_user_sid(::GetCurrentProcess());
    wchar_t* text = nullptr;
    if (sid.empty() || !::ConvertSidToStringSidW(sid.data(), &text)) {
        return {};
    }
    std::wstring result(text);
    ::LocalFree(text);
    return result;
}

std::wstring task_name(const std::wstring& sid) {
    return std::wstring(kTaskNamePrefix) + sid;
}

// The system's schtasks.exe, unless the caller names another. Neither the program's folder,
// the current directory nor PATH is searched.
std::wstring task_scheduler_program(const ModelServerTask& task) {
    if (!task.scheduler.empty()) {
        return task.scheduler.wstring();
    }
    wchar_t system[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    return (std::filesystem::path(std::wstring(system, length < MAX_PATH ? length : 0)) /
            "schtasks.exe")
        .wstring();
}

std::wstring xml_escaped(std::wstring_view text) {
    std::wstring escaped;
    for (const wchar_t c : text) {
        switch (c) {
            case L'&':
                escaped += L"&amp;";
                break;
            case L'<':
                escaped += L"&lt;";
                break;
            case L'>':
                escaped += L"&gt;";
                break;
            case L'"':
                escaped += L"&quot;";
                break;
            case L'\'':
                escaped += L"&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The task's definition in the Task Scheduler's XML schema: run on demand only (no trigger),
// as the user, in their session with their own token (no password stored, no elevation),
// hidden, at normal priority, on batteries too, with no time limit; a second run replaces a
// running one.
std::wstring task_definition(const std::wstring& sid, const std::wstring& command,
                             const std::wstring& arguments) {
    return L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
           L"<Task version=\"1.2\" "
           L"xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
           L"  <RegistrationInfo>\r\n"
           L"    <Description>Vantoric Lab: the local model server</Description>\r\n"
           L"  </RegistrationInfo>\r\n"
           L"  <Principals>\r\n"
           L"    <Principal id=\"Author\">\r\n"
           L"      <UserId>" +
           xml_escaped(sid) +
           L"</UserId>\r\n"
           L"      <LogonType>InteractiveToken</LogonType>\r\n"
           L"      <RunLevel>LeastPrivilege</RunLevel>\r\n"
           L"    </Principal>\r\n"
           L"  </Principals>\r\n"
           L"  <Settings>\r\n"
           L"    <MultipleInstancesPolicy>StopExisting</MultipleInstancesPolicy>\r\n"
           L"    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
           L"    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
           L"    <AllowHardTerminate>true</AllowHardTerminate>\r\n"
           L"    <StartWhenAvailable>false</StartWhenAvailable>\r\n"
           L"    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\r\n"
           L"    <IdleSettings>\r\n"
           L"      <StopOnIdleEnd>false</StopOnIdleEnd>\r\n"
           L"      <RestartOnIdle>false</RestartOnIdle>\r\n"
           L"    </IdleSettings>\r\n"
           L"    <AllowStartOnDemand>true</AllowStartOnDemand>\r\n"
           L"    <Enabled>true</Enabled>\r\n"
           L"    <Hidden>true</Hidden>\r\n"
           L"    <RunOnlyIfIdle>false</RunOnlyIfIdle>\r\n"
           L"    <WakeToRun>false</WakeToRun>\r\n"
           L"    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
           L"    <Priority>" +
           std::to_wstring(kTaskPriority) +
           L"</Priority>\r\n"
           L"  </Settings>\r\n"
           L"  <Actions Context=\"Author\">\r\n"
           L"    <Exec>\r\n"
           L"      <Command>" +
           xml_escaped(command) +
           L"</Command>\r\n"
           L"      <Arguments>" +
           xml_escaped(arguments) +
           L"</Arguments>\r\n"
           L"    </Exec>\r\n"
           L"  </Actions>\r\n"
           L"</Task>\r\n";
}

// A file of the temporary directory that holds a task's definition for schtasks, in the
// encoding the Task Scheduler writes its own (UTF-16 with a byte-order mark); removed when
// the object goes.
class TaskFile {
  public:
    explicit TaskFile(const std::wstring& xml) {
        const std::filesystem::path directory = vl::platform::temp_directory();
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const std::filesystem::path candidate =
                directory / ("vantoric-task-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount64() + attempt) + ".xml");
            UniqueHandle file(::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
            if (file.get() == INVALID_HANDLE_VALUE) {
                error_ = win32::error_text(::GetLastError());
                continue;
            }
            std::wstring content = L"\xFEFF" + xml;
            DWORD written = 0;
            const auto bytes = static_cast<DWORD>(content.size() * sizeof(wchar_t));
            const bool complete =
                ::WriteFile(file.get(), content.data(), bytes, &written, nullptr) &&
                written == bytes;
            file.reset();
            if (!complete) {
                error_ = win32::error_text(::GetLastError());
                ::DeleteFileW(candidate.c_str());
                return;
            }
            path_ = candidate;
        }
    }
    ~TaskFile() {
        if (!path_.empty()) {
            ::DeleteFileW(path_.c_str());
        }
    }
    TaskFile(const TaskFile&) = delete;
    TaskFile& operator=(const TaskFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& error() const { return error_; }

  private:
    std::filesystem::path path_;
    std::string error_;
};

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    const wchar_t* path = ::_wgetenv(L"PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    const std::wstring wide_name = win32::to_wide(name);
    std::wstring_view rest = path;
    while (true) {
        const std::size_t separator = rest.find(L';');
        std::wstring_view dir = rest.substr(0, separator);
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
            dir = dir.substr(1, dir.size() - 2);
        }
        // An empty entry would mean the current directory: never searched.
        if (!dir.empty()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / wide_name;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) {
                return candidate;
            }
        }
        if (separator == std::wstring_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(separator + 1);
    }
}

SpawnResult spawn_detached_process(const std::vector<std::string>& argv) {
    expect(!argv.empty(), "spawn_detached_process needs a program");
    const std::vector<std::wstring> wide = wide_arguments(argv);
    std::wstring line = command_line(wide);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No console, no handle of ours, out of our console's signals and of our job, if the job
    // lets it go.
    constexpr DWORD kFlags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP |
                             CREATE_UNICODE_ENVIRONMENT | CREATE_BREAKAWAY_FROM_JOB;
    BOOL created = ::CreateProcessW(wide[0].c_str(), line.data(), nullptr, nullptr, FALSE, kFlags,
                                    nullptr, nullptr, &startup, &process);
    if (!created && ::GetLastError() == ERROR_ACCESS_DENIED) {
        created = ::CreateProcessW(wide[0].c_str(), line.data(), nullptr, nullptr, FALSE,
                                   kFlags & ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), nullptr,
                                   nullptr, &startup, &process);
    }
    if (!created) {
        return {false, 0, win32::error_text(::GetLastError())};
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {true, static_cast<long>(process.dwProcessId), {}};
}

SpawnResult start_model_server(const std::vector<std::string>& argv, const ModelServerTask& task) {
    expect(!argv.empty(), "start_model_server needs a program");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(task.launcher, ec)) {
        return {false, 0,
                "the launcher " + win32::to_utf8(task.launcher.wstring()) + " is missing"};
    }
    // The launcher's command line: the launcher, then the server and its arguments, each
    // quoted.
    const std::wstring launcher = task.launcher.wstring();
    const std::wstring arguments = command_line(wide_arguments(argv));
    if (win32::quote_argument(launcher).size() + 1 + arguments.size() >= kMaxCommandLine) {
        return {false, 0,
                "the model server's command line has " + std::to_string(arguments.size()) +
                    " characters; a process takes " + std::to_string(kMaxCommandLine - 1)};
    }
    const std::wstring sid = current_user_sid();
    if (sid.empty()) {
        return {false, 0, "cannot tell the current user's SID"};
    }
    const TaskFile definition(task_definition(sid, launcher, arguments));
    if (definition.path().empty()) {
        return {false, 0, "cannot write the task's definition: " + definition.error()};
    }
    const std::wstring schtasks = task_scheduler_program(task);
    const std::wstring name = task_name(sid);
    const HelperResult created = run_helper(
        {schtasks, L"/Create", L"/TN", name, L"/XML", definition.path().wstring(), L"/F"});
    if (!succeeded(created)) {
        // A task of that name left from before may run something else: it is not started.
        return {false, 0, helper_failure("/Create", created)};
    }
    const HelperResult run = run_helper({schtasks, L"/Run", L"/TN", name});
    if (!succeeded(run)) {
        return {false, 0, helper_failure("/Run", run)};
    }
    return {true, 0, {}};
}

bool remove_model_server_task(const ModelServerTask& task, std::string& error) {
    const std::wstring sid = current_user_sid();
    if (sid.empty()) {
        error = "cannot tell the current user's SID";
        return false;
    }
    const std::wstring schtasks = task_scheduler_program(task);
    const std::wstring name = task_name(sid);
    // Ending the task ends the launcher, whose job ends the model server with it; a task
    // that does not run (or is not there) fails here harmlessly.
    (void)run_helper({schtasks, L"/End", L"/TN", name});
    const HelperResult deleted = run_helper({schtasks, L"/Delete", L"/TN", name, L"/F"});
    if (succeeded(deleted)) {
        return true;
    }
    // Not there (any more) is what was wanted.
    const HelperResult query = run_helper({schtasks, L"/Query", L"/TN", name});
    if (query.started && query.error.empty() && query.status != 0) {
        return true;
    }
    error = helper_failure("/Delete", deleted);
    return false;
}

int kill_own_processes_named(std::string_view name) {
    std::vector<unsigned char> sid = win32::process_user_sid(::GetCurrentProcess());
    if (sid.empty()) {
        return 0;
    }
    const std::wstring wide_name = win32::to_wide(name);
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const DWORD self = ::GetCurrentProcessId();
    int ended = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == self || ::_wcsicmp(entry.szExeFile, wide_name.c_str()) != 0) {
            continue;
        }
        // The handle holds the process: the number cannot pass to another one meanwhile.
        const UniqueHandle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE,
                          FALSE, entry.th32ProcessID));
        if (!process || win32::process_user_sid(process.get()) != sid) {
            continue;  // gone, or another user's
        }
        if (::TerminateProcess(process.get(), 1)) {
            ::WaitForSingleObject(process.get(), 5000);
            ++ended;
        }
    }
    return ended;
}

FileLock::~FileLock() {
    if (handle_ != -1) {
        // Closing the handle releases its lock.
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

FileLock::Status FileLock::try_lock(const std::filesystem::path& path) {
    if (handle_ != -1) {
        return Status::Locked;
    }
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = "cannot open " + win32::to_utf8(path.wstring()) + ": " +
                 win32::error_text(::GetLastError());
        return Status::Failed;
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            return Status::Busy;
        }
        error_ = "cannot lock " + win32::to_utf8(path.wstring()) + ": " + win32::error_text(error);
        return Status::Failed;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return Status::Locked;
}

bool FileLock::held(const std::filesystem::path& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    OVERLAPPED whole{};
    const bool free = ::LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
    if (free) {
        ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    ::CloseHandle(file);
    return !free;
}

}  // namespace vl::model::platform
