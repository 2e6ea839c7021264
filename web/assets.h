// The page scripts and built-in pages, compiled into the program as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vl::web {

// The page bridge script, injected into every top-level document of the main window.
std::string_view page_bridge_script();
// The request guard, injected at the start of the AI web application's top-frame documents,
// as built: its AI origin is still a blank.
std::string_view privacy_guard_template();
// The request guard for the AI web application at `ai_origin` ("https://host[:port]").
std::string privacy_guard_script(std::string_view ai_origin);
// The privacy overlay for the shell to run at the end of the AI web application's top-frame
// documents (at `ai_origin`); on any other origin it does nothing.
std::string injected_overlay_script(std::string_view ai_origin);
// The privacy overlay script, served as "/privacy-overlay.js".
std::string_view privacy_overlay_js();
// The empty start page, served as "/index.html" and as the folder's default page "/".
std::string_view index_html();
// The page shown when the AI web application cannot be reached, served as "/offline.html".
std::string_view offline_html();

// A file served from memory at the shell's asset origin.
struct Asset {
    std::string_view path;       // "/index.html"
    std::string_view mime_type;  // a Content-Type value, charset included
    std::string_view content;
};

// The built-in file at `path` (exact match, no query or fragment), or nothing.
std::optional<Asset> find_asset(std::string_view path);

}  // namespace vl::web
