// The page scripts and built-in pages, compiled into the program as text.
#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantoric/web/page_texts.h"

namespace vl::web {

// The texts as built (vantoric/web/page_texts.h), one function each:
//   page_bridge_script()   injected into every top-level document of the main window
//   privacy_overlay_js()   served as "/privacy-overlay.js" (its texts filled in)
//   link_opener_script()   hands clicks on new-window links to the desktop
//   index_html()           the empty start page, "/index.html" and the folder's default "/"
//   offline_html()         "/offline.html", when the AI web application cannot be reached
//   page_ended_html()      shown when the page's process ended again soon after a reload
//   settings_html()        "/settings.html", the settings page (the first-run page with
//                          the query "?first")
// and the templates whose blanks the program fills when it runs (below). For each page text
// the build also lists the English texts it shows through tr() (web/page-texts.js), e.g.
// offline_html_texts(), which page_texts_json() translates for its "@texts@" blank.

// A blank of a page text that the program fills when it runs, and its value.
struct Blank {
    std::string_view name;   // "aiOrigin" for the blank "@aiOrigin@"
    std::string_view value;  // any text: written as the body of a JavaScript string literal
};

// The template with every blank named filled in. Every blank stands inside a string literal
// (the build makes sure), so no value can change what the script does. Fatal when a blank is
// left unfilled or a name has no blank.
std::string fill_blanks(std::string_view text, std::initializer_list<Blank> blanks);

// The texts of a page text for its "@texts@" blank, in the user's language (vl::tr): a JSON
// object with "language" (vl::text_language()) and "texts", each of `texts` that the language
// translates with its translation. Written so that it can stand inside an HTML script element.
std::string page_texts_json(std::span<const std::string_view> texts);

// The page shown in place of a page whose process ended again soon after a reload, in the
// user's language.
std::string page_ended_page();

// The request guard for the AI web application at `ai_origin` ("https://host[:port]"),
// injected at the start of its documents in every frame; on any other origin it does nothing.
std::string privacy_guard_script(std::string_view ai_origin);
// The privacy overlay for the shell to run at the end of the AI web application's top-frame
// documents (at `ai_origin`), in the user's language; on any other origin it does nothing.
std::string injected_overlay_script(std::string_view ai_origin);
// The shell script that defines the shell's page globals on the web engine's message
// channel `channel`, with the process's bridge token.
std::string shell_script(std::string_view channel, std::string_view token);

// A file served from memory at the shell's asset origin.
struct Asset {
    std::string_view path;       // "/index.html"
    std::string_view mime_type;  // a Content-Type value, charset included
    std::string_view content;
};

// The built-in file at `path` (exact match, no query or fragment), or nothing. Its pages are
// in the user's language, which must be chosen (vl::use_catalogue) before the first call.
std::optional<Asset> find_asset(std::string_view path);

}  // namespace vl::web
