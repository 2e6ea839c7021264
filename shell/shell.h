#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// The web-view shell: the small set of desktop facilities the program needs, behind a
// portable interface. One backend per platform implements it (shell_gtk.cpp on Linux).
// Every member function is called on the main thread, except post() and Reply.
namespace vl::shell {

struct Size {
    int width = 0;
    int height = 0;
};

struct WindowOptions {
    std::string label;
    std::string url;
    std::string title;
    Size inner_size;
    Size min_inner_size;
    bool centered = true;
    // Replaces the web view's user agent for requests and for the page's own view of it.
    std::string user_agent;
    // Run in the top frame only, at the creation of every document, before the page's own
    // scripts, in this order.
    std::vector<std::string> document_start_scripts;
    // Run in the top frame only, once every document has been parsed, in this order.
    std::vector<std::string> document_end_scripts;
    // Run in every frame, the top one too, at the creation of every document, before the
    // page's own scripts (in the top frame after document_start_scripts); each script tells
    // for itself which frame it runs in.
    std::vector<std::string> frame_document_start_scripts;
    // Lets the page's https documents reach plain-http addresses (the loopback control
    // server) instead of blocking them as mixed content.
    bool allow_insecure_content = false;
    // Window icons, as PNG data of several sizes.
    std::vector<std::string_view> icons;
    // A page whose server has not begun to answer within this time fails as timed out
    // (zero: no limit but the network's own).
    std::chrono::milliseconds load_timeout{0};
};

struct WindowState {
    std::string title;
    bool visible = false;
    bool focused = false;
    bool maximized = false;
    Size inner_size;
    std::string url;  // the address of the page shown (or being loaded)
};

struct MenuItem {
    std::string id;
    std::string label;
};

struct TrayOptions {
    std::string id;
    std::string title;  // shown by the desktop as the icon's name and tooltip
    // An icon file, or an icon-theme name when no file is given.
    std::filesystem::path icon_file;
    std::string icon_name;
    std::vector<MenuItem> menu;
    // The menu item chosen when the desktop activates the icon itself (where it can).
    std::string activate_item;
    std::function<void(std::string_view item_id)> on_menu;
};

// One file served at the asset origin.
struct Asset {
    std::string_view data;
    std::string_view mime_type;
};

// The outcome of one page call: a JSON value that resolves the page's promise, or an error
// text that rejects it.
struct CallResult {
    nlohmann::json value;
    std::optional<std::string> error;

    static CallResult ok(nlohmann::json v) { return {std::move(v), std::nullopt}; }
    static CallResult fail(std::string e) { return {nullptr, std::move(e)}; }
};

// The answer to one page call: resolves or rejects the page's promise exactly once. Safe to
// use and to destroy on any thread; the backend carries the answer to the main loop. A reply
// dropped without an answer rejects the call.
class Reply {
  public:
    using Deliver = std::function<void(CallResult)>;

    explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
    Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() {
        if (deliver_) {
            deliver_(CallResult::fail("the call was dropped without an answer"));
        }
    }

    void finish(CallResult result) {
        if (auto deliver = std::exchange(deliver_, nullptr)) {
            deliver(std::move(result));
        }
    }
    void resolve(nlohmann::json value) { finish(CallResult::ok(std::move(value))); }
    void reject(std::string error) { finish(CallResult::fail(std::move(error))); }

