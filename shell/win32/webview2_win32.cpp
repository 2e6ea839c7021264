// The WebView2 engine of the Windows shell: one environment for the program (its profile in
// the user's local application data, the asset origin's scheme registered with it), one
// controller and web view per window. The runtime is found and loaded by a loader of our own
// (webview2_loader_win32.h); what the engine decides apart from the web view is in
// webview2_rules_win32.h.
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shlwapi.h>

#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/fatal.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text_win32.h"
#include "shell/win32/com_win32.h"
#include "shell/win32/web_engine_win32.h"
#include "shell/win32/webview2_api_win32.h"
#include "shell/win32/webview2_loader_win32.h"
#include "shell/win32/webview2_rules_win32.h"

namespace vl::shell::engine {
namespace {

using namespace vl::shell::webview2;
using vl::shell::com::make_handler;
using vl::shell::com::Ptr;
using vl::shell::com::take_text;
using vl::win32::to_utf8;
using vl::win32::to_wide;

std::string hresult_text(HRESULT result) {
    return vl::win32::error_text(static_cast<DWORD>(result));
}

// One window's web view, shared by the content object and the callbacks still in flight.
struct View {
    HWND window = nullptr;
    WindowOptions options;
    Ptr<ICoreWebView2Controller> controller;
    Ptr<ICoreWebView2> web_view;
    // Counts the web views made for the window: a callback of an earlier one is stale.
    int generation = 0;
    RECT bounds{};
    std::vector<std::string> pending_scripts;  // run once the view exists
    // The ids of the document scripts added, and the count of times they were replaced: an
    // id that arrives for scripts replaced since is removed at once.
    std::vector<std::wstring> script_ids;
    unsigned script_generation = 0;
    bool closed = false;
    // The error page in place of the page: loading it, then shown; a navigation away from
    // it loads `page_url` again. Asked for while there is no web view: shown once there is.
    enum class ErrorPage { None, Loading, Shown } error_page = ErrorPage::None;
    std::string page_url;
    std::string pending_error_page;
    // The top-level navigations in flight, by id, and the load timer of the first one.
    std::map<UINT64, std::string> navigations;
    UINT_PTR load_timer = 0;
    std::string loading_url;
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
    Ptr<ICoreWebView2PermissionRequestedEventArgs> args;
    Ptr<ICoreWebView2Deferral> deferral;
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

// The views whose load timer runs, by timer: the timers are the thread's own (no window).
std::map<UINT_PTR, std::weak_ptr<View>>& load_timers() {
    static std::map<UINT_PTR, std::weak_ptr<View>> timers;
    return timers;
}

void stop_load_timer(View& view) {
    if (view.load_timer != 0) {
        ::KillTimer(nullptr, view.load_timer);
        load_timers().erase(view.load_timer);
        view.load_timer = 0;
    }
}

class WebView2Engine;

// Registers the view's page scripts: the web view runs them in every frame, so each of the
// top frame's keeps to the top frame itself, and the frame scripts decide for themselves;
// the end scripts are held until the document has been parsed. Their ids are kept so that
// they can be replaced. `added` is called once: when all are registered, or with the first
// failure.
void add_document_scripts(const std::shared_ptr<View>& view, std::function<void(HRESULT)> added) {
    std::vector<std::string> scripts;
    for (const std::string& script : view->options.document_start_scripts) {
        scripts.push_back(top_frame_script(script));
    }
    for (const std::string& script : view->options.document_end_scripts) {
        scripts.push_back(top_frame_document_end_script(script));
    }
    for (const std::string& script : view->options.frame_document_start_scripts) {
        scripts.push_back(script);
    }
    if (scripts.empty()) {
        added(S_OK);
        return;
    }
    struct Waiting {
        std::size_t remaining;
        std::function<void(HRESULT)> added;
    };
    auto waiting = std::make_shared<Waiting>(Waiting{scripts.size(), std::move(added)});
    const auto finish = [waiting](HRESULT result) {
        if (waiting->added && (FAILED(result) || --waiting->remaining == 0)) {
            std::exchange(waiting->added, {})(result);
        }
    };
    const unsigned generation = view->script_generation;
    for (const std::string& script : scripts) {
        auto done = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                                 HRESULT, LPCWSTR>(
            kIidAddScriptCompletedHandler, [view, generation, finish](HRESULT result, LPCWSTR id) {
                if (SUCCEEDED(result) && id != nullptr) {
                    if (view->script_generation != generation) {
                        if (view->web_view) {
                            view->web_view->RemoveScriptToExecuteOnDocumentCreated(id);
                        }
                    } else {
                        view->script_ids.emplace_back(id);
                    }
                }
                finish(result);
                return S_OK;
            });
        const HRESULT started = view->web_view->AddScriptToExecuteOnDocumentCreated(
            to_wide(script).c_str(), done.get());
        if (FAILED(started)) {
            finish(started);
            return;
        }
    }
}

class WebView2Content final : public WebContent {
  public:
    explicit WebView2Content(std::shared_ptr<View> view) : view_(std::move(view)) {}
    ~WebView2Content() override {
        view_->closed = true;
        ++view_->generation;
        stop_load_timer(*view_);
        if (view_->controller) {
            view_->controller->Close();
        }
        view_->web_view = Ptr<ICoreWebView2>();
        view_->controller = Ptr<ICoreWebView2Controller>();
    }
    WebView2Content(const WebView2Content&) = delete;
    WebView2Content& operator=(const WebView2Content&) = delete;

