// The WebView2 engine of the Windows shell: one environment for the program (its profile in
// the user's local application data), one controller and web view per window.
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shlobj.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text_win32.h"
#include "shell/win32/web_engine_win32.h"
#include "shell/win32/webview2_api_win32.h"

namespace vl::shell::engine {
namespace {

using namespace vl::shell::webview2;
using vl::win32::to_utf8;
using vl::win32::to_wide;

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

template <typename F>
F loader_function(HMODULE loader, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(loader, name)));
}

// An owned reference to a COM object.
template <typename T>
class Com {
  public:
    Com() = default;
    explicit Com(T* adopted) : p_(adopted) {}
    Com(const Com& other) : p_(other.p_) {
        if (p_ != nullptr) {
            p_->AddRef();
        }
    }
    Com& operator=(Com other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() {
        if (p_ != nullptr) {
            p_->Release();
        }
    }
    // Takes a reference that the callee does not keep (an argument of a callback).
    static Com borrow(T* p) {
        if (p != nullptr) {
            p->AddRef();
        }
        return Com(p);
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** out() {
        *this = Com();
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

// Text that WebView2 allocated for the caller.
std::string take_text(LPWSTR text) {
    std::string result = text != nullptr ? to_utf8(text) : std::string();
    ::CoTaskMemFree(text);
    return result;
}

// A script to run at document creation that runs `script` once the document has been parsed.
std::string document_end_script(const std::string& script) {
    return "(function () {\nconst run = function () {\n" + script +
           "\n};\nif (document.readyState === 'loading') {\n"
           "document.addEventListener('DOMContentLoaded', run, { once: true });\n"
           "} else {\nrun();\n}\n})();\n";
}

std::string hresult_text(HRESULT result) {
    return vl::win32::error_text(static_cast<DWORD>(result));
}

// A callback object for the handler interface I, whose one method is Invoke(A, B). It
// deletes itself when released for the last time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename I, typename A, typename B>
class Handler final : public I {
  public:
    Handler(const GUID& iid, std::function<HRESULT(A, B)> body)
        : iid_(iid), body_(std::move(body)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (::IsEqualGUID(riid, IID_IUnknown) || ::IsEqualGUID(riid, iid_)) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override {
        // Nothing may unwind into the web view's frames.
        try {
            return body_(a, b);
        } catch (...) {
            report_current_exception(std::source_location::current());
            return E_FAIL;
        }
    }

  private:
    ~Handler() = default;

    GUID iid_;
    std::function<HRESULT(A, B)> body_;
    std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

template <typename I, typename A, typename B>
Com<I> make_handler(const GUID& iid, std::function<HRESULT(A, B)> body) {
    return Com<I>(new Handler<I, A, B>(iid, std::move(body)));
}

// One window's web view, shared by the content object and the callbacks still in flight.
struct View {
    HWND window = nullptr;
    WindowOptions options;
    std::string channel;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> web_view;
    RECT bounds{};
    std::vector<std::string> pending_scripts;  // run once the view exists
    // The ids of the document scripts added, and the count of times they were replaced: an
    // id that arrives for scripts replaced since is removed at once.
    std::vector<std::wstring> script_ids;
    unsigned script_generation = 0;
    bool closed = false;
    // The error page in place of the page: loading it, then shown; a navigation away from
    // it loads `page_url` again.
    enum class ErrorPage { None, Loading, Shown } error_page = ErrorPage::None;
    std::string page_url;
};

// The shell's name for a kind of permission.
shell::PermissionKind permission_kind(webview2::PermissionKind kind) {
    switch (kind) {
        case kPermissionMicrophone:
            return shell::PermissionKind::Microphone;
        case kPermissionCamera:
            return shell::PermissionKind::Camera;
        case kPermissionGeolocation:
            return shell::PermissionKind::Location;
        case kPermissionNotifications:
            return shell::PermissionKind::Notifications;
        case kPermissionClipboardRead:
            return shell::PermissionKind::Clipboard;
        default:
            return shell::PermissionKind::Other;
    }
}

// A permission request waiting for its answer: settled once, on the UI thread.
struct PendingPermission {
    Com<ICoreWebView2PermissionRequestedEventArgs> args;
    Com<ICoreWebView2Deferral> deferral;
    bool settled = false;

    void settle(bool allow) {
        if (std::exchange(settled, true)) {
            return;
        }
        args->put_State(allow ? kPermissionAllow : kPermissionDeny);
        if (deferral) {
            deferral->Complete();
        }
    }
};

// The answer handed to the shell's handler: carried to the UI thread; dropped without an
// answer, it denies.
class PermissionAnswer {
  public:
    PermissionAnswer(std::shared_ptr<PendingPermission> pending,
                     std::function<void(std::function<void()>)> post)
        : pending_(std::move(pending)), post_(std::move(post)) {}
    PermissionAnswer(const PermissionAnswer&) = delete;
    PermissionAnswer& operator=(const PermissionAnswer&) = delete;
    ~PermissionAnswer() { give(false); }

    void give(bool allow) {
        if (auto pending = std::exchange(pending_, nullptr)) {
            post_([pending, allow] { pending->settle(allow); });
        }
    }

  private:
    std::shared_ptr<PendingPermission> pending_;
    std::function<void(std::function<void()>)> post_;
};

class WebView2Engine;

// Adds the view's document scripts: run in the top-level document only, on every
// navigation, before the page's scripts (the end scripts held until the document has been
// parsed). Their ids are kept so that they can be replaced.
void add_document_scripts(const std::shared_ptr<View>& view) {
    const unsigned generation = view->script_generation;
    const auto add = [&](const std::string& script) {
        auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                 HRESULT, LPCWSTR>(
            kIidAddScriptCompletedHandler, [view, generation](HRESULT result, LPCWSTR id) {
                if (FAILED(result) || id == nullptr) {
                    return S_OK;
                }
                if (view->script_generation != generation) {
                    if (view->web_view) {
                        view->web_view->RemoveScriptToExecuteOnDocumentCreated(id);
                    }
                } else {
                    view->script_ids.emplace_back(id);
                }
                return S_OK;
            });
        view->web_view->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), done.get());
    };
    for (const std::string& script : view->options.document_start_scripts) {
        add(script);
    }
    for (const std::string& script : view->options.document_end_scripts) {
        add(document_end_script(script));
    }
}

class WebView2Content final : public WebContent {
  public:
    explicit WebView2Content(std::shared_ptr<View> view) : view_(std::move(view)) {}
    ~WebView2Content() override {
        view_->closed = true;
        if (view_->controller) {
            view_->controller->Close();
        }
        view_->web_view = Com<ICoreWebView2>();
        view_->controller = Com<ICoreWebView2Controller>();
    }
    WebView2Content(const WebView2Content&) = delete;
    WebView2Content& operator=(const WebView2Content&) = delete;

    void resize(const RECT& bounds) override {
        view_->bounds = bounds;
        if (view_->controller) {
            view_->controller->put_Bounds(bounds);
        }
    }

    void run_script(std::string script) override {
        if (!view_->web_view) {
            view_->pending_scripts.push_back(std::move(script));
            return;
        }
        view_->web_view->ExecuteScript(to_wide(script).c_str(), nullptr);
    }

    void focus() override {
        if (view_->controller) {
            view_->controller->MoveFocus(kMoveFocusProgrammatic);
        }
    }

    void reload() override {
        if (!view_->web_view) {
            return;
        }
        // In place of the error page, the page it stands for.
        if (std::exchange(view_->error_page, View::ErrorPage::None) != View::ErrorPage::None) {
            view_->web_view->Navigate(to_wide(view_->page_url).c_str());
        } else {
            view_->web_view->Reload();
        }
    }

    void load(std::string url) override {
        view_->error_page = View::ErrorPage::None;
        if (!view_->web_view) {
            view_->options.url = std::move(url);  // navigated to once the web view is there
            return;
        }
        view_->web_view->Navigate(to_wide(url).c_str());
    }

    void set_document_scripts(std::vector<std::string> at_start,
                              std::vector<std::string> at_end) override {
        view_->options.document_start_scripts = std::move(at_start);
        view_->options.document_end_scripts = std::move(at_end);
        ++view_->script_generation;
        if (!view_->web_view) {
            return;  // added once the web view is there
        }
        for (const std::wstring& id : std::exchange(view_->script_ids, {})) {
            view_->web_view->RemoveScriptToExecuteOnDocumentCreated(id.c_str());
        }
        add_document_scripts(view_);
    }

    std::string url() const override {
        if (!view_->web_view) {
            return view_->options.url;
        }
        LPWSTR source = nullptr;
        view_->web_view->get_Source(&source);
        return take_text(source);
    }

    void show_error_page(std::string html) override {
        if (!view_->web_view) {
            return;
        }
        if (view_->error_page == View::ErrorPage::None) {
            LPWSTR source = nullptr;
            view_->web_view->get_Source(&source);
            view_->page_url = take_text(source);
        }
        if (view_->page_url.empty() || view_->page_url == "about:blank") {
            view_->page_url = view_->options.url;
        }
        view_->error_page = View::ErrorPage::Loading;
        view_->web_view->NavigateToString(to_wide(html).c_str());
    }

  private:
    std::shared_ptr<View> view_;
};

class WebView2Engine final : public WebEngine {
  public:
    WebView2Engine(EngineHost host, webview2::CreateEnvironmentFunction create_environment)
        : host_(std::move(host)), create_environment_(create_environment) {}

    // Starts the environment; its windows' web views follow once it is there.
    bool start(std::string& error) {
        const std::wstring data_folder = user_data_folder();
        auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 HRESULT, ICoreWebView2Environment*>(
            kIidEnvironmentCompletedHandler,
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                on_environment(result, environment);
                return S_OK;
            });
        const HRESULT started = create_environment_(
            nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), nullptr, done.get());
        if (FAILED(started)) {
            error = "the WebView2 environment cannot be created: " + hresult_text(started);
            return false;
        }
        return true;
    }

    std::unique_ptr<WebContent> create(HWND window, const WindowOptions& options,
                                       std::string&) override {
        auto view = std::make_shared<View>();
        view->window = window;
        view->options = options;
        view->channel = host_.options->message_channel;
        views_.push_back(view);
        if (environment_) {
            create_controller(view);
        }
        return std::make_unique<WebView2Content>(view);
    }

  private:
    // The web view's profile: the user's local application data, in the program's folder.
    std::wstring user_data_folder() const {
        const auto local = user_data_directory();
        return local ? (*local / to_wide(host_.options->data_directory_name)).wstring()
                     : std::wstring();
    }

    void on_environment(HRESULT result, ICoreWebView2Environment* environment) {
        if (FAILED(result) || environment == nullptr) {
            fail("the WebView2 environment could not start: " + hresult_text(result));
            return;
        }
        environment_ = Com<ICoreWebView2Environment>::borrow(environment);
        for (const auto& view : views_) {
            if (!view->closed) {
                create_controller(view);
            }
        }
    }

    void create_controller(const std::shared_ptr<View>& view) {
        auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                 ICoreWebView2Controller*>(
            kIidControllerCompletedHandler,
            [this, view](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                on_controller(view, result, controller);
                return S_OK;
            });
        const HRESULT started =
            environment_->CreateCoreWebView2Controller(view->window, done.get());
        if (FAILED(started)) {
            fail("the web view of a window cannot be created: " + hresult_text(started));
        }
    }

    void on_controller(const std::shared_ptr<View>& view, HRESULT result,
                       ICoreWebView2Controller* controller) {
        if (view->closed) {
            if (controller != nullptr) {
                controller->Close();
            }
            return;
        }
        if (FAILED(result) || controller == nullptr) {
            fail("the web view of a window could not start: " + hresult_text(result));
            return;
        }
        view->controller = Com<ICoreWebView2Controller>::borrow(controller);
        if (FAILED(controller->get_CoreWebView2(view->web_view.out())) || !view->web_view) {
            fail("the web view of a window is missing");
            return;
        }
        ICoreWebView2* web_view = view->web_view.get();
        configure(*view);
        add_document_scripts(view);
        subscribe(view);
        controller->put_Bounds(view->bounds);
        controller->put_IsVisible(TRUE);
        web_view->Navigate(to_wide(view->options.url).c_str());
        for (std::string& script : std::exchange(view->pending_scripts, {})) {
            web_view->ExecuteScript(to_wide(script).c_str(), nullptr);
        }
    }

    void configure(const View& view) {
        Com<ICoreWebView2Settings> settings;
        if (FAILED(view.web_view->get_Settings(settings.out())) || !settings) {
            return;
        }
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        Com<ICoreWebView2Settings2> settings2;
        if (!view.options.user_agent.empty() &&
            SUCCEEDED(settings->QueryInterface(kIidSettings2,
                                               reinterpret_cast<void**>(settings2.out()))) &&
            settings2) {
            settings2->put_UserAgent(to_wide(view.options.user_agent).c_str());
        } else if (!view.options.user_agent.empty()) {
            append_log("shell: this WebView2 runtime cannot set the user agent");
        }
    }

    void subscribe(const std::shared_ptr<View>& view) {
        EventRegistrationToken token{};
        auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                       ICoreWebView2WebMessageReceivedEventArgs*>(
            kIidWebMessageReceivedEventHandler,
            [this, view](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                LPWSTR source = nullptr;
                LPWSTR json = nullptr;
                args->get_Source(&source);
                args->get_WebMessageAsJson(&json);
                receive(view, take_text(source), take_text(json));
                return S_OK;
            });
        view->web_view->add_WebMessageReceived(on_message.get(), &token);

        // Pages open no windows of their own: links that should leave the program go to the
        // system's browser through the link opener.
        auto on_new_window =
            make_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                         ICoreWebView2NewWindowRequestedEventArgs*>(
                kIidNewWindowRequestedEventHandler,
                [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                    args->put_Handled(TRUE);
                    return S_OK;
                });
        view->web_view->add_NewWindowRequested(on_new_window.get(), &token);

        // The process that ran the page ended: the shell's handler decides what comes next.
        auto on_failure = make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                       ICoreWebView2ProcessFailedEventArgs*>(
            kIidProcessFailedEventHandler,
            [this, view](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                ProcessFailedKind kind = kBrowserProcessExited;
                args->get_ProcessFailedKind(&kind);
                append_log("shell: a web process of window " + view->options.label +
                           " ended (kind " + std::to_string(static_cast<int>(kind)) + ")");
                if (kind == kRenderProcessExited && host_.options->on_page_ended) {
                    host_.post([host = host_, view] {
                        if (!view->closed) {
                            host.options->on_page_ended(*host.shell, view->options.label);
                        }
                    });
                }
                return S_OK;
            });
        view->web_view->add_ProcessFailed(on_failure.get(), &token);

        // The error page's own load passes; a navigation away from it (its Reload button)
        // loads the page's address instead.
        auto on_navigation =
            make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                         ICoreWebView2NavigationStartingEventArgs*>(
                kIidNavigationStartingEventHandler,
                [this, view](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                    if (view->error_page == View::ErrorPage::Loading) {
                        view->error_page = View::ErrorPage::Shown;
                    } else if (view->error_page == View::ErrorPage::Shown) {
                        view->error_page = View::ErrorPage::None;
                        args->put_Cancel(TRUE);
                        host_.post([view] {
                            if (!view->closed && view->web_view) {
                                view->web_view->Navigate(to_wide(view->page_url).c_str());
                            }
                        });
                    }
                    return S_OK;
                });
        view->web_view->add_NavigationStarting(on_navigation.get(), &token);

        // Permission requests go to the shell's handler; without one, or without an answer,
        // they are denied.
        auto on_permission =
            make_handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                         ICoreWebView2PermissionRequestedEventArgs*>(
                kIidPermissionRequestedEventHandler,
                [this, view](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                    on_permission_request(view, args);
                    return S_OK;
                });
        view->web_view->add_PermissionRequested(on_permission.get(), &token);
    }

    void on_permission_request(const std::shared_ptr<View>& view,
                               ICoreWebView2PermissionRequestedEventArgs* args) {
        auto pending = std::make_shared<PendingPermission>();
        pending->args = Com<ICoreWebView2PermissionRequestedEventArgs>::borrow(args);
        if (!host_.options->on_permission_request) {
            pending->settle(false);
            return;
        }
        args->GetDeferral(pending->deferral.out());
        webview2::PermissionKind kind = kPermissionUnknown;
        args->get_PermissionKind(&kind);
        LPWSTR source = nullptr;
        view->web_view->get_Source(&source);
        PermissionQuery query;
        query.window_label = view->options.label;
        query.page_url = take_text(source);
        query.kind = permission_kind(kind);
        auto answer = std::make_shared<PermissionAnswer>(pending, host_.post);
        host_.options->on_permission_request(*host_.shell, std::move(query),
                                             [answer](bool allow) { answer->give(allow); });
    }

    // A message of the page's shell script: {channel, id, token, page, cmd, args}. The
    // answer goes back as {channel, id, ok, value | error}.
    void receive(const std::shared_ptr<View>& view, std::string source, std::string json) {
        const nlohmann::json message = nlohmann::json::parse(json, nullptr, false);
        if (!message.is_object() || message.value("channel", "") != view->channel ||
            !message.contains("id") || !host_.options->on_message) {
            return;
        }
        const nlohmann::json id = message["id"];
        const std::string channel = view->channel;
        EngineHost host = host_;
        Reply reply([host, view, id, channel](CallResult result) {
            nlohmann::json answer = {{"channel", channel}, {"id", id}, {"ok", !result.error}};
            if (result.error) {
                answer["error"] = *result.error;
            } else {
                answer["value"] = std::move(result.value);
            }
            host.post([view, text = answer.dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace)] {
                if (!view->closed && view->web_view) {
                    view->web_view->PostWebMessageAsJson(to_wide(text).c_str());
                }
            });
        });
        PageMessage page;
        page.window_label = view->options.label;
        page.view_url = std::move(source);
        page.json = std::move(json);
        host_.options->on_message(std::move(page), std::move(reply));
    }

    // A failure of the web engine after start-up ends the program as a fatal error of the
    // shell, on its main loop.
    void fail(std::string message) {
        host_.post([message = std::move(message)] { raise_fatal("web-view shell: " + message); });
    }

    EngineHost host_;
    webview2::CreateEnvironmentFunction create_environment_;
    Com<ICoreWebView2Environment> environment_;
    std::vector<std::shared_ptr<View>> views_;
};

}  // namespace

