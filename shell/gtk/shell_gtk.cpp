// The web-view shell on GTK 3, WebKitGTK and an Ayatana AppIndicator tray icon.
#include "shell/gtk/shell_gtk.h"

#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/startup_trace.h"
#include "base/translation.h"
#include "shell/shell_base.h"

namespace vl::shell {
namespace {

// Owns a GLib-allocated string.
struct GFreeDeleter {
    // Lets a std::unique_ptr release strings that GLib allocated with g_free instead of delete, as
    // GString_ does for the built paths in the constructor and the JSON text in on_page_message.
    void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

// Turns a C string from GLib, GTK or WebKit that may be null into a std::string, so that a null
// title, address or identifier becomes an empty string rather than undefined behaviour.
std::string or_empty(const char* text) {
    return text != nullptr ? text : "";
}

// Takes ownership of the error: its message is copied out before g_error_free, and a null error
// gives "unknown error". Callers pass the GError that a failed call filled in and must not use it
// afterwards.
std::string take_error(GError* error) {
    std::string text = error != nullptr ? or_empty(error->message) : "unknown error";
    if (error != nullptr) {
        g_error_free(error);
    }
    return text;
}

// Decodes one PNG held in memory into a pixbuf the caller owns, or returns null when the loader
// cannot be made or the data does not decode.
GdkPixbuf* pixbuf_from_png(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) {
        return nullptr;
    }
    GdkPixbuf* pixbuf = nullptr;
    // The loader owns the pixbuf it builds, so the pixbuf is only complete once close succeeds,
    // and it is referenced before the loader is released.
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) {
            g_object_ref(pixbuf);
        }
    } else {
        // After a failed write the loader is still closed, so that it ends its work before the
        // final unref; the result of that close is not needed.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

// True when the computer has a GPU that programs can draw with (a DRM render node).
bool has_render_node() {
    // A missing or unreadable /dev/dri counts as having no GPU.
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        // Every entry is read even after a match, and found stays true once set; for example,
        // card0 and renderD128 give true, while card0 alone gives false.
        found = found || g_str_has_prefix(name, "renderD");
    }
    g_dir_close(dir);
    return found;
}

// Sets a WebKit feature by its identifier; false when this WebKit does not know it.
bool set_feature(WebKitSettings* settings, std::string_view identifier, bool enabled) {
    // Looks the feature up by comparing identifiers one by one across every feature this WebKit
    // knows, so a name it lacks simply leaves found false. The list is unreferenced on both paths.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool found = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (identifier == or_empty(webkit_feature_get_identifier(feature))) {
            webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
            found = true;
            break;
        }
    }
    webkit_feature_list_unref(features);
    return found;
}

// The indicator falls back to an icon in an older (XEmbed) tray when the desktop has no tray
// on the session bus. This subclass of it keeps that icon as object data, so that the shell
// can tell whether a tray shows it.
constexpr const char* kStatusIconKey = "vantoric-status-icon";

// The instance adds nothing to AppIndicator. The subclass exists only for its class initialiser in
// tray_indicator_type, which wraps the fallback and unfallback virtual methods.
struct TrayIndicator {
    AppIndicator parent;
};
// The class structure likewise only embeds the parent class, so the vtable slots it overrides are
// AppIndicator's own.
struct TrayIndicatorClass {
    AppIndicatorClass parent_class;
};

// GtkStatusIcon is deprecated in GTK 3, so warnings are silenced up to the matching end macro.
// These two pointers hold AppIndicator's own fallback and unfallback, saved when the subclass is
// first initialised, so that the wrappers below can call through to them.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* (*g_base_fallback)(AppIndicator*) = nullptr;
void (*g_base_unfallback)(AppIndicator*, GtkStatusIcon*) = nullptr;

// Logs only when the property turns true; losing the embedding is not logged.
void on_status_icon_embedded(GObject* icon, GParamSpec*, gpointer) {
    if (gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon))) {
        append_log("tray: icon shown by the desktop (embedded in a tray)");
    }
}

// Lets AppIndicator create its XEmbed icon as usual, then records it on the indicator under
// kStatusIconKey so status_icon_embedded can find it, and logs when a tray embeds it.
GtkStatusIcon* tray_fallback(AppIndicator* indicator) {
    GtkStatusIcon* icon = g_base_fallback != nullptr ? g_base_fallback(indicator) : nullptr;
    g_object_set_data(G_OBJECT(indicator), kStatusIconKey, icon);
    if (icon != nullptr) {
        g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_status_icon_embedded), nullptr);
    }
    return icon;
}

// Clears the stored icon before the base class removes it, so that status_icon_embedded never
// reads an icon that is about to be released.
void tray_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_object_set_data(G_OBJECT(indicator), kStatusIconKey, nullptr);
    if (g_base_unfallback != nullptr) {
        g_base_unfallback(indicator, icon);
    }
}

// True only while a fallback icon exists and a tray has embedded it. An indicator that never fell
// back has no data under the key and gives false.
bool status_icon_embedded(AppIndicator* indicator) {
    auto* icon =
        static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator), kStatusIconKey));
    return icon != nullptr && gtk_status_icon_is_embedded(icon) != FALSE;
}
G_GNUC_END_IGNORE_DEPRECATIONS

