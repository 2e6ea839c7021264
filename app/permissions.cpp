/*
 * Holds fixed tables: named sets of shell operations, and grants that give sets to a window label
 * for a kind of page. classify_page sorts a URL by its origin against the asset and AI origins.
 * is_allowed looks for a grant matching the window and the kind of page whose sets contain the
 * operation. is_shell_operation asks whether any set names the operation. opener_accepts checks
 * the addresses that are handed to the desktop.
 */
#include "app/permissions.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace vl::app {
namespace {

// The default core permissions: the application's identity and the calling window's state.
constexpr std::array<std::string_view, 9> kCoreDefault = {
    op::kAppName,           op::kAppVersion,      op::kAppIdentifier,
    op::kWindowTitle,       op::kWindowIsVisible, op::kWindowIsFocused,
    op::kWindowIsMaximized, op::kWindowInnerSize, op::kWindowToggleMaximize,
};
constexpr std::array<std::string_view, 1> kOpenerOpen = {op::kOpenerOpen};

// Grants name these sets; a grant naming a set missing here gives nothing through it, since
// set_contains returns false.
constexpr std::array<PermissionSet, 2> kPermissionSets = {{
    {"core:default", kCoreDefault},
    {"opener:allow-open", kOpenerOpen},
}};

constexpr std::array<std::string_view, 2> kLocalPermissions = {"core:default", "opener:allow-open"};
constexpr std::array<std::string_view, 1> kRemotePermissions = {"core:default"};

// Local pages of the main window get both sets and Remote pages only core:default, so the opener
// is for the program's own pages; Other pages have no grant at all.
constexpr std::array<Grant, 2> kGrants = {{
    {"local", "main", PageKind::Local, kLocalPermissions},
    {"remote", "main", PageKind::Remote, kRemotePermissions},
}};

// The first set with the name decides; false when no set has it.
bool set_contains(std::string_view set_name, std::string_view operation) {
    for (const PermissionSet& set : kPermissionSets) {
        if (set.name == set_name) {
            return std::ranges::find(set.operations, operation) != set.operations.end();
        }
    }
    return false;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

PageKind classify_page(std::string_view url, const Origin& ai_origin, const Origin& asset_origin) {
    const auto page = Origin::of_url(url);
    if (!page) {
        return PageKind::Other;
    }
    // The asset origin is checked first, so a page at an origin equal to both counts as Local.
    if (*page == asset_origin) {
        return PageKind::Local;
    }
    // An AI origin that is not https makes no page Remote.
    if (ai_origin.is_https() && *page == ai_origin) {
        return PageKind::Remote;
    }
    return PageKind::Other;
}

std::span<const PermissionSet> permission_sets() {
    return kPermissionSets;
}

std::span<const Grant> grants() {
    return kGrants;
}

bool is_shell_operation(std::string_view name) {
    return std::ranges::any_of(kPermissionSets, [&](const PermissionSet& set) {
        return std::ranges::find(set.operations, name) != set.operations.end();
    });
}

bool is_allowed(std::string_view operation, std::string_view window_label, PageKind page) {
    return std::ranges::any_of(kGrants, [&](const Grant& grant) {
        return grant.window == window_label && grant.pages == page &&
               std::ranges::any_of(grant.permissions, [&](std::string_view set) {
                   return set_contains(set, operation);
               });
    });
}

bool opener_accepts(std::string_view address) {
    // Addresses come from links, so they are ASCII already: hosts in punycode, the rest
    // percent-encoded. A word character means [A-Za-z0-9_].
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
        if (address.starts_with(prefix)) {
            const std::string_view rest = address.substr(prefix.size());
            return rest.size() >= 2 && is_word_char(rest[0]) && rest[1] != '\n';
        }
    }
    return false;
}

}  // namespace vl::app
