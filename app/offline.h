#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

// The built-in page a window shows when the AI web application cannot be reached, and the
// retry of the address it was shown for.
namespace vl::app {

// The path of the offline page at the asset origin.
inline constexpr std::string_view kOfflinePagePath = "/offline.html";
// A page whose server has not begun to answer within this time counts as unreachable.
inline constexpr std::chrono::seconds kPageLoadTimeout{30};

// The reason's word in the offline page's address ("dns", "refused", ...).
std::string_view load_error_code(shell::LoadError error);

// The offline page's address (at `asset_origin`) for a failed load of `failed_url`:
// "<asset_origin>/offline.html?address=<failed_url>&reason=<code>", percent-encoded.
std::string offline_page_url(std::string_view asset_origin, std::string_view failed_url,
                             shell::LoadError error);

// The address an offline page was shown for, when `page_url` is that page; else nothing.
std::optional<std::string> offline_page_address(std::string_view asset_origin,
                                                std::string_view page_url);

}  // namespace vl::app
