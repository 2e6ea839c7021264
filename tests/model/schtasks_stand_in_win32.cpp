// Stand-in for the Task Scheduler's schtasks.exe in tests (the tests name it to the
// supervisor). It keeps the tasks of its own directory and runs them:
//
//   schtasks /Create /TN <name> /XML <file> /F -> reads the definition as the Task Scheduler
//                                                does (an XML parser of the system, MSXML),
//                                                checks it and keeps it; status 0
//   schtasks /Run /TN <name>                   -> starts the task's action detached
//   schtasks /End /TN <name>, /Query /TN <name>, /Delete /TN <name> /F
//
// A definition that is not UTF-16 with a byte-order mark, not well-formed, not a task of
// the Task Scheduler's schema, or holds a value the schema does not take is refused with
// status 1, as schtasks refuses it.
//
// Records, in its own directory: "schtasks-calls", one JSON array of the arguments per
// call; "task-<name>.json", the kept task (its action and the settings the tests look at).
// A file "schtasks-fail" holding an option ("/Create", "/Run") makes that step fail with
// status 1, printing the message of "schtasks-fail-message" (UTF-8) in the OEM code page
// as schtasks does.
#include <windows.h>
// After windows.h:
#include <msxml2.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_win32.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vl::win32::to_utf8;
using vl::win32::to_wide;

namespace {

// Every XPath below reaches this namespace through the prefix "t:", so an element of the same
// local name in another namespace does not match and such a definition is refused as not a task.
constexpr wchar_t kTaskNamespace[] = L"http://schemas.microsoft.com/windows/2004/02/mit/task";
// {88d96a05-f192-11d4-a65f-0040963251e5}
constexpr CLSID kDomDocument60 = {
    0x88d96a05, 0xf192, 0x11d4, {0xa6, 0x5f, 0x00, 0x40, 0x96, 0x32, 0x51, 0xe5}};
// {2933bf95-7b36-11d2-b20e-00c04f983e60}
constexpr IID kIidDomDocument2 = {
    0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

fs::path own_directory() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return fs::path(path).parent_path();
}

// A file that cannot be opened yields an empty string, not an error; that is how a missing
// "schtasks-fail" means that no step fails.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

// Starts at 1 to skip the program name and stops one short of the end so that args[i + 1] exists;
// the match ignores case. For {"schtasks", "/Run", "/tn", "x"} and "/TN" it gives "x". An option
// that is missing, or that is last with no value, gives an empty string.
std::wstring option_value(const std::vector<std::wstring>& args, std::wstring_view option) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (::_wcsicmp(args[i].c_str(), std::wstring(option).c_str()) == 0) {
            return args[i + 1];
        }
    }
    return {};
}

// What schtasks prints, in the console's (OEM) code page.
void print(const std::string& utf8) {
    // The newline is added before the conversion so that it too comes out in the OEM code page.
    // The first call, with no buffer, only measures the size in bytes, and the second fills a
    // string of exactly that size.
    const std::wstring wide = to_wide(utf8 + "\n");
    const int size = ::WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                          size, nullptr, nullptr);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Every refusal prints "ERROR: " and the reason, then gives status 1.
int refuse(const std::string& why) {
    print("ERROR: " + why);
    return 1;
}

// Owns one BSTR and frees it on destruction. Copying is deleted so that it is freed once. out()
// lets a COM call allocate into an empty Bstr.
class Bstr {
  public:
    explicit Bstr(const std::wstring& text) : value_(::SysAllocString(text.c_str())) {}
    Bstr() = default;
    ~Bstr() { ::SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }
    BSTR* out() { return &value_; }
    // A null BSTR reads as an empty string.
    std::wstring text() const { return value_ != nullptr ? std::wstring(value_) : L""; }

  private:
    BSTR value_ = nullptr;
};

// Releases the held interface when it leaves scope, so each early return in read_definition drops
// the document or node. The creating call fills p through &p.
template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p != nullptr) {
            p->Release();
        }
    }
};

// The task definition as the stand-in keeps it, or the reason it is refused.
struct Definition {
    // Holds the kept fields only when error is empty.
    json task;
    std::string error;
};