    void resize(const RECT& bounds) override {
        view_->bounds = bounds;
        if (view_->controller) {
            view_->controller->put_Bounds(bounds);
        }
    }

    void moved() override {
        if (view_->controller) {
            view_->controller->NotifyParentWindowPositionChanged();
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
            // A web view being made loads the page's address anyway.
            view_->pending_error_page.clear();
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
        view_->pending_error_page.clear();
        if (!view_->web_view) {
            view_->options.url = std::move(url);  // navigated to once the web view is there
            return;
        }
        view_->web_view->Navigate(to_wide(url).c_str());
    }

    void set_document_scripts(std::vector<std::string> at_start, std::vector<std::string> in_frames,
                              std::vector<std::string> at_end) override {
        view_->options.document_start_scripts = std::move(at_start);
        view_->options.frame_document_start_scripts = std::move(in_frames);
        view_->options.document_end_scripts = std::move(at_end);
        ++view_->script_generation;
        if (!view_->web_view) {
            return;  // added once the web view is there
        }
        for (const std::wstring& id : std::exchange(view_->script_ids, {})) {
            view_->web_view->RemoveScriptToExecuteOnDocumentCreated(id.c_str());
        }
        add_document_scripts(view_, [](HRESULT result) {
            if (FAILED(result)) {
                append_log("shell: a page script cannot be added: " + hresult_text(result));
            }
        });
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
            view_->page_url = view_->options.url;
            view_->pending_error_page = std::move(html);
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
    WebView2Engine(EngineHost host, std::unique_ptr<RuntimeClient> client)
        : host_(std::move(host)), client_(std::move(client)) {}

    std::unique_ptr<WebContent> create(HWND window, const WindowOptions& options,
                                       std::string& error) override {
        if (!start_environment(error)) {
            return nullptr;
        }
        auto view = std::make_shared<View>();
        view->window = window;
        view->options = options;
        views_.push_back(view);
        if (environment_) {
            create_controller(view);
        }
        return std::make_unique<WebView2Content>(view);
    }

    // Everything the profile keeps, through the profile of a web view of it.
    void clear_browsing_data(std::function<void(std::optional<std::string>)> done) override {
        Ptr<ICoreWebView2Profile2> profile;
        for (const auto& view : views_) {
            if (!view->closed && view->web_view) {
                Ptr<ICoreWebView2Profile> base;
                if (const auto web_view = view->web_view.query<ICoreWebView2_13>(kIidWebView13);
                    web_view && SUCCEEDED(web_view->get_Profile(base.out())) && base) {
                    profile = base.query<ICoreWebView2Profile2>(kIidProfile2);
                }
                break;
            }
        }
        if (!profile) {
            host_.post([done = std::move(done)] {
                done(
                    std::string("no web view whose profile can clear its data (a newer WebView2 "
                                "runtime may be needed)"));
            });
            return;
        }
        auto finished = make_handler<ICoreWebView2ClearBrowsingDataCompletedHandler, HRESULT>(
            kIidClearBrowsingDataCompletedHandler, [host = host_, done](HRESULT result) {
                host.post([done, result] {
                    done(SUCCEEDED(result) ? std::nullopt
                                           : std::optional<std::string>(hresult_text(result)));
                });
                return S_OK;
            });
        if (const HRESULT started = profile->ClearBrowsingDataAll(finished.get());
            FAILED(started)) {
            host_.post([done, started] { done(hresult_text(started)); });
        }
    }

  private:
    // The web view's profile: the user's local application data, in the program's folder.
    std::wstring user_data_folder() const {
        const auto local = user_data_directory();
        return local ? (*local / to_wide(host_.options->data_directory_name)).wstring()
                     : std::wstring();
    }

    // Starts making the environment, unless it is there or on its way.
    bool start_environment(std::string& error) {
        if (environment_ || environment_starting_) {
            return true;
        }
        std::vector<SchemeRegistration> schemes;
        if (!host_.options->asset_scheme.empty()) {
            // The program's pages are served at this origin (WebResourceRequested); like https,
            // its pages are secure contexts.
            schemes.push_back({to_wide(host_.options->asset_scheme), true, true, {}});
        }
        const auto options = make_environment_options(std::move(schemes));
        auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 HRESULT, ICoreWebView2Environment*>(
            kIidEnvironmentCompletedHandler,
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                on_environment(result, environment);
                return S_OK;
            });
        const HRESULT started =
            client_->create_environment(user_data_folder(), options.get(), done.get());
        if (FAILED(started)) {
            error = "the WebView2 environment cannot be created: " + hresult_text(started);
            return false;
        }
        environment_starting_ = true;
        return true;
    }

    void on_environment(HRESULT result, ICoreWebView2Environment* environment) {
        environment_starting_ = false;
        if (FAILED(result) || environment == nullptr) {
            fail("the WebView2 environment could not start: " + hresult_text(result));
            return;
        }
        environment_ = Ptr<ICoreWebView2Environment>::borrow(environment);
        LPWSTR version = nullptr;
        environment->get_BrowserVersionString(&version);
        append_log("shell: WebView2 runtime " + take_text(version) + " (" +
                   client_->runtime().where + ")");
        for (const auto& view : views_) {
            if (!view->closed && !view->controller) {
                create_controller(view);
            }
        }
    }

    void create_controller(const std::shared_ptr<View>& view) {
        const int generation = ++view->generation;
        auto done = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                 ICoreWebView2Controller*>(
            kIidControllerCompletedHandler,
            [this, view, generation](HRESULT result, ICoreWebView2Controller* controller) {
                on_controller(view, generation, result, controller);
                return S_OK;
            });
        const HRESULT started =
            environment_->CreateCoreWebView2Controller(view->window, done.get());
        if (FAILED(started)) {
            fail("the web view of a window cannot be created: " + hresult_text(started));
        }
    }

    void on_controller(const std::shared_ptr<View>& view, int generation, HRESULT result,
                       ICoreWebView2Controller* controller) {
        if (view->closed || generation != view->generation) {
            if (controller != nullptr) {
                controller->Close();
            }
            return;
        }
        if (FAILED(result) || controller == nullptr) {
            fail("the web view of a window could not start: " + hresult_text(result));
            return;
        }
        view->controller = Ptr<ICoreWebView2Controller>::borrow(controller);
        if (FAILED(controller->get_CoreWebView2(view->web_view.out())) || !view->web_view) {
            fail("the web view of a window is missing");
            return;
        }
        configure(*view);
        subscribe(view);
        controller->put_Bounds(view->bounds);
        controller->put_IsVisible(TRUE);
        add_scripts(view, generation);
    }

    // The first page loads once every page script is registered.
    void add_scripts(const std::shared_ptr<View>& view, int generation) {
        add_document_scripts(view, [this, view, generation](HRESULT result) {
            if (view->closed || generation != view->generation) {
                return;
            }
            if (FAILED(result)) {
                fail("a page script cannot be added: " + hresult_text(result));
            } else {
                navigate_first(view);
            }
        });
    }

    void navigate_first(const std::shared_ptr<View>& view) {
        if (!view->pending_error_page.empty()) {
            const std::string html = std::exchange(view->pending_error_page, {});
            view->error_page = View::ErrorPage::Loading;
            view->web_view->NavigateToString(to_wide(html).c_str());
        } else {
            view->web_view->Navigate(to_wide(view->options.url).c_str());
        }
        for (std::string& script : std::exchange(view->pending_scripts, {})) {
            view->web_view->ExecuteScript(to_wide(script).c_str(), nullptr);
        }
    }

    void configure(const View& view) {
        Ptr<ICoreWebView2Settings> settings;
        if (FAILED(view.web_view->get_Settings(settings.out())) || !settings) {
            return;
        }
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        if (view.options.user_agent.empty()) {
            return;
        }
        if (const auto settings2 = settings.query<ICoreWebView2Settings2>(kIidSettings2)) {
            settings2->put_UserAgent(to_wide(view.options.user_agent).c_str());
        } else {
            append_log("shell: this WebView2 runtime cannot set the user agent");
        }
    }

    void subscribe(const std::shared_ptr<View>& view) {
        ICoreWebView2* web_view = view->web_view.get();
        const int generation = view->generation;
        // A handler of an earlier web view of the window has nothing more to do.
        const auto current = [view, generation] {
            return !view->closed && generation == view->generation;
        };
        EventRegistrationToken token{};

        auto on_message = make_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                       ICoreWebView2WebMessageReceivedEventArgs*>(
            kIidWebMessageReceivedEventHandler,
            [this, view, current](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                if (!current()) {
                    return S_OK;
                }
                LPWSTR source = nullptr;
                LPWSTR json = nullptr;
                args->get_Source(&source);
                args->get_WebMessageAsJson(&json);
                receive(view, take_text(source), take_text(json));
                return S_OK;
            });
        web_view->add_WebMessageReceived(on_message.get(), &token);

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
        web_view->add_NewWindowRequested(on_new_window.get(), &token);

        auto on_failure = make_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                                       ICoreWebView2ProcessFailedEventArgs*>(
            kIidProcessFailedEventHandler,
            [this, view, generation](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                ProcessFailedKind kind = kBrowserProcessExited;
                args->get_ProcessFailedKind(&kind);
                // Handled once per web view: a later report of the same failure finds a new
                // one (or none) and is dropped.
                host_.post([this, view, kind, generation] {
                    if (!view->closed && generation == view->generation) {
                        on_process_failed(view, kind);
                    }
                });
                return S_OK;
            });
        web_view->add_ProcessFailed(on_failure.get(), &token);

        // The error page's own load passes; a navigation away from it (its Reload button)
        // loads the page's address instead. Others pass the program's check and start the
        // load timer.
        auto on_navigation =
            make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                         ICoreWebView2NavigationStartingEventArgs*>(
                kIidNavigationStartingEventHandler,
                [this, view, current](ICoreWebView2*,
                                      ICoreWebView2NavigationStartingEventArgs* args) {
                    if (!current()) {
                        return S_OK;
                    }
                    if (host_.options->allow_navigation &&
                        view->error_page == View::ErrorPage::None) {
                        LPWSTR uri = nullptr;
                        if (SUCCEEDED(args->get_Uri(&uri)) &&
                            !host_.options->allow_navigation(view->options.label, take_text(uri))) {
                            args->put_Cancel(TRUE);
                            return S_OK;
                        }
                    }
                    if (view->error_page == View::ErrorPage::Loading) {
                        view->error_page = View::ErrorPage::Shown;
                        return S_OK;
                    }
                    if (view->error_page == View::ErrorPage::Shown) {
                        view->error_page = View::ErrorPage::None;
                        args->put_Cancel(TRUE);
                        host_.post([view] {
                            if (!view->closed && view->web_view) {
                                view->web_view->Navigate(to_wide(view->page_url).c_str());
                            }
                        });
                        return S_OK;
                    }
                    UINT64 id = 0;
                    LPWSTR uri = nullptr;
                    args->get_NavigationId(&id);
                    args->get_Uri(&uri);
                    view->navigations[id] = take_text(uri);
                    start_load_timer(view, view->navigations[id]);
                    return S_OK;
                });
        web_view->add_NavigationStarting(on_navigation.get(), &token);

        // The server began to answer: the load timer stops.
        auto on_content = make_handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                                       ICoreWebView2ContentLoadingEventArgs*>(
            kIidContentLoadingEventHandler,
            [view, current](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                if (current()) {
                    stop_load_timer(*view);
                }
                return S_OK;
            });
        web_view->add_ContentLoading(on_content.get(), &token);

        // A page that could not be loaded is reported to the shell's handler, which may show a
        // page of its own in place of the web view's.
        auto on_completed =
            make_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                         ICoreWebView2NavigationCompletedEventArgs*>(
                kIidNavigationCompletedEventHandler,
                [this, view, current](ICoreWebView2*,
                                      ICoreWebView2NavigationCompletedEventArgs* args) {
                    if (!current()) {
                        return S_OK;
                    }
                    stop_load_timer(*view);
                    UINT64 id = 0;
                    BOOL success = TRUE;
                    WebErrorStatus status = kWebErrorUnknown;
                    args->get_NavigationId(&id);
                    args->get_IsSuccess(&success);
                    args->get_WebErrorStatus(&status);
                    const auto started = view->navigations.find(id);
                    std::string url = started != view->navigations.end() ? started->second : "";
                    view->navigations.erase(id);
                    if (const auto error = load_error(status); !success && error && !url.empty()) {
                        report_load_failure(
                            view, std::move(url), *error,
                            "WebView2 error status " + std::to_string(static_cast<int>(status)));
                    }
                    return S_OK;
                });
        web_view->add_NavigationCompleted(on_completed.get(), &token);

        // The asset origin's files, served here.
        if (!host_.options->asset_scheme.empty()) {
            const std::wstring filter =
                to_wide(host_.options->asset_scheme + "://" + host_.options->asset_host + "/*");
            web_view->AddWebResourceRequestedFilter(filter.c_str(), kWebResourceContextAll);
            auto on_request =
                make_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                             ICoreWebView2WebResourceRequestedEventArgs*>(
                    kIidWebResourceRequestedEventHandler,
                    [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                        serve_asset(args);
                        return S_OK;
                    });
            web_view->add_WebResourceRequested(on_request.get(), &token);
        }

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
        web_view->add_PermissionRequested(on_permission.get(), &token);
    }

    void serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args) {
        Ptr<ICoreWebView2WebResourceRequest> request;
        LPWSTR uri = nullptr;
        if (!environment_ || FAILED(args->get_Request(request.out())) || !request ||
            FAILED(request->get_Uri(&uri))) {
            return;
        }
        const AssetAnswer answer = asset_answer(*host_.options, take_text(uri));
        Ptr<IStream> content(::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                 static_cast<UINT>(answer.body.size())));
        Ptr<ICoreWebView2WebResourceResponse> response;
        if (content && SUCCEEDED(environment_->CreateWebResourceResponse(
                           content.get(), answer.status, to_wide(answer.reason).c_str(),
                           to_wide(answer.headers).c_str(), response.out()))) {
            args->put_Response(response.get());
        }
    }

