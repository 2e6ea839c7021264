// The WebView2 loader of our own: the runtime found from stand-in registry entries (keys of
// the test's own in place of HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER) and folders, and the
// environment asked of a stand-in client library, which records what it was given.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/text_win32.h"
#include "shell/win32/com_win32.h"
#include "shell/win32/webview2_loader_win32.h"
#include "tests/support/temp_dir.h"

namespace vl::shell::webview2 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A registry key of the test's own, deleted with everything below it.
class TestKey {
  public:
    // The key is made under HKEY_CURRENT_USER, so creating it needs no administrator rights;
    // search() passes one such key as the machine root and another as the user root.
    explicit TestKey(const std::wstring& path) : path_(path) {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          &key_, nullptr);
    }
    // The handle is closed before the subtree is deleted, and the delete removes the key and
    // everything below it.
    ~TestKey() {
        ::RegCloseKey(key_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;
    HKEY get() const { return key_; }

    // A runtime's client entry below this key, as the runtime's installer writes it.
    void install(const std::wstring& version, const fs::path& location = {}) const {
        // The entry holds "pv" with the version, plus "location" only when one is given, below
        // kRuntimeClientKey.
        HKEY client = nullptr;
        ::RegCreateKeyExW(key_, kRuntimeClientKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &client,
                          nullptr);
        set(client, L"pv", version);
        if (!location.empty()) {
            set(client, L"location", location.wstring());
        }
        ::RegCloseKey(client);
    }

  private:
    // The byte count includes the terminating null, as REG_SZ data is stored.
    static void set(HKEY key, const wchar_t* name, const std::wstring& value) {
        ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    std::wstring path_;
    HKEY key_ = nullptr;
};

class LoaderTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    // The process id in the path keeps test processes running at once from sharing or deleting
    // each other's keys.
    const std::wstring base =
        L"Software\\VantoricTests\\loader-" + std::to_wstring(::GetCurrentProcessId());
    TestKey machine{base + L"\\machine"};
    TestKey user{base + L"\\user"};
    fs::path machine_folder = dir.path() / "Program Files (x86)" / "EdgeWebView" / "Application";
    fs::path user_folder = dir.path() / "AppData" / "EdgeWebView" / "Application";

    // The search uses only the test's keys and folders, never the system's.
    RuntimeSearch search() const {
        RuntimeSearch s;
        s.machine_root = machine.get();
        s.user_root = user.get();
        s.machine_folder = machine_folder;
        s.user_folder = user_folder;
        return s;
    }

    // A runtime's folder with the stand-in client library in it.
    static fs::path put_runtime(const fs::path& folder) {
        // client_library_path names where the loader expects the client library inside a runtime
        // folder, and the built test library is copied there.
        const fs::path library = client_library_path(folder);
        fs::create_directories(library.parent_path());
        fs::copy_file(VL_CLIENT_STAND_IN_PATH, library, fs::copy_options::overwrite_existing);
        return folder;
    }
};

TEST_F(LoaderTest, FindsTheNewestInstalledRuntimeWhoseClientLibraryIsThere) {
    const fs::path elsewhere = dir.path() / "elsewhere";
    struct Case {
        const char* name;
        std::wstring machine_version;
        std::wstring user_version;
        fs::path machine_location;  // empty: the entry names none
        std::optional<fs::path> expected;
    };
    // "user newer" shows versions compare by number per part: .100 beats .91, though as text "9"
    // would sort after "1".
    const std::vector<Case> cases = {
        {"machine only, default folder",
         L"120.0.2210.91",
         L"",
         {},
         machine_folder / "120.0.2210.91"},
        {"machine, folder of its entry", L"120.0.2210.91", L"", elsewhere,
         elsewhere / "120.0.2210.91"},
        {"user only", L"", L"121.0.1.0", {}, user_folder / "121.0.1.0"},
        {"user newer", L"120.0.2210.91", L"120.0.2210.100", {}, user_folder / "120.0.2210.100"},
        {"machine newer", L"121.0.0.0", L"120.9.9.9", {}, machine_folder / "121.0.0.0"},
        {"same version: the machine's",
         L"120.0.0.1",
         L"120.0.0.1",
         {},
         machine_folder / "120.0.0.1"},
        {"uninstalled", L"0.0.0.0", L"", {}, std::nullopt},
        {"not a version", L"latest", L"", {}, std::nullopt},
        {"no entry", L"", L"", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.machine_version.empty()) {
            machine.install(c.machine_version, c.machine_location);
            // An entry's location replaces the default folder, and the version is always appended
            // as the last folder name.
            put_runtime((c.machine_location.empty() ? machine_folder : c.machine_location) /
                        c.machine_version);
        }
        if (!c.user_version.empty()) {
            user.install(c.user_version);
            put_runtime(user_folder / c.user_version);
        }
        std::string why;
        const auto runtime = find_runtime(search(), why);
        ASSERT_EQ(runtime.has_value(), c.expected.has_value()) << why;
        if (runtime) {
            EXPECT_EQ(runtime->folder, *c.expected);
            EXPECT_EQ(runtime->kind, Runtime::Kind::Installed);
            // The reported version is the runtime folder's last name, converted to UTF-8.
            EXPECT_EQ(runtime->version, win32::to_utf8(c.expected->filename().wstring()));
        } else {
            EXPECT_EQ(why, "the WebView2 runtime is not installed");
        }
        ::RegDeleteTreeW(machine.get(), nullptr);
        ::RegDeleteTreeW(user.get(), nullptr);
    }
}

// An entry whose folder lacks the client library is passed over, and said why.
TEST_F(LoaderTest, AnEntryWithoutItsClientLibraryIsPassedOver) {
    machine.install(L"122.0.0.0");
    user.install(L"120.0.0.0");
    put_runtime(user_folder / "120.0.0.0");
    std::string why;
    auto runtime = find_runtime(search(), why);
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->folder, user_folder / "120.0.0.0");

    // With no client library anywhere, nothing is found, and the reason names the newer entry that
    // was passed over.
    fs::remove_all(user_folder);
    runtime = find_runtime(search(), why);
    EXPECT_FALSE(runtime);
    EXPECT_EQ(why.rfind("the WebView2 runtime is not installed (the runtime 122.0.0.0 installed "
                        "for all users has no client library at ",
                        0),
              0u)
        << why;
}

// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names a runtime of a fixed version, which is used in
// place of the installed ones; when it holds none, nothing is used.
TEST_F(LoaderTest, TheVariablesFolderWinsAndMustHoldARuntime) {
    machine.install(L"120.0.0.0");
    put_runtime(machine_folder / "120.0.0.0");
    RuntimeSearch s = search();
    // The override wins even over a valid installed runtime, and its kind is FixedVersion.
    s.override_folder = put_runtime(dir.path() / "fixed runtime");
    std::string why;
    auto runtime = find_runtime(s, why);
    ASSERT_TRUE(runtime) << why;
    EXPECT_EQ(runtime->kind, Runtime::Kind::FixedVersion);
    EXPECT_EQ(runtime->folder, s.override_folder);

    // A folder without a client library gives no runtime, even though the installed one is still
    // there.
    s.override_folder = dir.path() / "no runtime here";
    runtime = find_runtime(s, why);
    EXPECT_FALSE(runtime);
    EXPECT_NE(why.find("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names "), std::string::npos) << why;
}

// The system's search reads the variable.
TEST_F(LoaderTest, TheSystemsSearchReadsTheVariable) {
    // ScopedEnv restores the variable when the test ends.
    const test::ScopedEnv variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", dir.path().string());
    EXPECT_EQ(system_runtime_search().override_folder, dir.path());
}

// The environment is asked of the runtime's own client library: for the installed runtime
// (type 0) or a fixed version (type 1), with the profile's folder and options that register
// the program's scheme as secure, with an authority.
TEST_F(LoaderTest, TheClientLibraryMakesTheEnvironmentWithOurOptions) {
    for (const auto kind : {Runtime::Kind::Installed, Runtime::Kind::FixedVersion}) {
        const fs::path folder =
            put_runtime(dir.path() / (kind == Runtime::Kind::Installed ? "installed" : "fixed"));
        std::string error;
        const auto client = RuntimeClient::load({kind, folder, "1.2.3.4", "test"}, error);
        ASSERT_TRUE(client) << error;

        // One scheme registration; the record checked below shows it as secure, with an authority
        // and no allowed origins.
        const auto options = make_environment_options({{L"vantoric", true, true, {}}});
        std::atomic<HRESULT> result = S_OK;
        int calls = 0;
        auto done = com::make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                      HRESULT, ICoreWebView2Environment*>(
            kIidEnvironmentCompletedHandler, [&](HRESULT r, ICoreWebView2Environment*) {
                result = r;
                ++calls;
                return S_OK;
            });
        // create_environment returns S_OK although the handler received the failure, and calls
        // being 1 right after shows the handler ran before the call returned.
        EXPECT_EQ(client->create_environment(L"C:\\profile", options.get(), done.get()), S_OK);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));

        // Reads the record the library wrote into its own folder inside this runtime's folder.
        const json call = json::parse(
            test::read_file(client_library_path(folder).parent_path() / "client-call.json"));
        EXPECT_EQ(call["check_running_instance"], true);
        EXPECT_EQ(call["runtime_type"], kind == Runtime::Kind::Installed ? 0 : 1);
        EXPECT_EQ(call["user_data_folder"], "C:\\profile");
        EXPECT_EQ(call["options"]["target_version"], win32::to_utf8(kTargetRuntimeVersion));
        EXPECT_EQ(call["options"]["arguments"], "");
        EXPECT_EQ(call["options"]["schemes"],
                  json::parse(R"([{"name":"vantoric","secure":true,"authority":true,
                                   "origins":[]}])"));
    }
}

TEST_F(LoaderTest, AClientLibraryThatCannotBeLoadedIsRefusedWithTheReason) {
    std::string error;
    // The folder holds no client library, so loading fails and error tells why, containing both
    // fixed phrases checked below.
    EXPECT_FALSE(
        RuntimeClient::load({Runtime::Kind::Installed, dir.path(), "1.0.0.0", "test"}, error));
    EXPECT_NE(error.find("the WebView2 runtime's client library "), std::string::npos) << error;
    EXPECT_NE(error.find(" cannot be loaded: "), std::string::npos) << error;
}

}  // namespace
}  // namespace vl::shell::webview2
