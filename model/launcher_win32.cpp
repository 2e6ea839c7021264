// vantoric-model-launcher: what the model server's scheduled task runs. A GUI program, so
// that the task opens no console window; it starts the model server (a console program)
// without a console, with its standard streams on the null device, inside a job object that
// ends the server when the launcher ends (an ended task, a killed launcher), waits for it and
// ends with its exit status.
//
//   vantoric-model-launcher <program> [arguments...]   run the model server
//   vantoric-model-launcher --remove-task              end and delete this user's task
//
// The second form is what an uninstall runs; it ends with 0 when no task is left.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "base/text_win32.h"
#include "model/process.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kStartFailedStatus = 127;

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

std::vector<std::wstring> own_arguments() {
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    if (argv != nullptr) {
        arguments.assign(argv, argv + count);
        ::LocalFree(argv);
    }
    return arguments;
}

// A job whose processes end when its last handle (this process's) closes.
UniqueHandle make_job() {
    UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
        return nullptr;
    }
    return job;
}

int run_server(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!line.empty()) {
            line += L' ';
        }
        line += vl::win32::quote_argument(arguments[i]);
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    UniqueHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                           OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device.get();
    startup.hStdOutput = null_device.get();
    startup.hStdError = null_device.get();
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that nothing it starts escapes it.
    if (!::CreateProcessW(arguments[1].c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                          nullptr, &startup, &process)) {
        return kStartFailedStatus;
    }
    UniqueHandle process_handle(process.hProcess);
    UniqueHandle thread_handle(process.hThread);
    // Without a job (one that forbids nesting) the server still runs; it just outlives an
    // ended launcher.
    UniqueHandle job = make_job();
    if (job) {
        ::AssignProcessToJobObject(job.get(), process.hProcess);
    }
    ::ResumeThread(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    ::GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}

}  // namespace

int main() {
    const std::vector<std::wstring> arguments = own_arguments();
    if (arguments.size() == 2 && arguments[1] == L"--remove-task") {
        std::string error;
        return vl::model::platform::remove_model_server_task({}, error) ? 0 : 1;
    }
    if (arguments.size() < 2) {
        return kUsageStatus;
    }
    return run_server(arguments);
}