    // As the GTK shell handles an ended web process: the shell's handler reloads the page, or
    // shows the error page when that keeps happening. A browser process that ended took the
    // environment with it: every web view is made anew, at the page it showed. A page that
    // does not answer any more gets a new web view (and so a new process), as one that ended.
    void on_process_failed(const std::shared_ptr<View>& view, ProcessFailedKind kind) {
        if (view->closed) {
            return;
        }
        append_log("shell: a web process of window " + view->options.label + " " +
                   (kind == kBrowserProcessExited        ? "ended: the browser process"
                    : kind == kRenderProcessExited       ? "ended: the page's process"
                    : kind == kRenderProcessUnresponsive ? "stopped answering: the page's process"
                    : kind == kFrameRenderProcessExited  ? "ended: a frame's process"
                                                         : "ended: a helper process") +
                   " (kind " + std::to_string(static_cast<int>(kind)) + ")");
        switch (kind) {
            case kBrowserProcessExited:
                if (environment_) {
                    environment_ = Ptr<ICoreWebView2Environment>();
                    for (const auto& each : views_) {
                        if (!each->closed) {
                            drop_web_view(*each);
                        }
                    }
                    std::string error;
                    if (!start_environment(error)) {
                        fail(error);
                        return;
                    }
                }
                break;
            case kRenderProcessUnresponsive:
                drop_web_view(*view);
                if (environment_) {
                    create_controller(view);
                }
                break;
            case kRenderProcessExited:
                break;
            default:
                return;  // the runtime restarts those itself; the page goes on
        }
        if (host_.options->on_page_ended) {
            host_.options->on_page_ended(*host_.shell, view->options.label);
        }
    }

