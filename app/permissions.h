#pragma once

#include <span>
#include <string_view>

#include "base/origin.h"
#include "vantoric/web/shell_globals.h"

// Which pages of which window may call which shell operations: fixed data compiled into the
// program and a pure check over it. The program's own commands are not shell operations and
// are never checked here.
namespace vl::app {

enum class PageKind {
    Local,   // the program's own pages, served from the asset origin
    Remote,  // the AI web application's pages: https, its host (and port), any path
    Other,   // everything else: other hosts, plain http, about:blank, ...
};

// Classifies a page address by its origin. `asset_origin` is the shell's own origin
// ("vantoric://localhost"). An address with user information, or an AI origin that is not
// https, gives Other.
PageKind classify_page(std::string_view url, const Origin& ai_origin, const Origin& asset_origin);

// A named set of shell operations.
struct PermissionSet {
    std::string_view name;
    std::span<const std::string_view> operations;
};

// A grant: the window label it names, the kind of page, and the permission sets it gives.
struct Grant {
    std::string_view name;
    std::string_view window;
    PageKind pages;
    std::span<const std::string_view> permissions;
};

std::span<const PermissionSet> permission_sets();
std::span<const Grant> grants();

// True when `name` is a shell operation (whatever the grants say).
bool is_shell_operation(std::string_view name);

// True when at least one grant names the window and the kind of page and gives the operation.
bool is_allowed(std::string_view operation, std::string_view window_label, PageKind page);

// The shell operations (names as pages call them).
namespace op {
inline constexpr std::string_view kAppName = "app.name";
inline constexpr std::string_view kAppVersion = "app.version";
inline constexpr std::string_view kAppIdentifier = "app.identifier";
inline constexpr std::string_view kWindowTitle = "window.title";
inline constexpr std::string_view kWindowIsVisible = "window.is_visible";
inline constexpr std::string_view kWindowIsFocused = "window.is_focused";
inline constexpr std::string_view kWindowIsMaximized = "window.is_maximized";
inline constexpr std::string_view kWindowInnerSize = "window.inner_size";
inline constexpr std::string_view kWindowToggleMaximize = "window.toggle_maximize";
inline constexpr std::string_view kOpenerOpen = web::shell_globals::kOpenOperation;
}  // namespace op

// The addresses the opener hands to the desktop: "mailto:" or "tel:" followed by a word
// character, or "http://" or "https://" followed by a word character, then at least one more
// character that is not a line feed.
bool opener_accepts(std::string_view address);

}  // namespace vl::app