  private:
    Deliver deliver_;
};

// A message that a page posted to the shell's message channel.
struct PageMessage {
    std::string window_label;
    std::string view_url;  // the web view's address when the message arrived
    std::string json;      // the posted value as JSON text (empty when it had none)
};

// Why the page of a window could not be loaded.
enum class LoadError {
    NameNotResolved,    // the host name is not known (or no name server answered)
    ConnectionRefused,  // nothing listens at that address
    Unreachable,        // no network route to the host
    TimedOut,           // the server did not answer in time
    Certificate,        // the server's certificate is not trusted (never bypassed)
    Other,
};

// A top-level page of a window that failed to load.
struct LoadFailure {
    std::string window_label;
    std::string url;
    LoadError error = LoadError::Other;
    std::string detail;  // the web view's own words, for the log
};

// What a page asks to use.
enum class PermissionKind {
    Microphone,
    Camera,
    MicrophoneAndCamera,
    Screen,
    Notifications,
    Clipboard,  // reading what another program put there
    Location,
    PointerLock,
    DeviceInfo,  // the names of the microphones and cameras
    Other,
};

// A page's permission request, as the web view reported it.
struct PermissionQuery {
    std::string window_label;
    std::string page_url;  // the web view's address when the request arrived
    PermissionKind kind = PermissionKind::Other;
};

// A question to the user with two answers, shown as a small dialog over a window.
struct Question {
    std::string text;
    std::string detail;
    std::string accept_label;
    std::string reject_label;
};

struct TrustedCertificate {
    std::string host;
    std::string pem;
};

class Shell;

struct ShellOptions {
    std::string application_id;    // desktop identity of the process
    std::string application_name;  // human-readable name
    // The name under which one process of the program is the user session's instance
    // ("com.example.app").
    std::string instance_id;
    // Another start of the program asked this instance to show itself.
    std::function<void(class Shell& shell)> on_activate;
    std::string data_directory_name;
    // Name of the page's message channel.
    std::string message_channel;
    std::function<void(PageMessage, Reply)> on_message;
    // A close request of a window (close button, Alt+F4, ...): true lets the window close.
    std::function<bool(class Shell& shell, std::string_view label)> on_close_request;
    // The process that ran a window's page ended on its own (a crash, too much memory): the
    // window shows nothing until it loads a page again.
    std::function<void(class Shell& shell, std::string_view label)> on_page_ended;
    // A page asks to use a device or a feature. `answer` is called once, now or later, with
    // true to allow; a request left without an answer is denied. Without a handler every
    // request is denied.
    std::function<void(class Shell& shell, PermissionQuery query,
                       std::function<void(bool allow)> answer)>
        on_permission_request;
    // A window's page failed to load: true when the handler shows a page of its own, false to
    // leave the web view's.
    std::function<bool(class Shell& shell, const LoadFailure& failure)> on_load_failed;
    // The computer's network became available again.
    std::function<void(class Shell& shell)> on_network_available;
    // A page of a window is about to navigate to `url` (its top frame or a frame in it, or
    // a new window it opens): false stops the navigation. Without a handler all go ahead.
    std::function<bool(std::string_view window_label, std::string_view url)> allow_navigation;
    // The asset origin: scheme, host and the files served there by path.
    std::string asset_scheme;
    std::string asset_host;
    std::function<std::optional<Asset>(std::string_view path)> assets;
    // Self-signed certificates to accept for a host (test builds only).
    std::vector<TrustedCertificate> trusted_certificates;
    // False: windows without a web view (test builds that drive the windows and the tray
    // alone, where no web engine can run).
    bool web_content = true;
};

class Shell {
  public:
    virtual ~Shell() = default;

    // Window look-ups are by label; a label without a window is ignored.
    virtual std::optional<std::string> create_window(const WindowOptions& options) = 0;
    virtual void show_window(std::string_view label) = 0;  // show and bring to the front
    virtual void hide_window(std::string_view label) = 0;
    virtual std::optional<WindowState> window_state(std::string_view label) const = 0;
    virtual void toggle_maximize(std::string_view label) = 0;
    // Runs a script in the top frame of the window's page; the result is not awaited.
    virtual void run_script(std::string_view label, std::string script) = 0;
    // Loads the window's page again.
    virtual void reload(std::string_view label) = 0;
    // Loads an address in the window.
    virtual void load(std::string_view label, std::string url) = 0;
    // Replaces the scripts the window runs in its documents (see WindowOptions: at the start
    // of its top-level documents, in every frame, at their end) from the next document on; the
    // document shown keeps what it ran.
    virtual void set_document_scripts(std::string_view label, std::vector<std::string> at_start,
                                      std::vector<std::string> in_frames,
                                      std::vector<std::string> at_end) = 0;
    // Shows `html` in place of the window's page; reloading (as a script of that HTML may
    // ask) loads the page's address again.
    virtual void show_error_page(std::string_view label, std::string html) = 0;
    // Shows the window and asks the question in a small dialog over it. `done` is called once
    // with the answer, or with nothing when the dialog was closed without one.
    virtual void ask(std::string_view label, Question question,
                     std::function<void(std::optional<bool> accepted)> done) = 0;

    // Makes this process the program's one instance in the user's session. False when another
    // process is that instance already: it has been asked to show itself (its on_activate
    // runs), and this one is to end. Without a way to tell (no session bus), true.
    virtual bool claim_single_instance() = 0;

    virtual std::optional<std::string> create_tray(const TrayOptions& options) = 0;
    // True while a desktop tray shows the program's icon (as a tray item or as an icon
    // embedded in an older tray).
    virtual bool tray_shown() const = 0;

    // Deletes what the web views keep of the sites they showed: cookies, caches, local and
    // session storage, databases. `done` is called on the main loop with the error, if any.
    virtual void clear_browsing_data(
        std::function<void(std::optional<std::string> error)> done) = 0;

    // Hands an address to the desktop's default handler; the reply says how that went.
    virtual void open_external(std::string uri, Reply reply) = 0;

    // Runs a task on the main loop; callable from any thread.
    virtual void post(std::function<void()> task) = 0;

    // Runs the main loop until exit(); `on_ready` runs once the loop is running. When the loop
    // ends the windows are hidden at once. An exception that escapes a callback ends the loop
    // and is rethrown from here.
    virtual int run(std::function<void()> on_ready) = 0;
    virtual void exit(int status) = 0;
};

// Creates the platform's shell (backend file). Fails with a reason, e.g. when there is no
// display to connect to, or no web engine.
std::unique_ptr<Shell> create_shell(ShellOptions options, std::string& error);

}  // namespace vl::shell
