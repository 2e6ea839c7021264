#include "vantoric/web/assets.h"

#include "base/fatal.h"

namespace vl::web {

namespace {

// The text as the body of a JavaScript string literal in single or double quotes.
std::string js_string_body(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\'' || c == '\\') {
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

std::string fill_blanks(std::string_view text, std::initializer_list<Blank> blanks) {
    std::string out(text);
    for (const Blank& blank : blanks) {
        const std::string mark = "@" + std::string(blank.name) + "@";
        const std::string value = js_string_body(blank.value);
        std::size_t at = out.find(mark);
        if (at == std::string::npos) {
            raise_fatal("a page text has no blank " + mark);
        }
        for (; at != std::string::npos; at = out.find(mark, at + value.size())) {
            out.replace(at, mark.size(), value);
        }
    }
    for (const std::string_view name : {"aiOrigin", "channel", "token"}) {
        if (out.find("@" + std::string(name) + "@") != std::string::npos) {
            raise_fatal("a page text's blank @" + std::string(name) + "@ was left unfilled");
        }
    }
    return out;
}

std::string privacy_guard_script(std::string_view ai_origin) {
    return fill_blanks(privacy_guard_template(), {{"aiOrigin", ai_origin}});
}

std::string injected_overlay_script(std::string_view ai_origin) {
    return fill_blanks(injected_overlay_template(), {{"aiOrigin", ai_origin}});
}

std::string shell_script(std::string_view channel, std::string_view token) {
    return fill_blanks(shell_script_template(), {{"channel", channel}, {"token", token}});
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