    // Closes a window's web view, keeping its page's address for the next one.
    static void drop_web_view(View& view) {
        if (view.web_view && view.error_page == View::ErrorPage::None) {
            LPWSTR source = nullptr;
            if (SUCCEEDED(view.web_view->get_Source(&source))) {
                if (std::string url = take_text(source); !url.empty() && url != "about:blank") {
                    view.options.url = std::move(url);
                }
            }
        } else if (view.error_page != View::ErrorPage::None) {
            view.options.url = view.page_url;
            view.error_page = View::ErrorPage::None;
        }
        stop_load_timer(view);
        view.navigations.clear();
        ++view.generation;
        if (view.controller) {
            view.controller->Close();
        }
        view.web_view = Ptr<ICoreWebView2>();
        view.controller = Ptr<ICoreWebView2Controller>();
    }

    // The limit on a page's server to begin its answer: past it the load is stopped and
    // reported as timed out.
    void start_load_timer(const std::shared_ptr<View>& view, const std::string& url) {
        view->loading_url = url;
        const auto limit = view->options.load_timeout;
        if (limit.count() <= 0 || view->load_timer != 0) {
            return;
        }
        timer_engine() = this;
        view->load_timer = ::SetTimer(nullptr, 0, static_cast<UINT>(limit.count()),
                                      &WebView2Engine::on_load_timer);
        if (view->load_timer != 0) {
            load_timers()[view->load_timer] = view;
        }
    }