GType tray_indicator_type() {
    // Registered once: the function-local static makes later calls return the same GType. The
    // class initialiser saves the parent's virtual methods before it replaces them with the
    // wrappers above.
    static const GType type = g_type_register_static_simple(
        APP_INDICATOR_TYPE, "VantoricTrayIndicator", sizeof(TrayIndicatorClass),
        [](gpointer klass, gpointer) {
            auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
            g_base_fallback = indicator_class->fallback;
            g_base_unfallback = indicator_class->unfallback;
            indicator_class->fallback = tray_fallback;
            indicator_class->unfallback = tray_unfallback;
        },
        sizeof(TrayIndicator), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

// The page's permission request, held until it is answered; one dropped without an answer
// is denied.
class HeldPermissionRequest {
  public:
    // Takes its own reference on the request, so the request outlives the signal handler for as
    // long as any holder of this object keeps it.
    explicit HeldPermissionRequest(WebKitPermissionRequest* request)
        : request_(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))) {}
    HeldPermissionRequest(const HeldPermissionRequest&) = delete;
    HeldPermissionRequest& operator=(const HeldPermissionRequest&) = delete;
    // A request that is dropped unanswered is denied here; one that was already answered is left
    // as it is, because answer ignores every call after the first.
    ~HeldPermissionRequest() {
        answer(false);
        g_object_unref(request_);
    }

    // std::exchange marks the request answered and returns the previous flag, so only the first
    // answer reaches WebKit; for example, answer(true) then answer(false) leaves it allowed.
    void answer(bool allow) {
        if (std::exchange(answered_, true)) {
            return;
        }
        if (allow) {
            webkit_permission_request_allow(request_);
        } else {
            webkit_permission_request_deny(request_);
        }
    }

  private:
    WebKitPermissionRequest* request_;
    bool answered_ = false;
};

// Maps WebKit's request type to the program's kind. A display-capture request is checked first, so
// it counts as Screen whatever else it asks for.
PermissionKind permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) {
            return PermissionKind::Screen;
        }
        // Audio alone gives Microphone, video alone gives Camera, both together give
        // MicrophoneAndCamera, and a media request with neither gives Other.
        const bool audio = webkit_user_media_permission_is_for_audio_device(media) != FALSE;
        const bool video = webkit_user_media_permission_is_for_video_device(media) != FALSE;
        if (audio && video) {
            return PermissionKind::MicrophoneAndCamera;
        }
        return audio ? PermissionKind::Microphone
                     : (video ? PermissionKind::Camera : PermissionKind::Other);
    }
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
        return PermissionKind::Notifications;
    }
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        return PermissionKind::Clipboard;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
        return PermissionKind::Location;
    }
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
        return PermissionKind::PointerLock;
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        return PermissionKind::DeviceInfo;
    }
    return PermissionKind::Other;
}

// The shell that put a dialog's question, as object data of the dialog.
constexpr const char* kShellKey = "vantoric-shell";

// A question's answer, given once: by a button, or as nothing when the dialog goes away
// without one.
class PendingQuestion {
  public:
    // done is called at most once: by finish with the button's answer, or by the destructor with
    // no answer.
    explicit PendingQuestion(std::function<void(std::optional<bool>)> done)
        : done_(std::move(done)) {}
    PendingQuestion(const PendingQuestion&) = delete;
    PendingQuestion& operator=(const PendingQuestion&) = delete;
    // Runs when the dialog's signal closure is freed, so a dialog destroyed without a response
    // (for example, together with its parent window) still calls done with nullopt.
    ~PendingQuestion() { finish(std::nullopt); }

    void finish(std::optional<bool> answer) {
        // Exchanging done_ for null before the call means a later finish, including the
        // destructor's, finds nothing to call.
        if (auto done = std::exchange(done_, nullptr)) {
            done(answer);
        }
    }

  private:
    std::function<void(std::optional<bool>)> done_;
};

class GtkShell;