std::unique_ptr<WebEngine> create_webview2_engine(EngineHost host, std::string& error) {
    // The loader ships beside the program; it is never looked for anywhere else.
    const std::filesystem::path loader_path = program_directory() / kLoaderName;
    HMODULE loader = ::LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) {
        error = "the WebView2 runtime cannot be used: its loader " +
                to_utf8(loader_path.wstring()) +
                " cannot be loaded: " + vl::win32::error_text(::GetLastError());
        return nullptr;
    }
    const auto get_version = loader_function<webview2::GetVersionFunction>(
        loader, "GetAvailableCoreWebView2BrowserVersionString");
    const auto create_environment = loader_function<webview2::CreateEnvironmentFunction>(
        loader, "CreateCoreWebView2EnvironmentWithOptions");
    if (get_version == nullptr || create_environment == nullptr) {
        error = "the WebView2 loader " + to_utf8(loader_path.wstring()) + " lacks its entry points";
        return nullptr;
    }
    LPWSTR version = nullptr;
    const HRESULT found = get_version(nullptr, &version);
    const std::string version_text = take_text(version);
    if (FAILED(found) || version_text.empty()) {
        error = "the WebView2 runtime is not installed";
        return nullptr;
    }
    // The web view runs in a single-threaded apartment on the UI thread.
    const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(apartment) && apartment != RPC_E_CHANGED_MODE) {
        error = "COM cannot start on the UI thread: " + hresult_text(apartment);
        return nullptr;
    }
    auto engine = std::make_unique<WebView2Engine>(std::move(host), create_environment);
    if (!engine->start(error)) {
        return nullptr;
    }
    append_log("shell: WebView2 runtime " + version_text);
    return engine;
}

}  // namespace vl::shell::engine
