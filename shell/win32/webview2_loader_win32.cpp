/*
 * Finds a usable WebView2 runtime, loads its client library and supplies the COM options object
 * the runtime reads when it creates an environment. find_runtime uses the folder from the
 * environment variable when it is set. Otherwise it reads the per-machine and per-user registry
 * entries, parses each "pv" version and keeps the newer entry whose client library exists on disk.
 * RuntimeClient::load then loads that library and resolves its creation entry, and
 * create_environment passes in the options object made by make_environment_options.
 * EnvironmentOptions and CustomScheme are hand-written COM objects that share the RefCounted
 * reference count.
 */
#include "shell/win32/webview2_loader_win32.h"

#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "base/paths.h"
#include "base/text_win32.h"

namespace vl::shell::webview2 {
namespace {

using win32::to_utf8;

// The client library's folder for this process's architecture.
#if defined(__aarch64__)
constexpr wchar_t kArchitecture[] = L"arm64";
#elif defined(__x86_64__)
constexpr wchar_t kArchitecture[] = L"x64";
#else
constexpr wchar_t kArchitecture[] = L"x86";
#endif

// Appended to Program Files (x86) and to the user's data directory to give the default folders
// that hold one subfolder per version.
constexpr wchar_t kRuntimeFolderTail[] = L"Microsoft\\EdgeWebView\\Application";

// A string value of a registry key; empty when there is none.
std::wstring registry_text(HKEY root, REGSAM view, const wchar_t* key, const wchar_t* name) {
    HKEY opened = nullptr;
    // `view` selects the registry view: the per-machine search passes KEY_WOW64_32KEY, and the
    // per-user search passes 0 for the default view.
    if (::RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring value(512, L'\0');
    // RegGetValueW takes and returns a byte count, not a character count.
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LSTATUS status =
        ::RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
    // On ERROR_MORE_DATA, `bytes` holds the size needed, so the buffer is grown to that size plus
    // one character and the read is tried once more.
    if (status == ERROR_MORE_DATA) {
        value.resize(bytes / sizeof(wchar_t) + 1);
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        status =
            ::RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes);
    }
    ::RegCloseKey(opened);
    if (status != ERROR_SUCCESS) {
        return {};
    }
    // The byte count includes the terminating null. For "120.0", 12 bytes become 6 characters, and
    // the loop below strips the trailing null to leave 5.
    value.resize(bytes / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') {
        value.pop_back();
    }
    return value;
}

// "120.0.2210.91" as four numbers (missing parts 0); nothing when it is not a version.
std::optional<std::array<unsigned long, 4>> parse_version(const std::wstring& text) {
    std::array<unsigned long, 4> parts{};
    std::size_t part = 0;
    bool digit_seen = false;
    // Each digit accumulates into the current part and each dot moves to the next part. A dot with
    // no digit before it, a fifth part or any other character rejects the text. "1..2",
    // "1.2.3.4.5" and "v1" all give nothing.
    for (const wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            parts[part] = parts[part] * 10 + static_cast<unsigned long>(c - L'0');
            digit_seen = true;
        } else if (c == L'.' && digit_seen && part + 1 < parts.size()) {
            ++part;
            digit_seen = false;
        } else {
            return std::nullopt;
        }
    }
    // Rejects empty text and a trailing dot, as in "120.".
    if (!digit_seen) {
        return std::nullopt;
    }
    return parts;
}

bool is_file(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    return std::filesystem::is_regular_file(path, ec);
}

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path result;
    // The buffer is freed whether or not the call succeeded, as the shell API requires. On failure
    // the result stays empty.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path))) {
        result = path;
    }
    ::CoTaskMemFree(path);
    return result;
}

// A runtime installed per machine or per user, as its entry describes it.
struct Installed {
    // The numeric form, kept for comparing runtimes; runtime.version keeps the text.
    std::array<unsigned long, 4> version;
    Runtime runtime;
};

