#pragma once

#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell.h"

// Reach into the GTK backend's widgets, for test builds that drive the program.
namespace vl::shell::gtk {

// The window and the web view labelled `label`, or nullptr.
GtkWindow* window(Shell& shell, std::string_view label);
WebKitWebView* web_view(Shell& shell, std::string_view label);

}  // namespace vl::shell::gtk
