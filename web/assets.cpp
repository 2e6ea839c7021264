/*
 * Serves the built-in pages and scripts, and fills the blanks of the script templates with escaped
 * text at run time. fill_blanks is the common path: it escapes each value into a string-literal
 * body, puts it in place of every @name@ mark, and ends the program when a blank is missing or
 * left over. page_texts_json builds the translated texts for the "texts" blank, so the result
 * depends on the language chosen before the call.
 */
#include "vantoric/web/assets.h"

#include "base/fatal.h"
#include "base/translation.h"

namespace vl::web {

namespace {

// The text with each character of `quoted` behind a backslash, and control characters and
// each character of `coded` as \u00XX escapes.
std::string escaped_body(std::string_view text, std::string_view quoted, std::string_view coded) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (quoted.find(c) != std::string_view::npos) {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f || coded.find(c) != std::string_view::npos) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// The text as the body of a JavaScript string literal in single or double quotes.
std::string js_string_body(std::string_view text) {
    return escaped_body(text, "\"'\\", "");
}

// The text as the body of a JSON string, with "<", ">" and "&" escaped too, so that it can
// stand inside an HTML script element.
std::string json_string_body(std::string_view text) {
    return escaped_body(text, "\"\\", "<>&");
}

}  // namespace

std::string page_texts_json(std::span<const std::string_view> texts) {
    std::string json = "{\"language\":\"" + json_string_body(text_language()) + "\",\"texts\":{";
    bool first = true;
    for (const std::string_view text : texts) {
        const std::string_view translation = tr(text);
        // Texts that the language leaves unchanged are skipped, so with no translations "texts" is
        // an empty object and the page keeps its English.
        if (translation == text) {
            continue;
        }
        json += first ? "\"" : ",\"";
        json += json_string_body(text) + "\":\"" + json_string_body(translation) + "\"";
        first = false;
    }
    return json + "}}";
}

std::string page_ended_page() {
    // Unlike find_asset's pages, this page is built anew on every call, in the language current at
    // that time.
    return fill_blanks(page_ended_html(), {{"texts", page_texts_json(page_ended_html_texts())}});
}

std::string fill_blanks(std::string_view text, std::initializer_list<Blank> blanks) {
    std::string out(text);
    for (const Blank& blank : blanks) {
        const std::string mark = "@" + std::string(blank.name) + "@";
        // The JSON for the texts blank is escaped a second time here: its quotes gain backslashes,
        // so the JSON stands as the body of a JavaScript string literal.
        const std::string value = js_string_body(blank.value);
        std::size_t at = out.find(mark);
        if (at == std::string::npos) {
            raise_fatal("a page text has no blank " + mark);
        }
        // The next search starts after the inserted value, so a value that itself contains the
        // mark is not replaced again.
        for (; at != std::string::npos; at = out.find(mark, at + value.size())) {
            out.replace(at, mark.size(), value);
        }
    }
    // Catches marks with the known blank names that the caller did not pass; marks with any other
    // name are not checked.
    for (const std::string_view name : {"aiOrigin", "channel", "token", "texts"}) {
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
    return fill_blanks(
        injected_overlay_template(),
        {{"aiOrigin", ai_origin}, {"texts", page_texts_json(injected_overlay_template_texts())}});
}

std::string shell_script(std::string_view channel, std::string_view token) {
    return fill_blanks(shell_script_template(), {{"channel", channel}, {"token", token}});
}

std::optional<Asset> find_asset(std::string_view path) {
    if (path == "/index.html" || path == "/") {
        return Asset{"/index.html", "text/html; charset=utf-8", index_html()};
    }
    if (path == "/offline.html") {
        // The language is chosen once, before the first page is served.
        static const std::string page =
            fill_blanks(offline_html(), {{"texts", page_texts_json(offline_html_texts())}});
        return Asset{"/offline.html", "text/html; charset=utf-8", page};
    }
    if (path == "/settings.html") {
        // Each page is built on its first request and then kept, so the string views in the
        // returned Asset stay valid and the page's language never changes afterwards.
        static const std::string page =
            fill_blanks(settings_html(), {{"texts", page_texts_json(settings_html_texts())}});
        return Asset{"/settings.html", "text/html; charset=utf-8", page};
    }
    if (path == "/privacy-overlay.js") {
        static const std::string script = fill_blanks(
            privacy_overlay_js(), {{"texts", page_texts_json(privacy_overlay_js_texts())}});
        return Asset{"/privacy-overlay.js", "text/javascript; charset=utf-8", script};
    }
    return std::nullopt;
}

}  // namespace vl::web
