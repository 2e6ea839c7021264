// The web-view shell on Win32: the main window, the notification-area (tray) icon with its
// menu, the UI thread's task queue and the single-instance guard. The web view inside the
// windows is the web engine's (webview_win32.h).
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <shellapi.h>

#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/text_win32.h"
#include "shell/shell_base.h"
#include "shell/win32/web_engine_win32.h"

namespace vl::shell {

// True when another instance of the application runs already, after asking it to show its
// window; this process should then end.
bool activate_running_instance(std::string_view application_id);

namespace {

// Sent by the tray icon to the host window; the low word of lparam carries the mouse event that
// on_host_message switches on.
constexpr UINT kTrayMessage = WM_APP + 1;  // the tray icon's mouse events
// One message is posted per task, but run_tasks empties the whole queue at once, so a message that
// arrives after an earlier one drained the queue finds it empty and does nothing.
constexpr UINT kTaskMessage = WM_APP + 2;  // tasks posted to the UI thread
// Posted from one process to another by activate_running_instance, so both instances must agree on
// this value; it only means something to windows of the host class.
constexpr UINT kShowMessage = WM_APP + 3;  // a second start asks this one to show itself
constexpr UINT kTrayIconId = 1;
// Tray menu items get command ids from this value on: item i is 100 + i, so the third item is 102,
// and show_tray_menu subtracts it again to index the menu. TrackPopupMenu returns 0 when nothing
// is chosen, which falls below this base.
constexpr UINT kFirstMenuCommand = 100;
// The buttons of a question.
constexpr int kAcceptButton = 1000;
// Any other result of the task dialog, such as the cancel that Escape produces, is neither of
// these two and becomes no answer.
constexpr int kRejectButton = 1001;
// How long a second start looks for the first one's window.
constexpr int kFindAttempts = 50;
// Milliseconds between searches; with 50 attempts a second start waits up to about five seconds.
constexpr DWORD kFindPause = 100;

constexpr wchar_t kWindowClass[] = L"VantoricLabWindow";

// The hidden window that owns the tray icon and receives tasks; a second start finds it by
// its class, named for the application.
std::wstring host_class_name(std::string_view application_id) {
    // For an application id "demo" the class is "demo.host". The same id gives the same class in
    // every process, which is what lets FindWindowExW find the other instance.
    return win32::to_wide(application_id) + L".host";
}

HINSTANCE instance() {
    return ::GetModuleHandleW(nullptr);
}

// The program's icon: the executable's first icon resource, else the system's.
HICON program_icon(int size) {
    // Loaded at the requested pixel size, so the large class icon, the small class icon and the
    // tray icon are each made for their own size.
    HANDLE icon =
        ::LoadImageW(instance(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    return icon != nullptr ? static_cast<HICON>(icon)
                           : static_cast<HICON>(::LoadImageW(nullptr, MAKEINTRESOURCEW(32512),
                                                             IMAGE_ICON, size, size, LR_SHARED));
}

UINT dpi_of(HWND window) {
    // A null window asks for the system DPI, used before any window exists; a result of 0 falls
    // back to the 96-DPI default so the scaling never divides by zero.
    const UINT dpi = window != nullptr ? ::GetDpiForWindow(window) : ::GetDpiForSystem();
    return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

int scale(int logical, UINT dpi) {
    // Logical to physical pixels: 800 logical at 120 DPI is 800 × 120 / 96 = 1000.
    return ::MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kWindowExStyle = WS_EX_APPWINDOW;

// The outer size of a window whose client area has the logical size.
SIZE outer_size(Size inner, UINT dpi) {
    // An inner size of 800×600 at 144 DPI gives a 1200×900 client rectangle, which
    // AdjustWindowRectExForDpi then grows by that DPI's frame and caption, using the same styles
    // the windows are made with.
    RECT rect{0, 0, scale(inner.width, dpi), scale(inner.height, dpi)};
    ::AdjustWindowRectExForDpi(&rect, kWindowStyle, FALSE, kWindowExStyle, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

class Win32Shell;

// One per window the shell made. It stays at one address, held by unique_ptr in the base, so its
// pointer can live in the window's GWLP_USERDATA.
struct WindowRecord {
    // Back-pointer through which the static window procedure reaches the member handler.
    Win32Shell* shell = nullptr;
    std::string label;
    // Null until CreateWindowExW returns and null again after WM_DESTROY; while null, find()
    // passes the record over and window_procedure leaves its messages to DefWindowProcW.
    HWND window = nullptr;
    Size min_inner_size;
    // Reset before the window is destroyed, so the web view goes while its parent window still
    // exists.
    std::unique_ptr<engine::WebContent> content;
};

class Win32Shell final : public ShellBase<WindowRecord> {
  public:
    explicit Win32Shell(ShellOptions options) : ShellBase(std::move(options)) {}

    Win32Shell(const Win32Shell&) = delete;
    Win32Shell& operator=(const Win32Shell&) = delete;

    // The tray icon goes first, since it refers to host_; then each window's content before its
    // window, and the host last. DestroyWindow runs WM_DESTROY through window_procedure, which
    // nulls the record's window.
    ~Win32Shell() override {
        remove_tray();
        for (const auto& record : windows()) {
            record->content.reset();
            if (record->window != nullptr) {
                ::DestroyWindow(record->window);
            }
        }
        if (host_ != nullptr) {
            ::DestroyWindow(host_);
        }
    }

    // Registers the window classes and makes the host window; false with the reason.
    bool start(std::string& error) {
        // Zero when registration fails. The default branch of on_host_message checks for that,
        // since message 0 is WM_NULL, which show_tray_menu itself posts.
        taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &Win32Shell::window_procedure;
        window_class.hInstance = instance();
        window_class.hIcon = program_icon(::GetSystemMetrics(SM_CXICON));
        window_class.hIconSm = program_icon(::GetSystemMetrics(SM_CXSMICON));
        window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        window_class.lpszClassName = kWindowClass;
        // A class that is already registered is accepted rather than treated as an error.
        if (::RegisterClassExW(&window_class) == 0 &&
            ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            error = "cannot register the window class: " + win32::error_text(::GetLastError());
            return false;
        }
        const std::wstring host_class = host_class_name(options_.application_id);
        WNDCLASSEXW host{};
        host.cbSize = sizeof host;
        host.lpfnWndProc = &Win32Shell::host_procedure;
        host.hInstance = instance();
        host.lpszClassName = host_class.c_str();
        if (::RegisterClassExW(&host) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            error = "cannot register the host window class: " + win32::error_text(::GetLastError());
            return false;
        }
        // A hidden top-level window (not message-only: the tray menu needs a window that can
        // take the foreground).
        host_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, host_class.c_str(),
                                  win32::to_wide(options_.application_name).c_str(), WS_POPUP, 0, 0,
                                  0, 0, nullptr, nullptr, instance(), this);
        // host_procedure stores this shell from the creation parameter on WM_NCCREATE, but until
        // host_ is set here it hands every message to DefWindowProcW.
        if (host_ == nullptr) {
            error = "cannot create the host window: " + win32::error_text(::GetLastError());
            return false;
        }
        // The taskbar's broadcast reaches the program also when it runs elevated.
        ::ChangeWindowMessageFilterEx(host_, taskbar_created_, MSGFLT_ALLOW, nullptr);
        return true;
    }

    std::optional<std::string> create_window(const WindowOptions& options) override {
        // Labels are unique among live windows only: a label whose window was destroyed can be
        // used again, since find() skips records whose window is null.
        if (auto taken = label_taken(options)) {
            return taken;
        }
        auto record = std::make_unique<WindowRecord>();
        record->shell = this;
        record->label = options.label;
        record->min_inner_size = options.min_inner_size;

        // The window has no DPI of its own yet, so the system DPI sizes it; WM_DPICHANGED corrects
        // the size if it opens on a monitor of another scale.
        const UINT dpi = dpi_of(nullptr);
        const SIZE size = outer_size(options.inner_size, dpi);
        int x = CW_USEDEFAULT;
        int y = CW_USEDEFAULT;
        if (options.centered) {
            RECT work{};
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            // Centred in the work area: with a work area 1920 wide and a window 1000 wide, x =
            // 460. A window larger than the work area is pinned to the area's left or top edge
            // instead of starting at a smaller coordinate.
            x = work.left + ((work.right - work.left) - size.cx) / 2;
            y = work.top + ((work.bottom - work.top) - size.cy) / 2;
            x = x < work.left ? work.left : x;
            y = y < work.top ? work.top : y;
        }
        HWND window = ::CreateWindowExW(
            kWindowExStyle, kWindowClass, win32::to_wide(options.title).c_str(), kWindowStyle, x, y,
            size.cx, size.cy, nullptr, nullptr, instance(), record.get());
        // On failure the record is freed with the unique_ptr as the function returns.
        if (window == nullptr) {
            return "cannot create the window: " + win32::error_text(::GetLastError());
        }
        // Set only once creation has finished, so the messages of creation reach DefWindowProcW
        // and not on_window_message.
        record->window = window;
        // Without an engine, when no web content was asked for, the window is a plain frame.
        if (engine_) {
            std::string error;
            record->content = engine_->create(window, options, error);
            // DestroyWindow runs WM_DESTROY while the record is still alive in this function; the
            // record is then freed on return and never joins the list, so the label stays free.
            if (!record->content) {
                ::DestroyWindow(window);
                return "cannot create the web view: " + error;
            }
        }
        // The record is moved into the base before showing, so find() already sees the window when
        // the show and activation messages run.
        WindowRecord* created = &add_window(std::move(record));
        ::ShowWindow(window, SW_SHOWNORMAL);
        ::UpdateWindow(window);
        ::SetForegroundWindow(window);
        // WM_SIZE sent during creation reached only DefWindowProcW, so the web view is fitted to
        // the client area here.
        resize_content(*created);
        return std::nullopt;
    }

    // A label without a live window is ignored, here and in the other per-label methods below.
    void show_window(std::string_view label) override {
        if (WindowRecord* record = find(label)) {
            // Shown and brought to the front; a minimised window stays minimised.
            ::ShowWindow(record->window, ::IsIconic(record->window) ? SW_SHOWMINNOACTIVE : SW_SHOW);
            ::SetForegroundWindow(record->window);
            if (record->content) {
                record->content->focus();
            }
        }
    }

    void hide_window(std::string_view label) override {
        if (WindowRecord* record = find(label)) {
            ::ShowWindow(record->window, SW_HIDE);
        }
    }

    std::optional<WindowState> window_state(std::string_view label) const override {
        const WindowRecord* record = find(label);
        if (record == nullptr) {
            return std::nullopt;
        }
        WindowState state;
        // The buffer has room for the terminating null; it is then cut to the count GetWindowTextW
        // actually copied.
        const int length = ::GetWindowTextLengthW(record->window);
        std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
        title.resize(
            static_cast<std::size_t>(::GetWindowTextW(record->window, title.data(), length + 1)));
        state.title = win32::to_utf8(title);
        state.visible = ::IsWindowVisible(record->window) != FALSE;
        state.focused = ::GetForegroundWindow() == record->window;
        state.maximized = ::IsZoomed(record->window) != FALSE;
        RECT client{};
        ::GetClientRect(record->window, &client);
        const UINT dpi = dpi_of(record->window);
        // Physical back to logical pixels: a 1500-pixel client width at 144 DPI reports 1500 × 96
        // / 144 = 1000.
        state.inner_size = {
            ::MulDiv(client.right, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi)),
            ::MulDiv(client.bottom, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi))};
        if (record->content) {
            state.url = record->content->url();
        }
        return state;
    }

    void toggle_maximize(std::string_view label) override {
        if (WindowRecord* record = find(label)) {
            ::ShowWindow(record->window, ::IsZoomed(record->window) ? SW_RESTORE : SW_MAXIMIZE);
        }
    }

    void run_script(std::string_view label, std::string script) override {
        // A window without a web view takes no script; the call is dropped without an error, as
        // are reload, load and the others below.
        if (WindowRecord* record = find(label); record != nullptr && record->content) {
            record->content->run_script(std::move(script));
        }
    }

    void reload(std::string_view label) override {
        if (WindowRecord* record = find(label); record != nullptr && record->content) {
            record->content->reload();
        }
    }

    void load(std::string_view label, std::string url) override {
        if (WindowRecord* record = find(label); record != nullptr && record->content) {
            record->content->load(std::move(url));
        }
    }

    void set_document_scripts(std::string_view label, std::vector<std::string> at_start,
                              std::vector<std::string> in_frames,
                              std::vector<std::string> at_end) override {
        if (WindowRecord* record = find(label); record != nullptr && record->content) {
            record->content->set_document_scripts(std::move(at_start), std::move(in_frames),
                                                  std::move(at_end));
        }
    }

    void show_error_page(std::string_view label, std::string html) override {
        if (WindowRecord* record = find(label); record != nullptr && record->content) {
            record->content->show_error_page(std::move(html));
        }
    }

    // The question is a task dialog over the window, with the two answers as its buttons
    // (the first one the default); Escape or the close button leave it without an answer.
    // It runs from the task queue, so the caller never waits on it.
    void ask(std::string_view label, Question question,
             std::function<void(std::optional<bool> accepted)> done) override {
        // The label is copied into the task, since the caller's view need not outlive the call.
        // The window is looked up again when the task runs, and if it is gone by then the dialog
        // opens without an owner.
        post([this, label = std::string(label), question = std::move(question),
              done = std::move(done)] {
            HWND owner = nullptr;
            if (find(label) != nullptr) {
                show_window(label);
                owner = window_handle(label);
            }
            // done runs on the UI thread once the modal dialog has closed.
            done(ask_now(owner, question));
        });
    }

    // One instance per user session, held by a named mutex that lives as long as the process;
    // a second start asks the first to show itself through its host window.
    bool claim_single_instance() override {
        // True for the first instance; false when another instance was found and asked to show
        // itself.
        return !activate_running_instance(options_.application_id);
    }

    // The icon is added at once when the taskbar is there; at logon it may not be yet (or
    // too busy to answer), and the icon is added when the taskbar says it has started.
    std::optional<std::string> create_tray(const TrayOptions& options) override {
        // A single tray icon: a second call fails even while the first icon still waits for the
        // taskbar.
        if (tray_created_) {
            return std::string("the tray icon exists already");
        }
        tray_ = options;
        // Set before adding, so an add that fails is retried when the taskbar broadcasts that it
        // has started.
        tray_created_ = true;
        if (!add_tray()) {
            append_log("tray: the notification area does not take the icon yet (" +
                       win32::error_text(::GetLastError()) +
                       "); it is added when the taskbar starts");
        }
        return std::nullopt;
    }

    // False while the icon waits for the taskbar, even after create_tray has succeeded.
    bool tray_shown() const override { return tray_added_; }

    void open_external(std::string uri, Reply reply) override {
        const auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(
            nullptr, L"open", win32::to_wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        // ShellExecuteW returns a value above 32 on success; smaller values are error codes, which
        // are handed to error_text.
        if (result > 32) {
            reply.resolve(nullptr);
        } else {
            reply.reject("cannot open the address: " +
                         win32::error_text(static_cast<DWORD>(result)));
        }
    }

    void clear_browsing_data(std::function<void(std::optional<std::string> error)> done) override {
        if (!engine_) {
            // The error is posted rather than reported at once, so done runs from the task queue
            // after this call has returned.
            post([done = std::move(done)] { done(std::string("the windows hold no web view")); });
            return;
        }
        engine_->clear_browsing_data(std::move(done));
    }

    void post(std::function<void()> task) override {
        {
            // The mutex guards the queue between whichever thread posts and the UI thread that
            // drains it in run_tasks.
            std::lock_guard lock(tasks_mutex_);
            tasks_.push_back(std::move(task));
        }
        ::PostMessageW(host_, kTaskMessage, 0, 0);
    }

    void set_engine(std::unique_ptr<engine::WebEngine> engine) { engine_ = std::move(engine); }

    // Null when the label has no live window.
    HWND window_handle(std::string_view label) const {
        const WindowRecord* record = find(label);
        return record != nullptr ? record->window : nullptr;
    }

  private:
    // Runs the dialog modally on the calling thread and maps the pressed button to an answer.
    std::optional<bool> ask_now(HWND owner, const Question& question) {
        const std::wstring title = win32::to_wide(options_.application_name);
        const std::wstring text = win32::to_wide(question.text);
        const std::wstring detail = win32::to_wide(question.detail);
        const std::wstring accept = win32::to_wide(question.accept_label);
        const std::wstring reject = win32::to_wide(question.reject_label);
        // The wide strings above stay alive until the dialog returns, since buttons and config
        // only point into them.
        const TASKDIALOG_BUTTON buttons[] = {{kAcceptButton, accept.c_str()},
                                             {kRejectButton, reject.c_str()}};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hwndParent = owner;
        config.hInstance = instance();
        // Cancellation lets Escape and the close button end the dialog; the position flag places
        // it relative to the owner when there is one.
        config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
        config.pszWindowTitle = title.c_str();
        config.pszMainInstruction = text.c_str();
        // An empty detail shows no content text at all.
        config.pszContent = detail.empty() ? nullptr : detail.c_str();
        config.cButtons = static_cast<UINT>(std::size(buttons));
        config.pButtons = buttons;
        config.nDefaultButton = kAcceptButton;
        int pressed = 0;
        const HRESULT shown = ::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
        // A dialog that cannot be shown is logged and counts as no answer.
        if (FAILED(shown)) {
            append_log("shell: the question cannot be shown: " +
                       win32::error_text(static_cast<DWORD>(shown)));
            return std::nullopt;
        }
        if (pressed == kAcceptButton) {
            return true;
        }
        if (pressed == kRejectButton) {
            return false;
        }
        return std::nullopt;
    }

  protected:
    void run_loop() override {
        MSG message;
        // quit_requested is checked before each wait, so exit() stops the loop even between
        // messages. The WM_QUIT from quit_loop makes GetMessageW return 0, and its -1 on error
        // also ends the loop.
        while (!quit_requested() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    // Posts WM_QUIT to this thread's queue, which run_loop turns into a return.
    void quit_loop() override { ::PostQuitMessage(0); }

    // The windows go at once, while what runs beside the loop winds down.
    void hide_all() override {
        // Only hides; the windows are destroyed in the destructor.
        for (const auto& record : windows()) {
            if (record->window != nullptr) {
                ::ShowWindow(record->window, SW_HIDE);
            }
        }
    }

  private:
    // The host window and icon id name the icon for both adding and deleting.
    NOTIFYICONDATAW tray_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = host_;
        data.uID = kTrayIconId;
        return data;
    }

    bool add_tray() {
        NOTIFYICONDATAW data = tray_data();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kTrayMessage;
        // The icon is loaded once and reused when the taskbar restarts.
        if (tray_icon_ == nullptr) {
            tray_icon_ = program_icon(::GetSystemMetrics(SM_CXSMICON));
        }
        data.hIcon = tray_icon_;
        const std::wstring tip = win32::to_wide(tray_.title);
        ::wcsncpy_s(data.szTip, tip.c_str(), _TRUNCATE);
        tray_added_ = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
        return tray_added_;
    }

    void remove_tray() {
        if (tray_added_) {
            NOTIFYICONDATAW data = tray_data();
            ::Shell_NotifyIconW(NIM_DELETE, &data);
            tray_added_ = false;
        }
    }

    void choose(std::string_view item_id) {
        if (tray_.on_menu) {
            tray_.on_menu(item_id);
        }
    }

    void show_tray_menu() {
        HMENU menu = ::CreatePopupMenu();
        if (menu == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < tray_.menu.size(); ++i) {
            ::AppendMenuW(menu, MF_STRING, kFirstMenuCommand + i,
                          win32::to_wide(tray_.menu[i].label).c_str());
        }
        POINT at{};
        ::GetCursorPos(&at);
        // The menu closes when the user clicks elsewhere only if its owner is in front.
        ::SetForegroundWindow(host_);
        // TPM_RETURNCMD makes the call return the chosen id instead of sending WM_COMMAND, and
        // TPM_NONOTIFY keeps the menu's notifications away from the host.
        const auto command = static_cast<UINT>(::TrackPopupMenu(
            menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, host_, nullptr));
        ::PostMessageW(host_, WM_NULL, 0, 0);
        ::DestroyMenu(menu);
        // The range check drops 0 (nothing chosen) and any id outside the current menu.
        if (command >= kFirstMenuCommand && command < kFirstMenuCommand + tray_.menu.size()) {
            choose(tray_.menu[command - kFirstMenuCommand].id);
        }
    }

    // The whole queue is taken out under the lock and run without it, so a task can post further
    // tasks; those run on a later kTaskMessage.
    void run_tasks() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(tasks_mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) {
            // Once exit() is asked for, also by a task that threw through guarded, the rest of
            // this batch is dropped with the local deque.
            if (quit_requested()) {
                break;
            }
            guarded(task);
        }
    }

    void resize_content(WindowRecord& record) {
        if (record.content) {
            RECT client{};
            ::GetClientRect(record.window, &client);
            record.content->resize(client);
        }
    }

    // Handles the messages of one shell window; cases that return 0 skip DefWindowProcW, the rest
    // fall through to it.
    LRESULT on_window_message(WindowRecord& record, UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
            case WM_CLOSE: {
                // Without an on_close_request the window closes. If the callback throws, close
                // keeps its true, so the window still closes while guarded ends the loop.
                bool close = true;
                guarded([&] {
                    close = !options_.on_close_request ||
                            options_.on_close_request(*this, record.label);
                });
                if (close) {
                    record.content.reset();
                    ::DestroyWindow(record.window);
                }
                return 0;
            }
            case WM_DESTROY:
                // From here find() and window_procedure treat the record as gone; the record
                // itself stays in the list.
                record.window = nullptr;
                return 0;
            case WM_SIZE:
                resize_content(record);
                return 0;
            case WM_MOVE:
                if (record.content) {
                    record.content->moved();
                }
                return 0;
            case WM_ACTIVATE:
                if (LOWORD(wparam) != WA_INACTIVE && record.content) {
                    record.content->focus();
                }
                break;
            case WM_GETMINMAXINFO: {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                // The minimum drag size is the minimum inner size made into an outer size at the
                // window's current DPI.
                const SIZE min = outer_size(record.min_inner_size, dpi_of(record.window));
                info->ptMinTrackSize = {min.cx, min.cy};
                return 0;
            }
            case WM_DPICHANGED: {
                // lparam holds the rectangle proposed for the new DPI; applying it keeps the
                // window's logical size.
                const auto* suggested = reinterpret_cast<const RECT*>(lparam);
                ::SetWindowPos(record.window, nullptr, suggested->left, suggested->top,
                               suggested->right - suggested->left,
                               suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
                return 0;
            }
            default:
                break;
        }
        return ::DefWindowProcW(record.window, message, wparam, lparam);
    }

    LRESULT on_host_message(UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
            case kTaskMessage:
                run_tasks();
                return 0;
            case kTrayMessage:
                switch (LOWORD(lparam)) {
                    // The release of the left button shows the window; the right one opens
                    // the menu.
                    case WM_LBUTTONUP:
                        // guarded keeps an exception of the callback from unwinding into the
                        // window procedure.
                        guarded([&] {
                            if (!tray_.activate_item.empty()) {
                                choose(tray_.activate_item);
                            }
                        });
                        break;
                    case WM_RBUTTONUP:
                    case WM_CONTEXTMENU:
                        guarded([&] { show_tray_menu(); });
                        break;
                    default:
                        break;
                }
                return 0;
            // The way to ask the program to end from outside (an uninstaller, the Restart
            // Manager), and the end of the user's session: as Quit.
            case WM_CLOSE:
                // exit(0) ends the loop through quit_loop; returning 0 keeps DefWindowProcW from
                // destroying the host.
                guarded([&] { exit(0); });
                return 0;
            case WM_ENDSESSION:
                // wparam is TRUE only when the session really ends.
                if (wparam != FALSE) {
                    guarded([&] { exit(0); });
                }
                return 0;
            case kShowMessage:
                // on_activate wins when set; without it the tray's activate item does what a left
                // click does.
                guarded([&] {
                    if (options_.on_activate) {
                        options_.on_activate(*this);
                    } else if (!tray_.activate_item.empty()) {
                        choose(tray_.activate_item);
                    }
                });
                return 0;
            default:
                if (message == taskbar_created_ && taskbar_created_ != 0 && tray_created_) {
                    // The taskbar started (at logon, or anew after Explorer ended, losing
                    // every icon): add ours.
                    tray_added_ = false;
                    if (add_tray()) {
                        append_log("tray: icon added to the taskbar that started");
                    }
                    return 0;
                }
                break;
        }
        return ::DefWindowProcW(host_, message, wparam, lparam);
    }

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
        // The record passed to CreateWindowExW is stored on this first message; messages that come
        // earlier find no user data and go to DefWindowProcW.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* record = reinterpret_cast<WindowRecord*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (record == nullptr || record->window == nullptr) {
            return ::DefWindowProcW(window, message, wparam, lparam);
        }
        return record->shell->on_window_message(*record, message, wparam, lparam);
    }

    static LRESULT CALLBACK host_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* shell = reinterpret_cast<Win32Shell*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (shell == nullptr || shell->host_ == nullptr) {
            return ::DefWindowProcW(window, message, wparam, lparam);
        }
        return shell->on_host_message(message, wparam, lparam);
    }

    std::unique_ptr<engine::WebEngine> engine_;
    HWND host_ = nullptr;
    TrayOptions tray_;
    HICON tray_icon_ = nullptr;
    bool tray_created_ = false;
    bool tray_added_ = false;
    UINT taskbar_created_ = 0;
    std::mutex tasks_mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace

// The DPI mode is set before any window is made, since a window takes the process's awareness when
// it is created.
std::unique_ptr<Shell> create_shell(ShellOptions options, std::string& error) {
    // Sizes in the program are logical pixels; the window follows each monitor's scale.
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    auto shell = std::make_unique<Win32Shell>(std::move(options));
    if (!shell->start(error)) {
        return nullptr;
    }
    // The engine is made only when web content is asked for; its post function captures the raw
    // shell pointer, so tasks from the engine enter this shell's queue.
    if (shell->options().web_content) {
        Win32Shell* target = shell.get();
        auto engine = engine::create_webview2_engine(
            engine::EngineHost{
                shell.get(), &shell->options(),
                [target](std::function<void()> task) { target->post(std::move(task)); }},
            error);
        // On failure, error holds the engine's reason, and the shell is destroyed with its host
        // window.
        if (!engine) {
            return nullptr;
        }
        shell->set_engine(std::move(engine));
    }
    return shell;
}

bool activate_running_instance(std::string_view application_id) {
    // One instance per user session: the mutex lives as long as this process.
    const std::wstring name = L"Local\\" + win32::to_wide(application_id) + L".instance";
    // CreateMutexW also opens an existing mutex, reporting ERROR_ALREADY_EXISTS. The first
    // instance keeps its handle open for its whole life, so the name stays taken until it ends.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    // A failed create is treated as no other instance.
    if (mutex == nullptr || ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return false;
    }
    ::CloseHandle(mutex);
    // The first instance may still be starting: look for its host window for a while (this
    // process has one of the same class already, which is passed over).
    const std::wstring host_class = host_class_name(application_id);
    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        // Every top-level window of the host class is walked, one after another.
        for (HWND host = ::FindWindowExW(nullptr, nullptr, host_class.c_str(), nullptr);
             host != nullptr; host = ::FindWindowExW(nullptr, host, host_class.c_str(), nullptr)) {
            DWORD process = 0;
            ::GetWindowThreadProcessId(host, &process);
            // This process's own host window is passed over.
            if (process == ::GetCurrentProcessId()) {
                continue;
            }
            ::AllowSetForegroundWindow(process);
            ::PostMessageW(host, kShowMessage, 0, 0);
            // The first match is taken; the other instance may then bring its window to the front,
            // which AllowSetForegroundWindow permits.
            return true;
        }
        ::Sleep(kFindPause);
    }
    append_log("another instance runs, but its window was not found");
    // Still true: the mutex shows that another instance runs, so this one ends even without
    // reaching it.
    return true;
}

}  // namespace vl::shell