// Adds the scripts a window runs: in its top frame's documents at their start and once parsed,
// and in every frame's at their start.
void add_document_scripts(WebKitUserContentManager* content,
                          const std::vector<std::string>& at_start,
                          const std::vector<std::string>& in_frames,
                          const std::vector<std::string>& at_end) {
    // Each source becomes a user script that is added to the manager and then unreferenced, since
    // the manager keeps its own reference. An empty vector adds nothing.
    const auto add = [content](const std::vector<std::string>& sources,
                               WebKitUserContentInjectedFrames frames,
                               WebKitUserScriptInjectionTime when) {
        for (const std::string& source : sources) {
            WebKitUserScript* script =
                webkit_user_script_new(source.c_str(), frames, when, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
    };
    add(at_start, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    add(in_frames, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    add(at_end, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
}

// One per window, and owned by ShellBase through add_window. Its address is the user data of every
// window and view signal, so it must stay at a fixed place for as long as those signals can fire.
struct WindowRecord {
    // Back pointer that the static signal handlers use to reach the shell.
    GtkShell* shell = nullptr;
    // The key find looks windows up by, and the name the program's callbacks receive.
    std::string label;
    // Both pointers become null in on_destroy, while the record itself remains with the base.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // The page's address when its web process last ended (the view forgets it).
    std::string ended_uri;
    // The limit on a page's server to begin its answer, and the running timer of it.
    std::chrono::milliseconds load_timeout{0};
    // GLib source id of the running load timer; zero means that no timer is running.
    guint load_timer = 0;
    // The address being loaded, updated at each start and redirect, which the timeout then
    // reports.
    std::string loading_uri;
};

// The reason of a failed load, from the web view's error.
LoadError load_error(const GError* error) {
    // Resolver failures map to NameNotResolved and TLS failures to Certificate. Among GIO errors
    // only refused, unreachable and timed-out connections are told apart; every other error gives
    // Other.
    if (error->domain == G_RESOLVER_ERROR) {
        return LoadError::NameNotResolved;
    }
    if (error->domain == G_TLS_ERROR) {
        return LoadError::Certificate;
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                return LoadError::ConnectionRefused;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_UNREACHABLE:
                return LoadError::Unreachable;
            case G_IO_ERROR_TIMED_OUT:
                return LoadError::TimedOut;
            default:
                break;
        }
    }
    return LoadError::Other;
}

// True for the errors of a load that ended for another reason than the network: stopped,
// replaced by another load, refused by a policy, turned into a download.
bool not_a_network_failure(const GError* error) {
    // Only WebKit's cancelled network error counts here; any other network error is treated as a
    // real failure, while all policy, plugin and download errors are excluded.
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
           error->domain == WEBKIT_DOWNLOAD_ERROR;
}

// User data of one tray menu item's activate signal: the shell and the item id to pass to
// on_menu_. Records live in menu_records_, behind unique_ptr so their addresses stay fixed.
struct MenuRecord {
    GtkShell* shell = nullptr;
    std::string id;
};

// Implements the ShellBase window operations with GTK windows that each hold one WebKit view, all
// sharing a single web context. Signal handlers are static and get back to the shell through the
// record or the shell pointer passed as user data, and most of them run the program's callbacks
// through guarded.
class GtkShell final : public ShellBase<WindowRecord> {
  public:
    // Sets the program name and the application name before any window exists, so that windows and
    // the desktop see them from the start.
    explicit GtkShell(ShellOptions options) : ShellBase(std::move(options)) {
        g_set_prgname(options_.application_id.c_str());
        g_set_application_name(options_.application_name.c_str());

        // The web view's own profile (cookies, storage, cache) lives in the user's data and
        // cache directories under the program's name.
        const GString_ data_dir(
            g_build_filename(g_get_user_data_dir(), options_.data_directory_name.c_str(), nullptr));
        const GString_ cache_dir(g_build_filename(g_get_user_cache_dir(),
                                                  options_.data_directory_name.c_str(), nullptr));
        // Both directories sit under the program's own name in the user's data and cache
        // directories.
        WebKitWebsiteDataManager* data =
            webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                            "base-cache-directory", cache_dir.get(), nullptr);
        // The context keeps its own reference to the data manager, so the local reference is
        // dropped right after it is created.
        context_ = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        startup_mark("web context made");

        // Each listed certificate is accepted for its one host only. A PEM that fails to parse is
        // logged and skipped rather than failing construction; -1 means the PEM string ends at its
        // NUL terminator.
        for (const TrustedCertificate& trusted : options_.trusted_certificates) {
            GError* error = nullptr;
            GTlsCertificate* certificate =
                g_tls_certificate_new_from_pem(trusted.pem.c_str(), -1, &error);
            if (certificate == nullptr) {
                append_log("shell: unusable test certificate: " + take_error(error));
                continue;
            }
            webkit_web_context_allow_tls_certificate_for_host(context_, certificate,
                                                              trusted.host.c_str());
            g_object_unref(certificate);
        }

        // gpu_available_ is set by its member initialiser before this constructor body runs, so it
        // is already known here.
        if (!gpu_available_) {
            append_log("shell: no GPU (no DRM render node): pages are drawn without compositing");
        }

        // The monitor is watched only when the program asked to hear that the network came back.
        // Otherwise network_available_ keeps its initial true value and never changes.
        if (options_.on_network_available) {
            GNetworkMonitor* monitor = g_network_monitor_get_default();
            network_available_ = g_network_monitor_get_network_available(monitor) != FALSE;
            append_log(std::string("shell: network monitor ") + G_OBJECT_TYPE_NAME(monitor) +
                       (network_available_ ? ": network available" : ": no network"));
            // Every monitor tells of the change by the property (not all emit network-changed).
            network_watch_ = g_signal_connect(monitor, "notify::network-available",
                                              G_CALLBACK(&GtkShell::on_network_changed), this);
            startup_mark("network monitor read");
        }

        // Requests on the asset scheme are answered by on_asset_request. Registering the scheme as
        // secure makes WebKit's security checks treat its pages like those of a secure origin.
        if (!options_.asset_scheme.empty()) {
            webkit_web_context_register_uri_scheme(context_, options_.asset_scheme.c_str(),
                                                   &GtkShell::on_asset_request, this, nullptr);
            webkit_security_manager_register_uri_scheme_as_secure(
                webkit_web_context_get_security_manager(context_), options_.asset_scheme.c_str());
        }
    }

    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Teardown runs in an order chosen so that no callback reaches a half-destroyed shell. The
    // monitor handler is cut first, then each load timer (each holds a record pointer) is stopped
    // before its window is destroyed. Tray sources go next, and the web context is released last,
    // after every view that used it.
    ~GtkShell() override {
        if (network_watch_ != 0) {
            g_signal_handler_disconnect(g_network_monitor_get_default(), network_watch_);
        }
        // Windows already destroyed have a null window pointer, which is why they are skipped.
        for (const auto& record : windows()) {
            stop_load_timer(*record);
            if (record->window != nullptr) {
                gtk_widget_destroy(record->window);
            }
        }
        if (tray_watch_ != 0) {
            g_bus_unwatch_name(tray_watch_);
        }
        if (tray_check_ != 0) {
            // The pending tray check holds this shell as its data, so it must not fire after
            // destruction.
            g_source_remove(tray_check_);
        }
        // The indicator is released before the menu it shows; tray_menu_ holds its own reference
        // from create_tray.
        if (indicator_ != nullptr) {
            g_object_unref(indicator_);
        }
        if (tray_menu_ != nullptr) {
            g_object_unref(tray_menu_);
        }
        if (session_bus_ != nullptr) {
            g_object_unref(session_bus_);
        }
        if (application_ != nullptr) {
            g_object_unref(application_);
        }
        g_object_unref(context_);
    }

    // Returns an error text on failure and nullopt on success. The record is kept alive only by
    // add_window at the end, so an early return discards it together with the content manager.
    std::optional<std::string> create_window(const WindowOptions& options) override {
        if (auto taken = label_taken(options)) {
            return taken;
        }
        auto record = std::make_unique<WindowRecord>();
        record->shell = this;
        record->label = options.label;

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        add_document_scripts(content, options.document_start_scripts,
                             options.frame_document_start_scripts, options.document_end_scripts);
        // The channel is registered in the default script world; the handler is given by the
        // detailed signal name below, so only messages sent on this channel reach on_page_message.
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                content, options_.message_channel.c_str(), nullptr)) {
            g_object_unref(content);
            return "cannot register the message channel " + options_.message_channel;
        }
        const std::string signal =
            "script-message-with-reply-received::" + options_.message_channel;
        // record.get() stays valid after the move into add_window, because the record lives on the
        // heap and its address does not change.
        g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkShell::on_page_message),
                         record.get());

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_user_agent(settings, options.user_agent.c_str());
        // Without a GPU, compositing the page through OpenGL runs in software and is slower
        // than drawing it directly: the window's first page would take seconds longer to show
        // (a virtual machine or a remote or virtual display).
        if (!gpu_available_) {
            webkit_settings_set_hardware_acceleration_policy(
                settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        }
        if (options.allow_insecure_content) {
            // An https page's requests to plain-http addresses are otherwise blocked as mixed
            // content before they leave (or upgraded to https, which the loopback control
            // server does not speak).
            if (!set_feature(settings, "AllowDisplayOfInsecureContent", true) ||
                !set_feature(settings, "UpgradeMixedContent", false)) {
                append_log("shell: this WebKit cannot let pages reach the control server");
            }
        }

        // The view takes its own references on the content manager and the settings, so the local
        // references are released just after.
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                  "user-content-manager", content, "settings",
                                                  settings, nullptr));
        g_object_unref(content);
        g_object_unref(settings);
        record->view = WEBKIT_WEB_VIEW(view);
        // A timeout of zero or less turns the load timer off (see on_load_changed).
        record->load_timeout = options.load_timeout;
        g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed),
                         record.get());
        g_signal_connect(view, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), record.get());
        g_signal_connect(view, "load-failed-with-tls-errors",
                         G_CALLBACK(&GtkShell::on_load_failed_with_tls_errors), record.get());
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(&GtkShell::on_web_process_terminated), record.get());
        g_signal_connect(view, "permission-request", G_CALLBACK(&GtkShell::on_permission_request),
                         record.get());
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy),
                         record.get());

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        record->window = window;
        gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
        // The default size applies to the window, while the minimum is set on the view so that it
        // limits the page area itself.
        gtk_window_set_default_size(GTK_WINDOW(window), options.inner_size.width,
                                    options.inner_size.height);
        gtk_widget_set_size_request(view, options.min_inner_size.width,
                                    options.min_inner_size.height);
        if (options.centered) {
            gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
        }
        // PNGs that fail to decode are skipped. The window takes its own references to the icons,
        // so the list and its references are freed after setting it; with no usable icon none is
        // set.
        GList* icons = nullptr;
        for (std::string_view png : options.icons) {
            if (GdkPixbuf* icon = pixbuf_from_png(png)) {
                icons = g_list_append(icons, icon);
            }
        }
        if (icons != nullptr) {
            gtk_window_set_icon_list(GTK_WINDOW(window), icons);
            g_list_free_full(icons, g_object_unref);
        }
        gtk_container_add(GTK_CONTAINER(window), view);
        g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), record.get());
        g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), record.get());

        // The load starts before the window is shown and before add_window, so the first load
        // events already have their record as user data.
        webkit_web_view_load_uri(record->view, options.url.c_str());
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
        add_window(std::move(record));
        return std::nullopt;
    }

    // Showing then presenting also brings a hidden window back to the front. An unknown label is
    // ignored, as it is in every label-taking operation here.
    void show_window(std::string_view label) override {
        if (WindowRecord* record = find(label)) {
            gtk_widget_show(record->window);
            gtk_window_present(GTK_WINDOW(record->window));
        }
    }

    void hide_window(std::string_view label) override {
        if (WindowRecord* record = find(label)) {
            gtk_widget_hide(record->window);
        }
    }

    // Returns nullopt for an unknown label. The size read is the GTK window's own size, and url is
    // empty when the view has no address.
    std::optional<WindowState> window_state(std::string_view label) const override {
        const WindowRecord* record = find(label);
        if (record == nullptr) {
            return std::nullopt;
        }
        GtkWindow* window = GTK_WINDOW(record->window);
        WindowState state;
        state.title = or_empty(gtk_window_get_title(window));
        state.visible = gtk_widget_get_visible(record->window) != FALSE;
        state.focused = gtk_window_is_active(window) != FALSE;
        state.maximized = gtk_window_is_maximized(window) != FALSE;
        gtk_window_get_size(window, &state.inner_size.width, &state.inner_size.height);
        state.url = or_empty(webkit_web_view_get_uri(record->view));
        return state;
    }

    void toggle_maximize(std::string_view label) override {
        if (WindowRecord* record = find(label)) {
            GtkWindow* window = GTK_WINDOW(record->window);
            if (gtk_window_is_maximized(window)) {
                gtk_window_unmaximize(window);
            } else {
                gtk_window_maximize(window);
            }
        }
    }

    // Fire and forget: no cancellable and no callback, so the script's result and any error are
    // dropped. The explicit length lets the script contain NUL bytes.
    void run_script(std::string_view label, std::string script) override {
        if (WindowRecord* record = find(label)) {
            webkit_web_view_evaluate_javascript(record->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }

    void reload(std::string_view label) override {
        if (WindowRecord* record = find(label)) {
            webkit_web_view_reload(record->view);
        }
    }

    // Replaces every user script in the window's content manager; the script message handler
    // registered in create_window stays.
    void set_document_scripts(std::string_view label, std::vector<std::string> at_start,
                              std::vector<std::string> in_frames,
                              std::vector<std::string> at_end) override {
        if (WindowRecord* record = find(label)) {
            WebKitUserContentManager* content =
                webkit_web_view_get_user_content_manager(record->view);
            webkit_user_content_manager_remove_all_scripts(content);
            add_document_scripts(content, at_start, in_frames, at_end);
        }
    }

    void load(std::string_view label, std::string url) override {
        if (WindowRecord* record = find(label)) {
            webkit_web_view_load_uri(record->view, url.c_str());
        }
    }

    // The HTML is loaded with the page's address as both content and base URI, so reload fetches
    // the real page again. After the web process ended the view may report no address or
    // about:blank; ended_uri then stands in, and about:blank is used when both are empty.
    void show_error_page(std::string_view label, std::string html) override {
        if (WindowRecord* record = find(label)) {
            // Shown for the page's own address, which a reload then loads again.
            std::string address = or_empty(webkit_web_view_get_uri(record->view));
            if (address.empty() || address == "about:blank") {
                address = record->ended_uri;
            }
            const char* uri = address.empty() ? "about:blank" : address.c_str();
            webkit_web_view_load_alternate_html(record->view, html.c_str(), uri, uri);
        }
    }

    // With no such window, done gets nullopt at once. Otherwise the window is shown first so the
    // modal dialog has a visible parent; done is later called once, from on_question_response or
    // from the PendingQuestion destructor.
    void ask(std::string_view label, Question question,
             std::function<void(std::optional<bool>)> done) override {
        WindowRecord* record = find(label);
        if (record == nullptr) {
            done(std::nullopt);
            return;
        }
        show_window(label);
        GtkWidget* dialog = gtk_message_dialog_new(
            GTK_WINDOW(record->window),
            static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.text.c_str());
        if (!question.detail.empty()) {
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                     question.detail.c_str());
        }
        gtk_window_set_title(GTK_WINDOW(dialog), options_.application_name.c_str());
        gtk_dialog_add_button(GTK_DIALOG(dialog), question.reject_label.c_str(),
                              GTK_RESPONSE_REJECT);
        gtk_dialog_add_button(GTK_DIALOG(dialog), question.accept_label.c_str(),
                              GTK_RESPONSE_ACCEPT);
        // Reject is the default response, so pressing Enter without choosing a button rejects.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
        g_object_set_data(G_OBJECT(dialog), kShellKey, this);
        // The PendingQuestion is owned by the signal closure and deleted by the destroy notifier
        // when the dialog goes, which is how a dialog that vanishes unanswered still reports
        // nullopt.
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(&GtkShell::on_question_response),
            new PendingQuestion(std::move(done)),
            [](gpointer data, GClosure*) { delete static_cast<PendingQuestion*>(data); },
            static_cast<GConnectFlags>(0));
        gtk_widget_show(dialog);
    }

    // Returns true when this process is the primary instance. A second call returns the result
    // already known from the first registration.
    bool claim_single_instance() override {
        if (application_ != nullptr) {
            return !g_application_get_is_remote(G_APPLICATION(application_));
        }
        // A GTK application on the session bus: the first process to register owns the name;
        // a later one finds it there and asks it to activate (with the desktop's startup id,
        // so that the desktop lets the window come to the front).
        application_ =
            gtk_application_new(options_.instance_id.c_str(), static_cast<GApplicationFlags>(0));
        g_signal_connect(application_, "activate", G_CALLBACK(&GtkShell::on_activate), this);
        GError* error = nullptr;
        // When registration fails, the check cannot be made and this process runs on as if it were
        // the only instance.
        if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
            append_log("shell: cannot check for another instance: " + take_error(error));
            return true;
        }
        if (!g_application_get_is_remote(G_APPLICATION(application_))) {
            return true;
        }
        // The remote instance gets the activate call and runs on_activate. The flush sends the
        // message before this process goes on to exit.
        g_application_activate(G_APPLICATION(application_));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_))) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        return false;
    }

    // Only one tray icon is allowed; a second call returns an error text without changes.
    std::optional<std::string> create_tray(const TrayOptions& options) override {
        if (tray_menu_ != nullptr) {
            return std::string("the tray icon exists already");
        }
        tray_ = options;
        on_menu_ = options.on_menu;
        tray_menu_ = gtk_menu_new();
        // The new menu has a floating reference; sinking it makes the shell its owner, so the menu
        // survives when check_tray drops and rebuilds the indicator.
        g_object_ref_sink(tray_menu_);  // kept across indicators (see watch_tray)
        for (const MenuItem& item : options.menu) {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
            auto& record = menu_records_.emplace_back(std::make_unique<MenuRecord>());
            record->shell = this;
            record->id = item.id;
            g_signal_connect(widget, "activate", G_CALLBACK(&GtkShell::on_menu_item), record.get());
            gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), widget);
            // The item whose id matches activate_item becomes the indicator's secondary activate
            // target. With no match none is set.
            if (item.id == options.activate_item) {
                tray_activate_target_ = widget;
            }
        }
        gtk_widget_show_all(tray_menu_);

        // The indicator finds the desktop's tray on the session bus; connecting to the bus
        // first lets it do so without a race between its own start-up callbacks.
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            session_bus_ = bus;
        }
        if (!make_indicator()) {
            return std::string("cannot create the tray icon");
        }
        watch_tray();
        return std::nullopt;
    }

    // Counts as shown when the indicator reached a tray on the bus or when its XEmbed fallback
    // icon is embedded; with no indicator it is false.
    bool tray_shown() const override {
        if (indicator_ == nullptr) {
            return false;
        }
        gboolean connected = FALSE;
        g_object_get(indicator_, "connected", &connected, nullptr);
        return connected != FALSE || status_icon_embedded(indicator_);
    }

    // Clears every kind of website data; a timespan of 0 means all data regardless of age. The
    // heap-held Pending is freed by the unique_ptr in the callback, and done gets nullopt on
    // success or the error text.
    void clear_browsing_data(std::function<void(std::optional<std::string>)> done) override {
        struct Pending {
            GtkShell* shell;
            std::function<void(std::optional<std::string>)> done;
        };
        webkit_website_data_manager_clear(
            webkit_web_context_get_website_data_manager(context_), WEBKIT_WEBSITE_DATA_ALL, 0,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                GError* error = nullptr;
                std::optional<std::string> failure;
                if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                              result, &error)) {
                    failure = take_error(error);
                }
                pending->shell->guarded([&] { pending->done(std::move(failure)); });
            },
            new Pending{this, std::move(done)});
    }

    // The display's launch context lets the desktop tie the opened program to this one's startup.
    // The heap-held Reply is taken back and answered in on_launched.
    void open_external(std::string uri, Reply reply) override {
        GAppLaunchContext* launch =
            G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gdk_display_get_default()));
        g_app_info_launch_default_for_uri_async(
            uri.c_str(), launch, nullptr, &GtkShell::on_launched, new Reply(std::move(reply)));
        g_object_unref(launch);
    }

    // Default priority rather than idle priority, so posted tasks are not held back behind
    // redraws. Attaching to the default main context works from any thread; the context keeps the
    // source, so the local reference is dropped, and the Task is deleted by the destroy notifier
    // after its one run.
    void post(std::function<void()> task) override {
        struct Task {
            GtkShell* shell;
            std::function<void()> run;
        };
        // An idle source on the main context: it runs inside the main loop only, whichever
        // thread posted it.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* t = static_cast<Task*>(data);
                t->shell->guarded(t->run);
                return G_SOURCE_REMOVE;
            },
            new Task{this, std::move(task)},
            [](gpointer data) { delete static_cast<Task*>(data); });
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

  protected:
    void run_loop() override { gtk_main(); }

    // gtk_main_quit is only called from inside a running main loop, so calling this with no loop
    // running does nothing.
    void quit_loop() override {
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    }

    // Hides every toplevel, including open dialogs, and sets the tray icon passive. The flush
    // sends these requests to the display server at once instead of at the next loop iteration.
    void hide_all() override {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next) {
            gtk_widget_hide(GTK_WIDGET(item->data));
        }
        g_list_free(toplevels);
        if (indicator_ != nullptr) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        }
        gdk_display_flush(gdk_display_get_default());
    }

  public:
    // Builds the indicator for the tray options; false when it cannot be created.
    bool make_indicator() {
        // A configured icon file takes precedence over the themed icon name.
        const std::string icon =
            tray_.icon_file.empty() ? tray_.icon_name : tray_.icon_file.string();
        // Built as the subclass so that a fallback icon is recorded for status_icon_embedded. The
        // same menu and activate target are reused on every rebuild.
        indicator_ =
            APP_INDICATOR(g_object_new(tray_indicator_type(), "id", tray_.id.c_str(), "category",
                                       "ApplicationStatus", "icon-name", icon.c_str(), nullptr));
        if (indicator_ == nullptr) {
            return false;
        }
        app_indicator_set_icon_full(indicator_, icon.c_str(), tray_.title.c_str());
        app_indicator_set_title(indicator_, tray_.title.c_str());
        app_indicator_set_menu(indicator_, GTK_MENU(tray_menu_));
        if (tray_activate_target_ != nullptr) {
            app_indicator_set_secondary_activate_target(indicator_, tray_activate_target_);
        }
        g_signal_connect(indicator_, "connection-changed",
                         G_CALLBACK(&GtkShell::on_tray_connection), nullptr);
        // Active status is what asks for the icon to be shown; hide_all sets it passive again.
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        return true;
    }

    // The indicator may miss a desktop tray that is there (its bus and name-watch callbacks
    // race), and then never shows the icon. Whenever a tray appears on the bus, the icon is
    // checked a little later and, if still not shown, made anew (a few times at most).
    void watch_tray() {
        // The appeared callback resets the retry count and schedules a check; there is no vanished
        // callback. The watch stays until the destructor removes it.
        tray_watch_ = g_bus_watch_name(
            G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
                auto* shell = static_cast<GtkShell*>(data);
                shell->tray_retries_ = 0;
                shell->schedule_tray_check();
            },
            nullptr, this, nullptr);
    }

    // At most one check is pending at a time: a new request while one waits is dropped, so a run
    // of appearances gives a single check two seconds later.
    void schedule_tray_check() {
        if (tray_check_ != 0) {
            return;
        }
        tray_check_ = g_timeout_add_seconds(
            2,
            [](gpointer data) -> gboolean {
                auto* shell = static_cast<GtkShell*>(data);
                // The id is cleared before the check runs, so that check_tray can schedule another
                // one.
                shell->tray_check_ = 0;
                shell->guarded([&] { shell->check_tray(); });
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // Up to three rebuilds follow each appearance of the tray: with retries at 0, failed checks at
    // about 2, 4 and 6 seconds make rebuilds 1 to 3, and the check after the third stops. A
    // rebuild that fails schedules no further check.
    void check_tray() {
        static constexpr int kMaxRetries = 3;
        if (tray_shown() || tray_retries_ >= kMaxRetries) {
            return;
        }
        ++tray_retries_;
        append_log("tray: the desktop tray did not show the icon; registering it again");
        // The old indicator is released before the new one is made; the menu is kept alive by its
        // own reference.
        g_object_unref(indicator_);
        indicator_ = nullptr;
        if (make_indicator()) {
            schedule_tray_check();
        }
    }

  private:
    // Returning TRUE tells WebKit that the reply will come, possibly later. The reply and the JS
    // context are referenced here and released only inside the posted task, so the answer may be
    // given from any thread and always reaches the page from the main loop.
    static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        GtkShell* shell = record->shell;
        shell->guarded([&] {
            PageMessage message;
            message.window_label = record->label;
            message.view_url = or_empty(webkit_web_view_get_uri(record->view));
            // A value that cannot become JSON leaves message.json empty.
            if (GString_ json{jsc_value_to_json(value, 0)}) {
                message.json = json.get();
            }
            JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
            webkit_script_message_reply_ref(reply);
            Reply answer([shell, reply, context](CallResult result) {
                shell->post([reply, context, result = std::move(result)] {
                    if (result.error) {
                        webkit_script_message_reply_return_error_message(reply,
                                                                         result.error->c_str());
                    } else {
                        // Compact output, and invalid UTF-8 is replaced instead of throwing, so
                        // any result can be turned back into a JS value.
                        const std::string json = result.value.dump(
                            -1, ' ', false, nlohmann::json::error_handler_t::replace);
                        JSCValue* answer_value = jsc_value_new_from_json(context, json.c_str());
                        webkit_script_message_reply_return_value(reply, answer_value);
                        g_object_unref(answer_value);
                    }
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(context);
                });
            });
            if (shell->options_.on_message) {
                shell->options_.on_message(std::move(message), std::move(answer));
            }
        });
        return TRUE;
    }

    // Returning TRUE stops GTK from closing the window. Without a close callback the window always
    // closes; otherwise the callback decides, and a callback that throws inside guarded leaves
    // close false.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        bool close = false;
        record->shell->guarded([&] {
            close = !record->shell->options_.on_close_request ||
                    record->shell->options_.on_close_request(*record->shell, record->label);
        });
        return close ? FALSE : TRUE;
    }

    // The widgets are gone after this, so the record drops its pointers while staying in the
    // base's list.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        record->window = nullptr;
        record->view = nullptr;
    }

    // Safe to call with no timer running; clearing the id lets on_load_changed start a new timer
    // later.
    static void stop_load_timer(WindowRecord& record) {
        if (record.load_timer != 0) {
            g_source_remove(record.load_timer);
            record.load_timer = 0;
        }
    }

    // Hands a failed load to the program; true when it shows a page of its own.
    bool report_load_failure(WindowRecord& record, std::string url, LoadError error,
                             std::string detail) {
        append_log("shell: the page " + url + " of window " + record.label +
                   " failed to load: " + detail);
        bool handled = false;
        guarded([&] {
            if (options_.on_load_failed) {
                handled = options_.on_load_failed(
                    *this, LoadFailure{record.label, std::move(url), error, std::move(detail)});
            }
        });
        return handled;
    }

    // A page's load runs from its start until its server's answer begins (the load is
    // committed); past the limit it is stopped and reported as timed out.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        if (event == WEBKIT_LOAD_FINISHED) {
            // The static is shared by all windows, so the startup mark records only the first page
            // of the whole process.
            static bool first = true;
            if (std::exchange(first, false)) {
                startup_mark("first page loaded");
            }
        }
        if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) {
            stop_load_timer(*record);
            return;
        }
        record->loading_uri = or_empty(webkit_web_view_get_uri(view));
        if (record->load_timeout.count() <= 0 || record->load_timer != 0) {
            return;
        }
        record->load_timer = g_timeout_add(
            static_cast<guint>(record->load_timeout.count()),
            [](gpointer timed_out) -> gboolean {
                // The id is cleared before stopping, so the stop_load_timer that the cancelled
                // load triggers finds nothing to remove.
                auto* late = static_cast<WindowRecord*>(timed_out);
                late->load_timer = 0;
                // Stopping reports the load as cancelled, which is not reported on.
                webkit_web_view_stop_loading(late->view);
                (void)late->shell->report_load_failure(
                    *late, late->loading_uri, LoadError::TimedOut,
                    "no answer within " + std::to_string(late->load_timeout.count()) + " ms");
                return G_SOURCE_REMOVE;
            },
            record);
    }

    // Every failure stops the timer. Cancellations, policy, plugin and download errors return
    // FALSE without a report; otherwise TRUE, when the program showed its own page, keeps WebKit's
    // default error page from being shown.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const gchar* uri, GError* error,
                                   gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        stop_load_timer(*record);
        if (not_a_network_failure(error)) {
            return FALSE;
        }
        return record->shell->report_load_failure(*record, or_empty(uri), load_error(error),
                                                  or_empty(error->message))
                   ? TRUE
                   : FALSE;
    }

    // A certificate error is never bypassed: the page is reported as not loaded.
    static gboolean on_load_failed_with_tls_errors(WebKitWebView*, const gchar* uri,
                                                   GTlsCertificate*, GTlsCertificateFlags flags,
                                                   gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        stop_load_timer(*record);
        return record->shell->report_load_failure(
                   *record, or_empty(uri), LoadError::Certificate,
                   "the server's certificate is not trusted (flags " +
                       std::to_string(static_cast<unsigned>(flags)) + ")")
                   ? TRUE
                   : FALSE;
    }

    // Runs in the primary instance when another start of the program calls g_application_activate
    // in claim_single_instance.
    static void on_activate(GApplication*, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        shell->guarded([shell] {
            append_log("shell: another start of the program: showing this instance");
            if (shell->options_.on_activate) {
                shell->options_.on_activate(*shell);
            }
        });
    }

    // Only a change from unavailable to available calls back: available, then lost, then back
    // gives one call. The call is posted, so it runs outside the signal emission.
    static void on_network_changed(GObject* monitor, GParamSpec*, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        const bool available =
            g_network_monitor_get_network_available(G_NETWORK_MONITOR(monitor)) != FALSE;
        const bool was_available = std::exchange(shell->network_available_, available);
        if (available && !was_available) {
            append_log("shell: the network is available again");
            shell->post([shell] { shell->options_.on_network_available(*shell); });
        }
    }

    // The address is saved for show_error_page even when the process was ended on purpose, but
    // only crashes and memory kills notify the program.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                              ? "used too much memory"
                              : "ended by the program";
        append_log("shell: the web process of window " + record->label + " ended (" + why + ")");
        record->ended_uri = or_empty(webkit_web_view_get_uri(record->view));
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
            return;
        }
        // Handled once the web view has finished with the signal.
        GtkShell* shell = record->shell;
        // The posted task looks the label up again, since the window may be gone by the time it
        // runs.
        shell->post([shell, label = record->label] {
            if (shell->options_.on_page_ended && shell->find(label) != nullptr) {
                shell->options_.on_page_ended(*shell, label);
            }
        });
    }

    // The request is held in a shared_ptr that the answer callback copies. With no callback, the
    // only holder goes at the end of this function and the request is denied at once; otherwise it
    // is denied whenever the last copy is dropped unanswered.
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        GtkShell* shell = record->shell;
        auto held = std::make_shared<HeldPermissionRequest>(request);
        shell->guarded([&] {
            if (shell->options_.on_permission_request) {
                PermissionQuery query{record->label, or_empty(webkit_web_view_get_uri(view)),
                                      permission_kind(request)};
                shell->options_.on_permission_request(*shell, std::move(query),
                                                      [held](bool allow) { held->answer(allow); });
            }
        });
        return TRUE;  // answered here, now or later (denied when dropped)
    }

    // Navigations (of the top frame and of frames) and new windows pass the program's check.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* record = static_cast<WindowRecord*>(data);
        GtkShell* shell = record->shell;
        // Other decision types, such as responses, and every decision when no check is set, are
        // left to WebKit's default by returning FALSE.
        if ((type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
             type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) ||
            !shell->options_.allow_navigation) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string uri = or_empty(webkit_uri_request_get_uri(request));
        // Starts as allowed, so a check that throws inside guarded lets the navigation go on.
        bool allow = true;
        shell->guarded([&] { allow = shell->options_.allow_navigation(record->label, uri); });
        if (allow) {
            return FALSE;
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Only accept and reject count as answers; any other response, such as closing the dialog,
    // gives nullopt. The dialog is hidden before the answer is handed on and destroyed after it;
    // destroying it frees the closure and the PendingQuestion, whose destructor then finds nothing
    // left to call.
    static void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<PendingQuestion*>(data);
        std::optional<bool> answer;
        if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
            answer = response == GTK_RESPONSE_ACCEPT;
        }
        auto* shell = static_cast<GtkShell*>(g_object_get_data(G_OBJECT(dialog), kShellKey));
        gtk_widget_hide(GTK_WIDGET(dialog));
        shell->guarded([&] { pending->finish(answer); });
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    // Forwards the item id to the program's menu callback, if one was given.
    static void on_menu_item(GtkMenuItem*, gpointer data) {
        auto* record = static_cast<MenuRecord*>(data);
        record->shell->guarded([&] {
            if (record->shell->on_menu_) {
                record->shell->on_menu_(record->id);
            }
        });
    }

    static void on_tray_connection(AppIndicator*, gboolean connected, gpointer) {
        append_log(connected ? "tray: icon shown by the desktop"
                             : "tray: no desktop tray shows the icon");
    }

    // Takes back ownership of the Reply made in open_external, so it is freed on both paths.
    static void on_launched(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
            reply->resolve(nullptr);
        } else {
            reply->reject("cannot open the address: " + take_error(error));
        }
    }

    // Only URIs whose host equals asset_host are passed to the assets callback, with the path as
    // the key. Any other host, an unparsable URI, a missing callback or an empty result gives a
    // 404 with a plain-text body.
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        std::optional<Asset> asset;
        shell->guarded([&] {
            GUri* uri =
                g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
            if (uri != nullptr) {
                const char* host = g_uri_get_host(uri);
                if (host != nullptr && shell->options_.asset_host == host &&
                    shell->options_.assets) {
                    asset = shell->options_.assets(g_uri_get_path(uri));
                }
                g_uri_unref(uri);
            }
        });
        static constexpr std::string_view kNotFound = "not found";
        const std::string_view body = asset ? asset->data : kNotFound;
        const std::string mime(asset ? asset->mime_type : "text/plain; charset=utf-8");
        GInputStream* stream = g_memory_input_stream_new_from_data(
            body.data(), static_cast<gssize>(body.size()), nullptr);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
        webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, nullptr);
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        // fetch() reads the type from the headers, not from the content type above.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", mime.c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // The one web context shared by every window's view; it is created in the constructor and
    // released last in the destructor.
    WebKitWebContext* context_ = nullptr;
    // Replaced by check_tray when the desktop tray did not show it.
    AppIndicator* indicator_ = nullptr;
    TrayOptions tray_;
    GtkWidget* tray_menu_ = nullptr;
    GtkWidget* tray_activate_target_ = nullptr;
    // A reference held from create_tray to the destructor; null when the session bus was
    // unavailable.
    GDBusConnection* session_bus_ = nullptr;
    GtkApplication* application_ = nullptr;
    // Handler id on the default network monitor; zero when no watch was set up.
    gulong network_watch_ = 0;
    // The last known availability, compared in on_network_changed to notice only the return of the
    // network.
    bool network_available_ = true;
    bool gpu_available_ = has_render_node();
    // Bus name watch id from watch_tray; zero before create_tray.
    guint tray_watch_ = 0;
    // Id of the pending two-second tray check; zero when none is waiting.
    guint tray_check_ = 0;
    // Rebuilds made since the tray last appeared; check_tray stops at three.
    int tray_retries_ = 0;
    std::vector<std::unique_ptr<MenuRecord>> menu_records_;
    std::function<void(std::string_view)> on_menu_;
};

}  // namespace

