/*
 * Decides, apart from any web view, how the engine treats its inputs. It maps a navigation's error
 * status to a load error, or to none when the page stays as shown. It builds the asset origin's
 * reply to a request URI from the shell options, picks the id out of a page's posted call on a
 * channel, and wraps page scripts so that they run in the top frame only. The functions share no
 * state, so they can be called in any order.
 */
#include "shell/win32/webview2_rules_win32.h"

#include <algorithm>
#include <cctype>

namespace vl::shell::webview2 {
namespace {

// Lengths must match first. Each byte goes through unsigned char before tolower, so bytes above
// 127 never reach tolower as negative values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<LoadError> load_error(WebErrorStatus status) {
    switch (status) {
        case kWebErrorCertificateCommonNameIsIncorrect:
        case kWebErrorCertificateExpired:
        case kWebErrorClientCertificateContainsErrors:
        case kWebErrorCertificateRevoked:
        case kWebErrorCertificateIsInvalid:
            return LoadError::Certificate;
        case kWebErrorHostNameNotResolved:
            return LoadError::NameNotResolved;
        case kWebErrorCannotConnect:
            return LoadError::ConnectionRefused;
        case kWebErrorServerUnreachable:
        case kWebErrorDisconnected:
            return LoadError::Unreachable;
        case kWebErrorTimeout:
            return LoadError::TimedOut;
        case kWebErrorHttpInvalidServerResponse:
        case kWebErrorConnectionAborted:
        case kWebErrorConnectionReset:
        case kWebErrorRedirectFailed:
        case kWebErrorUnexpectedError:
            return LoadError::Other;
        // Stopped or replaced by another navigation; the server answered (an error page of
        // its own, a question for credentials): the page stays as the web view shows it.
        case kWebErrorOperationCanceled:
        case kWebErrorUnknown:
        case kWebErrorValidAuthenticationCredentialsRequired:
        case kWebErrorValidProxyAuthenticationRequired:
            return std::nullopt;
    }
    // A status value outside every case above counts as Other.
    return LoadError::Other;
}

AssetAnswer asset_answer(const ShellOptions& options, std::string_view uri) {
    AssetAnswer answer;
    answer.reason = "Not Found";
    answer.headers = "Content-Type: text/plain; charset=utf-8";
    answer.body = "not found";

    // scheme "://" host [":" port] path ["?" query] ["#" fragment]
    const std::size_t scheme_end = uri.find("://");
    // An empty asset scheme turns the origin off, so every URI gets the 404.
    if (scheme_end == std::string_view::npos || options.asset_scheme.empty() ||
        !equal_ignoring_case(uri.substr(0, scheme_end), options.asset_scheme)) {
        return answer;
    }
    std::string_view rest = uri.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t path_start = rest.find('/');
    const std::string_view host = rest.substr(0, path_start);
    // A URI with no slash after its host asks for the root path "/".
    const std::string_view path =
        path_start == std::string_view::npos ? std::string_view("/") : rest.substr(path_start);
    if (!equal_ignoring_case(host, options.asset_host) || !options.assets) {
        return answer;
    }
    const std::optional<Asset> asset = options.assets(path);
    if (!asset) {
        return answer;
    }
    answer.status = 200;
    answer.reason = "OK";
    answer.headers = "Content-Type: " + std::string(asset->mime_type);
    answer.body = asset->data;
    return answer;
}

std::optional<nlohmann::json> call_id(std::string_view message, std::string_view channel) {
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object, so bad JSON gives nothing instead of throwing.
    const nlohmann::json parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    const auto channel_member = parsed.find("channel");
    if (channel_member == parsed.end() || !channel_member->is_string() ||
        channel_member->get_ref<const std::string&>() != channel) {
        return std::nullopt;
    }
    const auto id = parsed.find("id");
    // Null, booleans, arrays and objects are refused as ids; the id is returned as JSON so that it
    // can be echoed back as it came.
    if (id == parsed.end() || !(id->is_number() || id->is_string())) {
        return std::nullopt;
    }
    return *id;
}

std::string top_frame_script(std::string_view script) {
    // The braces stand on their own lines, so a script that ends in a // comment cannot hide the
    // closing brace.
    return "if (window.top === window) {\n" + std::string(script) + "\n}\n";
}

std::string top_frame_document_end_script(std::string_view script) {
    // The function waits for DOMContentLoaded, once, only while the document is still loading;
    // otherwise it runs at once, so a document already parsed still runs the script.
    return top_frame_script("(function () {\nconst run = function () {\n" + std::string(script) +
                            "\n};\nif (document.readyState === 'loading') {\n"
                            "document.addEventListener('DOMContentLoaded', run, { once: true });\n"
                            "} else {\nrun();\n}\n})();");
}

}  // namespace vl::shell::webview2
