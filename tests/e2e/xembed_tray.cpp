// A tray of the older kind for the end-to-end tests: it owns the system tray selection of
// the X screen and embeds (XEmbed) every icon that asks to dock, as such trays do. Prints
// "ready" once it owns the selection, then "docked <window>" for each icon it embeds and
// "undocked <window>" for each that goes away; runs until its standard input closes.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <X11/Xlib.h>

#include <cstdio>

namespace {

constexpr long kRequestDock = 0;  // the tray opcode asking to embed a window

struct Tray {
    GtkWidget* box = nullptr;
    Atom opcode = None;
};

void tell(const char* what, GtkSocket* socket) {
    std::printf(
        "%s %lu\n", what,
        static_cast<unsigned long>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(socket), "icon"))));
    std::fflush(stdout);
}

void on_plug_added(GtkSocket* socket, gpointer) {
    tell("docked", socket);
}

gboolean on_plug_removed(GtkSocket* socket, gpointer) {
    tell("undocked", socket);
    return FALSE;  // the socket goes too
}

GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* tray = static_cast<Tray*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type != ClientMessage || event->xclient.message_type != tray->opcode ||
        event->xclient.data.l[1] != kRequestDock) {
        return GDK_FILTER_CONTINUE;
    }
    const auto icon = static_cast<Window>(event->xclient.data.l[2]);
    GtkWidget* socket = gtk_socket_new();
    gtk_box_pack_start(GTK_BOX(tray->box), socket, FALSE, FALSE, 0);
    gtk_widget_set_size_request(socket, 24, 24);
    gtk_widget_show(socket);
    g_object_set_data(G_OBJECT(socket), "icon", GSIZE_TO_POINTER(icon));
    g_signal_connect(socket, "plug-added", G_CALLBACK(on_plug_added), nullptr);
    g_signal_connect(socket, "plug-removed", G_CALLBACK(on_plug_removed), nullptr);
    gtk_socket_add_id(GTK_SOCKET(socket), icon);  // an icon gone by now is not embedded
    return GDK_FILTER_REMOVE;
}

gboolean on_input_closed(GIOChannel*, GIOCondition, gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "xembed-tray: no display\n");
        return 1;
    }
    Tray tray;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "XEmbed tray");
    tray.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_container_add(GTK_CONTAINER(window), tray.box);
    gtk_widget_show_all(window);

    GdkWindow* manager = gtk_widget_get_window(window);
    Display* display = GDK_WINDOW_XDISPLAY(manager);
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    tray.opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Window owner = GDK_WINDOW_XID(manager);
    gdk_window_add_filter(manager, on_event, &tray);
    XSetSelectionOwner(display, selection, owner, CurrentTime);
    if (XGetSelectionOwner(display, selection) != owner) {
        std::fprintf(stderr, "xembed-tray: another tray owns the selection\n");
        return 1;
    }
    // Tells the icons already waiting that a tray is there.
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = XInternAtom(display, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(selection);
    announce.xclient.data.l[2] = static_cast<long>(owner);
    XSendEvent(display, root, False, StructureNotifyMask, &announce);
    XFlush(display);

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), on_input_closed, nullptr);
    g_io_channel_unref(input);
    std::printf("ready\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}