// Checks run in this order: the UTF-16 little-endian byte-order mark (bytes FF FE); well-formed
// XML as MSXML 6 loads it; a Task root in the task namespace with version 1.2; and last, each
// value the tests read. For the values, the last bad one names the error, because take overwrites
// it.
Definition read_definition(const fs::path& file) {
    const std::string bytes = read_text(file);
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xFE) {
        return {{}, "the task definition is not UTF-16 with a byte-order mark"};
    }
    Released<IXMLDOMDocument2> document;
    // COM must already be initialised on this thread; main does that before it calls here.
    if (FAILED(::CoCreateInstance(kDomDocument60, nullptr, CLSCTX_INPROC_SERVER, kIidDomDocument2,
                                  reinterpret_cast<void**>(&document.p)))) {
        return {{}, "no XML parser"};
    }
    // With async off, load returns only after parsing, so loaded is final. With validation off,
    // the checks below are the only ones that refuse values.
    document.p->put_async(VARIANT_FALSE);
    document.p->put_validateOnParse(VARIANT_FALSE);
    VARIANT source;
    ::VariantInit(&source);
    source.vt = VT_BSTR;
    source.bstrVal = ::SysAllocString(file.wstring().c_str());
    VARIANT_BOOL loaded = VARIANT_FALSE;
    document.p->load(source, &loaded);
    ::VariantClear(&source);
    // A file that is malformed or unreadable leaves loaded VARIANT_FALSE, and both give this
    // message.
    if (loaded != VARIANT_TRUE) {
        return {{}, "the task XML is malformed"};
    }
    VARIANT namespaces;
    ::VariantInit(&namespaces);
    namespaces.vt = VT_BSTR;
    // Binds "t" to the task namespace for selectSingleNode; the "t:" queries depend on it.
    namespaces.bstrVal =
        ::SysAllocString((L"xmlns:t='" + std::wstring(kTaskNamespace) + L"'").c_str());
    const Bstr property(L"SelectionNamespaces");
    document.p->setProperty(property.get(), namespaces);
    ::VariantClear(&namespaces);

    // Gives the text of the first node the XPath selects, in UTF-8, or nullopt. selectSingleNode
    // returns S_FALSE when nothing matches, which is why the check is for S_OK exactly. An
    // element's text joins the text of all its descendants.
    const auto text_of = [&](const std::wstring& xpath) -> std::optional<std::string> {
        Released<IXMLDOMNode> node;
        const Bstr query(xpath);
        if (document.p->selectSingleNode(query.get(), &node.p) != S_OK || node.p == nullptr) {
            return std::nullopt;
        }
        Bstr text;
        node.p->get_text(text.out());
        return to_utf8(text.text());
    };
    if (!text_of(L"/t:Task")) {
        return {{}, "the task XML is not a task of the Task Scheduler's schema"};
    }
    // A missing attribute becomes "" and is refused like "1.3".
    if (text_of(L"/t:Task/@version").value_or("") != "1.2") {
        return {{}, "the task XML's version is not 1.2"};
    }
    json task;
    // An absent element is stored as null and is no error. A present value must match the whole
    // form, because regex_match anchors both ends: Priority "7" passes and "11" fails.
    const auto take = [&](const char* key, const std::wstring& where, const std::regex& form,
                          std::string& error) {
        const auto value = text_of(L"/t:Task/" + where);
        if (value && !std::regex_match(*value, form)) {
            error =
                "the task XML contains a value which is incorrectly formatted or out of "
                "range: " +
                std::string(key) + " = " + *value;
        }
        task[key] = value ? json(*value) : json(nullptr);
    };
    const std::regex boolean("true|false");
    // Matches any text, line breaks included, so these values are only recorded.
    const std::regex anything("[\\s\\S]*");
    // "PT0S" and "PT1H30M" match, and so does a bare "P", because each part is optional.
    const std::regex duration("P(\\d+D)?(T(\\d+H)?(\\d+M)?(\\d+S)?)?");
    std::string error;
    take("command", L"t:Actions/t:Exec/t:Command", anything, error);
    take("arguments", L"t:Actions/t:Exec/t:Arguments", anything, error);
    take("user_id", L"t:Principals/t:Principal/t:UserId", anything, error);
    take("logon_type", L"t:Principals/t:Principal/t:LogonType",
         std::regex("S4U|Password|InteractiveToken|InteractiveTokenOrPassword|None"), error);
    take("run_level", L"t:Principals/t:Principal/t:RunLevel",
         std::regex("LeastPrivilege|HighestAvailable"), error);
    take("multiple_instances", L"t:Settings/t:MultipleInstancesPolicy",
         std::regex("Parallel|Queue|IgnoreNew|StopExisting"), error);
    take("disallow_start_on_batteries", L"t:Settings/t:DisallowStartIfOnBatteries", boolean, error);
    take("stop_going_on_batteries", L"t:Settings/t:StopIfGoingOnBatteries", boolean, error);
    take("hidden", L"t:Settings/t:Hidden", boolean, error);
    take("enabled", L"t:Settings/t:Enabled", boolean, error);
    take("execution_time_limit", L"t:Settings/t:ExecutionTimeLimit", duration, error);
    take("priority", L"t:Settings/t:Priority", std::regex("[0-9]|10"), error);
    // This is the joined text of all triggers; null means there is no Triggers element.
    take("triggers", L"t:Triggers", anything, error);
    if (!error.empty()) {
        return {{}, error};
    }
    // A command that is null or empty counts as no action.
    if (!task["command"].is_string() || task["command"].get<std::string>().empty()) {
        return {{}, "the task has no action"};
    }
    return {task, {}};
}

}  // namespace

