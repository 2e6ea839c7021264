#pragma once

// What the WebView2 engine decides on its own, apart from any web view (and so testable
// where no runtime runs): how a failed navigation is reported, what the asset origin
// answers, which page messages are calls, and how the page scripts keep to their frames.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "shell/win32/webview2_api_win32.h"

namespace vl::shell::webview2 {

// Why a top-level navigation failed, from the web view's error status; nothing when it did
// not fail for the network's sake (it was stopped or replaced, or the server answered).
std::optional<LoadError> load_error(WebErrorStatus status);

// The answer of the asset origin to a request: the file at the request's path, with its
// type; 404 for any other path, host or scheme.
struct AssetAnswer {
    int status = 404;
    std::string reason;   // "OK", "Not Found"
    std::string headers;  // as the web view takes them: "Name: value" lines, CR LF apart
    std::string_view body;
};
AssetAnswer asset_answer(const ShellOptions& options, std::string_view uri);

// The id of a call that a page's shell script posted on the channel: the message must be a
// JSON object whose "channel" is that text and whose "id" is a number or a text. Nothing for
// anything else; any page can post anything, so nothing here throws.
std::optional<nlohmann::json> call_id(std::string_view message, std::string_view channel);

// A script to run at the creation of every document (the web view runs such scripts in every
// frame) that runs `script` in the top frame only.
std::string top_frame_script(std::string_view script);
// The same, holding `script` until the document has been parsed.
std::string top_frame_document_end_script(std::string_view script);

}  // namespace vl::shell::webview2
