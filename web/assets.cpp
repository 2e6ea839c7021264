#include "vantoric/web/assets.h"

namespace vl::web {

std::optional<Asset> find_asset(std::string_view path) {
    if (path == "/index.html" || path == "/") {
        return Asset{"/index.html", "text/html; charset=utf-8", index_html()};
    }
    if (path == "/privacy-overlay.js") {
        return Asset{"/privacy-overlay.js", "text/javascript; charset=utf-8", privacy_overlay_js()};
    }
    return std::nullopt;
}

}  // namespace vl::web