    static WebView2Engine*& timer_engine() {
        static WebView2Engine* engine = nullptr;
        return engine;
    }

    static void CALLBACK on_load_timer(HWND, UINT, UINT_PTR timer, DWORD) {
        const auto found = load_timers().find(timer);
        std::shared_ptr<View> view = found != load_timers().end() ? found->second.lock() : nullptr;
        ::KillTimer(nullptr, timer);
        load_timers().erase(timer);
        if (!view || view->load_timer != timer || view->closed) {
            return;
        }
        view->load_timer = 0;
        // Stopping reports the navigation as cancelled, which is not reported on.
        if (view->web_view) {
            view->web_view->Stop();
        }
        timer_engine()->report_load_failure(
            view, view->loading_url, LoadError::TimedOut,
            "no answer within " + std::to_string(view->options.load_timeout.count()) + " ms");
    }

    void report_load_failure(const std::shared_ptr<View>& view, std::string url, LoadError error,
                             std::string detail) {
        append_log("shell: the page " + url + " of window " + view->options.label +
                   " failed to load: " + detail);
        if (!host_.options->on_load_failed) {
            return;
        }
        host_.post([host = host_, failure = LoadFailure{view->options.label, std::move(url), error,
                                                        std::move(detail)}] {
            (void)host.options->on_load_failed(*host.shell, failure);
        });
    }

