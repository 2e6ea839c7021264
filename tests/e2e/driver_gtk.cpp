/*
 * Runs the end-to-end test commands from standard input against the main window on GTK. A watch on
 * standard input parses each line as a JSON object and hands it to run_command, which looks up the
 * main window and its web view and dispatches on "op". Most ops answer at once. eval and snapshot
 * pass a heap-allocated Call through WebKit's asynchronous call, and its completion callback takes
 * the Call back and answers. Every reply goes through answer, which stamps the command's id on it.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/identity.h"
#include "shell/gtk/shell_gtk.h"
#include "tests/e2e/driver.h"

namespace vl::app::e2e {
namespace {

using nlohmann::json;

// GTK getters return null for an unset string, and building a std::string from null is undefined,
// so null becomes an empty string here.
std::string or_empty(const char* text) {
    return text != nullptr ? text : "";
}

std::string button_label(GtkButton* button) {
    return or_empty(gtk_button_get_label(button));
}

// Carries the command's id, and for a snapshot the PNG path, across an asynchronous WebKit call.
// It is created with new in run_command and deleted by the completion callback.
struct Call {
    shell::Shell* shell;
    json id;
    std::string path;
};

// The id is set after the body is filled, so it replaces any "id" the body had. dump(-1) keeps the
// reply on one line, and replace turns invalid UTF-8 from a page into replacement characters
// instead of throwing. The flush sends each line at once even when stdout is a pipe.
void answer(const json& id, json body) {
    body["id"] = id;
    const std::string line = "@e2e " + body.dump(-1, ' ', false, json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
    // Owning the Call here frees it on both the error path and the value path.
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        answer(call->id, {{"error", error != nullptr ? error->message : "no result"}});
        if (error != nullptr) {
            g_error_free(error);
        }
        return;
    }
    // A result of undefined, or one jsc_value_to_json cannot serialize, stays JSON null.
    json parsed = nullptr;
    if (!jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0)) {
            parsed = json::parse(text, nullptr, false);
            g_free(text);
        }
    }
    g_object_unref(value);
    answer(call->id, {{"value", parsed}});
}

void on_snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface == nullptr) {
        answer(call->id, {{"error", error != nullptr ? error->message : "no snapshot"}});
        if (error != nullptr) {
            g_error_free(error);
        }
        return;
    }
    // A relative path is taken from the program's working directory, and a failed write is
    // reported as an error, not as the path.
    const cairo_status_t status = cairo_surface_write_to_png(surface, call->path.c_str());
    cairo_surface_destroy(surface);
    answer(call->id, status == CAIRO_STATUS_SUCCESS ? json{{"value", call->path}}
                                                    : json{{"error", "cannot write the PNG"}});
}

// The dialog open over the main window, if any.
GtkDialog* open_dialog(GtkWindow* main) {
    // The list is new but its windows are not referenced, so only the list is freed. The loop
    // stops at the first visible dialog transient for the main window.
    GList* toplevels = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
        auto* window = static_cast<GtkWindow*>(item->data);
        if (GTK_IS_DIALOG(window) && gtk_window_get_transient_for(window) == main &&
            gtk_widget_get_visible(GTK_WIDGET(window))) {
            found = GTK_DIALOG(window);
        }
    }
    g_list_free(toplevels);
    return found;
}

// Walks the tree depth-first in child order. A button's own children are not searched, so its
// label widget is never a separate entry.
void collect_buttons(GtkWidget* widget, std::vector<GtkButton*>& buttons) {
    if (GTK_IS_BUTTON(widget)) {
        buttons.push_back(GTK_BUTTON(widget));
    } else if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next) {
            collect_buttons(GTK_WIDGET(child->data), buttons);
        }
        g_list_free(children);
    }
}

std::vector<GtkButton*> dialog_buttons(GtkDialog* dialog) {
    std::vector<GtkButton*> buttons;
    collect_buttons(GTK_WIDGET(dialog), buttons);
    return buttons;
}

json describe_dialog(GtkDialog* dialog) {
    gchar* text = nullptr;
    gchar* detail = nullptr;
    // Only message dialogs have these properties, and for other dialogs text and detail stay null
    // and come out as "". g_object_get hands back copies, which are freed below.
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
        g_object_get(dialog, "text", &text, "secondary-text", &detail, nullptr);
    }
    json labels = json::array();
    for (GtkButton* button : dialog_buttons(dialog)) {
        labels.push_back(button_label(button));
    }
    json out = {{"title", or_empty(gtk_window_get_title(GTK_WINDOW(dialog)))},
                {"text", or_empty(text)},
                {"detail", or_empty(detail)},
                {"modal", gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE},
                {"buttons", labels}};
    g_free(text);
    g_free(detail);
    return out;
}

void run_command(shell::Shell& shell, const json& command) {
    // A missing id answers with id null. A missing op is "" and gets "unknown op ".
    const json id = command.value("id", json());
    const std::string op = command.value("op", "");
    // The window is looked up on every command, so commands after it has gone answer "no main
    // window".
    GtkWindow* window = shell::gtk::window(shell, kMainWindowLabel);
    WebKitWebView* view = shell::gtk::web_view(shell, kMainWindowLabel);
    if (window == nullptr || view == nullptr) {
        answer(id, {{"error", "no main window"}});
    } else if (op == "eval") {
        const std::string js = command.value("js", "");
        // The text is the body of an async function, and its resolved value reaches on_eval_done.
        // The four nulls mean no arguments, the default world, no source URI and no cancellable.
        webkit_web_view_call_async_javascript_function(
            view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr, nullptr,
            &on_eval_done, new Call{&shell, id, {}});
    } else if (op == "load") {
        // Answers before the page loads, so a test polls state or eval to know when it is there.
        webkit_web_view_load_uri(view, command.value("url", "").c_str());
        answer(id, {{"value", nullptr}});
    } else if (op == "close") {
        // The close request goes through the window's usual close handling, so the window may stay
        // open. The answer does not wait for the outcome.
        gtk_window_close(window);
        answer(id, {{"value", nullptr}});
    } else if (op == "state") {
        // The URI is null before anything has loaded.
        const char* uri = webkit_web_view_get_uri(view);
        answer(id, {{"value",
                     {{"visible", gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE},
                      {"active", gtk_window_is_active(window) != FALSE},
                      {"uri", uri != nullptr ? uri : ""}}}});
    } else if (op == "dialog") {
        GtkDialog* dialog = open_dialog(window);
        answer(id, {{"value", dialog != nullptr ? describe_dialog(dialog) : json()}});
    } else if (op == "click") {
        // A click on the open dialog's button with that label, as the user's.
        GtkDialog* dialog = open_dialog(window);
        GtkButton* target = nullptr;
        // The last match wins. With two buttons labelled "Allow", the later one in tree order is
        // clicked.
        for (GtkButton* button :
             dialog != nullptr ? dialog_buttons(dialog) : std::vector<GtkButton*>()) {
            if (button_label(button) == command.value("label", "")) {
                target = button;
            }
        }
        if (target == nullptr) {
            answer(id, {{"error", "no open dialog with that button"}});
        } else {
            // The clicked signal runs its handlers synchronously, so their effects happen before
            // the reply is written.
            gtk_button_clicked(target);
            answer(id, {{"value", nullptr}});
        }
    } else if (op == "snapshot") {
        webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &on_snapshot_done,
                                     new Call{&shell, id, command.value("path", "")});
    } else {
        answer(id, {{"error", "unknown op " + op}});
    }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto* shell = static_cast<shell::Shell*>(data);
    if ((condition & G_IO_IN) != 0) {
        gchar* line = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_NORMAL && line != nullptr) {
            // Text that is not a JSON object is dropped without any reply.
            const json command = json::parse(std::string(line, length), nullptr, false);
            g_free(line);
            if (command.is_object()) {
                run_command(*shell, command);
            }
            return G_SOURCE_CONTINUE;
        }
        g_free(line);
        // AGAIN means no whole line has arrived yet. End of input, an error or a hang-up without
        // input ends the watch.
        if (status == G_IO_STATUS_AGAIN) {
            return G_SOURCE_CONTINUE;
        }
    }
    return G_SOURCE_REMOVE;  // end of input or an error: the driver stops, the program runs on
}

}  // namespace

void start_driver(shell::Shell& shell) {
    // Pages may ask for a microphone and a camera where the test machine has none.
    if (WebKitWebView* view = shell::gtk::web_view(shell, kMainWindowLabel)) {
        // Only the view that exists when the driver starts gets mock devices.
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
    }
    GIOChannel* channel = g_io_channel_unix_new(0);
    // The watch keeps a pointer to shell, so the shell must outlive it.
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_input,
                   &shell);
    // The watch holds its own reference, so the channel lives until the watch is removed.
    g_io_channel_unref(channel);
    // A null id marks the one reply that answers no command: the driver is now reading input.
    answer(nullptr, {{"value", "ready"}});
}

}  // namespace vl::app::e2e