std::optional<Installed> installed_runtime(HKEY root, REGSAM view,
                                           const std::filesystem::path& default_folder,
                                           const char* scope, std::string& why) {
    const std::wstring version = registry_text(root, view, kRuntimeClientKey, L"pv");
    const auto parsed = parse_version(version);
    // A missing or unparsable "pv" and the all-zero version both count as not installed. In that
    // case nothing is added to `why`.
    if (!parsed || *parsed == std::array<unsigned long, 4>{}) {
        return std::nullopt;  // not installed
    }
    const std::wstring location = registry_text(root, view, kRuntimeClientKey, L"location");
    const std::filesystem::path folder =
        (location.empty() ? default_folder : std::filesystem::path(location)) / version;
    if (!is_file(client_library_path(folder))) {
        // Problems from both scopes accumulate in one string, separated by "; ", so find_runtime
        // can report all of them.
        why += std::string(why.empty() ? "" : "; ") + "the runtime " + to_utf8(version) +
               " installed " + scope + " has no client library at " +
               to_utf8(client_library_path(folder).wstring());
        return std::nullopt;
    }
    return Installed{
        *parsed,
        {Runtime::Kind::Installed, folder, to_utf8(version), std::string("installed ") + scope}};
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A reference count shared by the objects below.
class RefCounted {
  protected:
    ULONG add() { return ++references_; }
    // Templated on the derived type so that `delete` runs the derived class's private destructor
    // without a virtual one. For that reason each derived class befriends RefCounted.
    template <typename Self>
    ULONG release(Self* self) {
        const ULONG left = --references_;
        if (left == 0) {
            delete self;
        }
        return left;
    }

  private:
    // Starts at 1, so the object's creator holds the first reference and no initial AddRef is
    // needed. The atomic counter lets references be added and released from different threads.
    std::atomic<ULONG> references_{1};
};

class CustomScheme final : public ICoreWebView2CustomSchemeRegistration, RefCounted {
  public:
    explicit CustomScheme(SchemeRegistration registration)
        : registration_(std::move(registration)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // IUnknown and the registration interface resolve to the same pointer, because this class
        // has a single COM base.
        if (::IsEqualGUID(riid, IID_IUnknown) ||
            ::IsEqualGUID(riid, kIidCustomSchemeRegistration)) {
            *object = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(this); }

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        return give(name, registration_.scheme);
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
        return give(secure, registration_.treat_as_secure);
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL secure) override {
        registration_.treat_as_secure = secure != FALSE;
        return S_OK;
    }
    // The caller gets a CoTaskMemAlloc array of copied strings. An empty origin list yields a
    // count of 0, a null array and S_OK.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (count == nullptr || origins == nullptr) {
            return E_POINTER;
        }
        const auto& allowed = registration_.allowed_origins;
        *count = 0;
        *origins = nullptr;
        if (allowed.empty()) {
            return S_OK;
        }
        auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(allowed.size() * sizeof(LPWSTR)));
        if (list == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (std::size_t i = 0; i < allowed.size(); ++i) {
            list[i] = com::allocated_copy(allowed[i]);
        }
        *count = static_cast<UINT32>(allowed.size());
        *origins = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        if (count > 0 && origins == nullptr) {
            return E_POINTER;
        }
        // Replaces the whole list with copies of the caller's strings. With count 0, a null
        // pointer gives an empty range.
        registration_.allowed_origins.assign(origins, origins + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* authority) override {
        return give(authority, registration_.has_authority);
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL authority) override {
        registration_.has_authority = authority != FALSE;
        return S_OK;
    }

  private:
    ~CustomScheme() = default;
    friend class RefCounted;

    // Both getters report E_POINTER for a null out pointer. The string form also reports
    // E_OUTOFMEMORY when the copy could not be made.
    static HRESULT give(LPWSTR* out, const std::wstring& text) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = com::allocated_copy(text);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT give(BOOL* out, bool value) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = value ? TRUE : FALSE;
        return S_OK;
    }

    SchemeRegistration registration_;
};

class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 RefCounted {
  public:
    // Each CustomScheme starts with one reference, which the com::Ptr in schemes_ holds.
    explicit EnvironmentOptions(const std::vector<SchemeRegistration>& schemes) {
        for (const SchemeRegistration& scheme : schemes) {
            schemes_.emplace_back(new CustomScheme(scheme));
        }
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        // IUnknown maps to the first interface base, so every IUnknown query yields the same
        // pointer. The Options4 interface is a different base subobject and is handed out through
        // its own cast.
        if (::IsEqualGUID(riid, IID_IUnknown) || ::IsEqualGUID(riid, kIidEnvironmentOptions)) {
            *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (::IsEqualGUID(riid, kIidEnvironmentOptions4)) {
            *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        add();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(this); }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* arguments) override {
        return give(arguments, arguments_);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR arguments) override {
        // A null string from the caller is stored as empty, and the getters then return an empty
        // copy.
        arguments_ = arguments != nullptr ? arguments : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* language) override {
        return give(language, language_);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR language) override {
        language_ = language != nullptr ? language : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* version) override {
        return give(version, target_version_);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR version) override {
        target_version_ = version != nullptr ? version : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) {
            return E_POINTER;
        }
        *allow = single_sign_on_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        single_sign_on_ = allow;
        return S_OK;
    }

    // Each returned registration gets an AddRef. The caller therefore owns both the CoTaskMemAlloc
    // array and one reference per entry.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        if (count == nullptr || registrations == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        *registrations = nullptr;
        if (schemes_.empty()) {
            return S_OK;
        }
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            ::CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (list == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (std::size_t i = 0; i < schemes_.size(); ++i) {
            list[i] = schemes_[i].get();
            list[i]->AddRef();
        }
        *count = static_cast<UINT32>(schemes_.size());
        *registrations = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
        if (count > 0 && registrations == nullptr) {
            return E_POINTER;
        }
        // The new list is built in full before it replaces schemes_, so the previous registrations
        // are released only after the new ones are held.
        std::vector<com::Ptr<ICoreWebView2CustomSchemeRegistration>> kept;
        for (UINT32 i = 0; i < count; ++i) {
            kept.push_back(
                com::Ptr<ICoreWebView2CustomSchemeRegistration>::borrow(registrations[i]));
        }
        schemes_ = std::move(kept);
        return S_OK;
    }