    void on_permission_request(const std::shared_ptr<View>& view,
                               ICoreWebView2PermissionRequestedEventArgs* args) {
        auto pending = std::make_shared<PendingPermission>();
        pending->args = Ptr<ICoreWebView2PermissionRequestedEventArgs>::borrow(args);
        if (!host_.options->on_permission_request) {
            pending->settle(false);
            return;
        }
        args->GetDeferral(pending->deferral.out());
        webview2::PermissionKind kind = kPermissionUnknown;
        args->get_PermissionKind(&kind);
        // The address of the frame that asks, which may be of another origin than the page.
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        PermissionQuery query;
        query.window_label = view->options.label;
        query.page_url = take_text(uri);
        query.kind = permission_kind(kind);
        auto answer = std::make_shared<PermissionAnswer>(pending, host_.post);
        host_.options->on_permission_request(*host_.shell, std::move(query),
                                             [answer](bool allow) { answer->give(allow); });
    }

    // A message of the page's shell script: {channel, id, token, page, cmd, args}. The
    // answer goes back as {channel, id, ok, value | error}. Any page can post anything: what
    // is not a call on the channel is dropped.
    void receive(const std::shared_ptr<View>& view, std::string source, std::string json) {
        const std::string& channel = host_.options->message_channel;
        const std::optional<nlohmann::json> id = call_id(json, channel);
        if (!id || !host_.options->on_message) {
            return;
        }
        EngineHost host = host_;
        Reply reply([host, view, id = *id, channel](CallResult result) {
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
    std::unique_ptr<RuntimeClient> client_;
    Ptr<ICoreWebView2Environment> environment_;
    bool environment_starting_ = false;
    std::vector<std::shared_ptr<View>> views_;
};

}  // namespace

std::unique_ptr<WebEngine> create_webview2_engine(EngineHost host, std::string& error) {
    std::string why;
    const std::optional<Runtime> runtime = find_runtime(system_runtime_search(), why);
    if (!runtime) {
        error = why + "; Microsoft's installer of the runtime: " + kRuntimeDownloadUrl;
        return nullptr;
    }
    std::unique_ptr<RuntimeClient> client = RuntimeClient::load(*runtime, error);
    if (!client) {
        return nullptr;
    }
    // The web view runs in a single-threaded apartment on the UI thread; a thread whose COM
    // runs multithreaded already cannot have one.
    const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (apartment == RPC_E_CHANGED_MODE) {
        error =
            "COM runs multithreaded on the UI thread, where the web view needs a "
            "single-threaded apartment";
        return nullptr;
    }
    if (FAILED(apartment)) {
        error = "COM cannot start on the UI thread: " + hresult_text(apartment);
        return nullptr;
    }
    return std::make_unique<WebView2Engine>(std::move(host), std::move(client));
}

}  // namespace vl::shell::engine