// Returns null and fills error when GTK cannot open a display. The message names the DISPLAY value
// when it is set and non-empty, and otherwise says that it is unset.
std::unique_ptr<Shell> create_shell(ShellOptions options, std::string& error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        error = display != nullptr && *display != '\0'
                    ? fill(tr("cannot open the display {display}"), {{"display", display}})
                    : std::string(tr("no display to open (DISPLAY is not set)"));
        return nullptr;
    }
    startup_mark("toolkit and display opened");
    return std::make_unique<GtkShell>(std::move(options));
}

namespace gtk {

// Returns null for a shell of another type, an unknown label or a window that has been destroyed.
GtkWindow* window(Shell& shell, std::string_view label) {
    auto* gtk_shell = dynamic_cast<GtkShell*>(&shell);
    WindowRecord* record = gtk_shell != nullptr ? gtk_shell->find(label) : nullptr;
    return record != nullptr ? GTK_WINDOW(record->window) : nullptr;
}

// Like window, but returns the window's web view; null in the same cases.
WebKitWebView* web_view(Shell& shell, std::string_view label) {
    auto* gtk_shell = dynamic_cast<GtkShell*>(&shell);
    WindowRecord* record = gtk_shell != nullptr ? gtk_shell->find(label) : nullptr;
    return record != nullptr ? record->view : nullptr;
}

}  // namespace gtk
}  // namespace vl::shell
