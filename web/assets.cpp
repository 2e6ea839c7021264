#include "vantoric/web/assets.h"

namespace vl::web {

namespace {

// The text as the body of a JavaScript string literal in double quotes.
std::string js_string_body(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string privacy_guard_script(std::string_view ai_origin) {
    static constexpr std::string_view kBlank = "@AI_ORIGIN@";
    std::string script(privacy_guard_template());
    const auto at = script.find(kBlank);
    if (at != std::string::npos) {
        script.replace(at, kBlank.size(), js_string_body(ai_origin));
    }
    return script;
}

std::string injected_overlay_script(std::string_view ai_origin) {
    std::string script =
        "if (window.location.origin === \"" + js_string_body(ai_origin) + "\") {\n";
    script += privacy_overlay_js();
    script += "\n}\n";
    return script;
}

std::optional<Asset> find_asset(std::string_view path) {
    if (path == "/index.html" || path == "/") {
        return Asset{"/index.html", "text/html; charset=utf-8", index_html()};
    }
    if (path == "/offline.html") {
        return Asset{"/offline.html", "text/html; charset=utf-8", offline_html()};
    }
    if (path == "/privacy-overlay.js") {
        return Asset{"/privacy-overlay.js", "text/javascript; charset=utf-8", privacy_overlay_js()};
    }
    return std::nullopt;
}

}  // namespace vl::web