int main() {
    int argc = 0;
    // The array is copied into args before LocalFree releases it.
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const std::vector<std::wstring> args(argv, argv + argc);
    ::LocalFree(argv);
    const fs::path dir = own_directory();

    // Each call is appended before any check, so the tests see refused calls too.
    json call = json::array();
    for (std::size_t i = 1; i < args.size(); ++i) {
        call.push_back(to_utf8(args[i]));
    }
    std::ofstream(dir / "schtasks-calls", std::ios::binary | std::ios::app) << call.dump() << '\n';

    // This comparison, and the step comparisons below, are case-sensitive, so "/run" ends at
    // "Invalid argument/option".
    const std::wstring step = args.size() > 1 ? args[1] : L"";
    std::string fail = read_text(dir / "schtasks-fail");
    // Trailing line breaks are dropped, so "/Create" written with or without a final newline
    // matches.
    while (!fail.empty() && (fail.back() == '\n' || fail.back() == '\r')) {
        fail.pop_back();
    }
    if (!fail.empty() && fail == to_utf8(step)) {
        return refuse(read_text(dir / "schtasks-fail-message"));
    }
    // The fail file is checked before /TN, so a failing step prints its message even without a
    // name.
    const std::wstring name = option_value(args, L"/TN");
    if (name.empty()) {
        return refuse("Invalid syntax. Mandatory option '/TN' is missing.");
    }
    const fs::path task_file = dir / ("task-" + to_utf8(name) + ".json");
    if (step == L"/Create") {
        const std::wstring definition_file = option_value(args, L"/XML");
        if (definition_file.empty()) {
            return refuse("this stand-in takes tasks as XML only");
        }
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const Definition definition = read_definition(definition_file);
        if (!definition.error.empty()) {
            return refuse(definition.error);
        }
        // Only a definition that passes every check is kept, and it replaces any earlier record of
        // that name.
        std::ofstream(task_file, std::ios::binary) << definition.task.dump();
        print("SUCCESS: The scheduled task \"" + to_utf8(name) +
              "\" has successfully been created.");
        return 0;
    }
    std::error_code ec;
    // Every other step needs the kept record. Passing the error_code keeps exists from throwing.
    if (!fs::exists(task_file, ec)) {
        return refuse("The system cannot find the file specified.");
    }
    if (step == L"/Query") {
        return 0;
    }
    // /End succeeds without ending any process; only /Delete removes the record.
    if (step == L"/Delete" || step == L"/End") {
        if (step == L"/Delete") {
            fs::remove(task_file, ec);
        }
        return 0;
    }
    if (step == L"/Run") {
        const json task = json::parse(read_text(task_file));
        const std::wstring command = to_wide(task["command"].get<std::string>());
        std::wstring line = vl::win32::quote_argument(command);
        if (task["arguments"].is_string()) {
            line += L" " + to_wide(task["arguments"].get<std::string>());
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(command.c_str(), line.data(), nullptr, nullptr, FALSE,
                              CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process)) {
            return refuse("cannot start the task's program.");
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        print("SUCCESS: Attempted to run the scheduled task \"" + to_utf8(name) + "\".");
        return 0;
    }
    return refuse("Invalid argument/option");
}