  private:
    ~EnvironmentOptions() = default;
    friend class RefCounted;

    static HRESULT give(LPWSTR* out, const std::wstring& text) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = com::allocated_copy(text);
        return *out != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    std::wstring arguments_;
    std::wstring language_;
    // Defaults to the version the shell targets, so the runtime reads it without any caller
    // setting it.
    std::wstring target_version_ = kTargetRuntimeVersion;
    // Stored and returned as the raw BOOL, without normalizing it to TRUE or FALSE.
    BOOL single_sign_on_ = FALSE;
    std::vector<com::Ptr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

#pragma GCC diagnostic pop

}  // namespace

RuntimeSearch system_runtime_search() {
    RuntimeSearch search;
    // Each folder is left empty when its base folder cannot be found.
    if (const auto x86 = known_folder(FOLDERID_ProgramFilesX86); !x86.empty()) {
        search.machine_folder = x86 / kRuntimeFolderTail;
    }
    if (const auto local = user_data_directory()) {
        search.user_folder = *local / kRuntimeFolderTail;
    }
    // An empty variable counts as unset, just as an absent one does.
    if (const wchar_t* folder = ::_wgetenv(kRuntimeFolderVariable);
        folder != nullptr && *folder != L'\0') {
        search.override_folder = folder;
    }
    return search;
}

std::filesystem::path client_library_path(const std::filesystem::path& runtime_folder) {
    // For example, folder\EBWebView\x64\EmbeddedBrowserWebView.dll in an x64 build.
    return runtime_folder / L"EBWebView" / kArchitecture / L"EmbeddedBrowserWebView.dll";
}

std::optional<Runtime> find_runtime(const RuntimeSearch& search, std::string& why) {
    // A set variable decides the outcome alone. If its folder lacks the library, the search fails
    // rather than falling back to an installed runtime.
    if (!search.override_folder.empty()) {
        const std::filesystem::path library = client_library_path(search.override_folder);
        if (!is_file(library)) {
            why = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names " +
                  to_utf8(search.override_folder.wstring()) +
                  ", which holds no WebView2 runtime (" + to_utf8(library.wstring()) +
                  " is missing)";
            return std::nullopt;
        }
        // The version stays empty because no registry entry describes this folder.
        return Runtime{Runtime::Kind::FixedVersion,
                       search.override_folder,
                       {},
                       "named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"};
    }
    std::string problems;
    std::optional<Installed> best = installed_runtime(
        search.machine_root, search.machine_view, search.machine_folder, "for all users", problems);
    // A newer one of the user's own wins (the two update apart); on a tie, the machine's.
    if (auto user =
            installed_runtime(search.user_root, 0, search.user_folder, "for this user", problems);
        user && (!best || user->version > best->version)) {
        best = std::move(user);
    }
    if (!best) {
        // The reasons gathered from both scopes are appended in parentheses, but only when there
        // are any.
        why = "the WebView2 runtime is not installed" +
              (problems.empty() ? std::string() : " (" + problems + ")");
        return std::nullopt;
    }
    return best->runtime;
}

com::Ptr<ICoreWebView2EnvironmentOptions> make_environment_options(
    std::vector<SchemeRegistration> schemes) {
    // The new object's initial reference is handed to the returned pointer.
    return com::Ptr<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions(schemes));
}

std::unique_ptr<RuntimeClient> RuntimeClient::load(const Runtime& runtime, std::string& error) {
    const std::filesystem::path path = client_library_path(runtime.folder);
    // Its own folder first for what it needs beside it.
    HMODULE library = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        error = "the WebView2 runtime's client library " + to_utf8(path.wstring()) +
                " cannot be loaded: " + win32::error_text(::GetLastError());
        return nullptr;
    }
    const auto create = reinterpret_cast<CreateEnvironmentFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library, kCreateEnvironmentEntry)));
    if (create == nullptr) {
        error = "the WebView2 runtime's client library " + to_utf8(path.wstring()) + " lacks " +
                kCreateEnvironmentEntry;
        ::FreeLibrary(library);
        return nullptr;
    }
    return std::unique_ptr<RuntimeClient>(new RuntimeClient(runtime, library, create));
}

HRESULT RuntimeClient::create_environment(
    const std::wstring& user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    // A runtime found through the variable is passed as type 1, and an installed one as type 0.
    const int runtime_type = runtime_.kind == Runtime::Kind::FixedVersion ? 1 : 0;
    return create_(true, runtime_type,
                   user_data_folder.empty() ? nullptr : user_data_folder.c_str(), options, handler);
}

}  // namespace vl::shell::webview2
