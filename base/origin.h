#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vl {

// The longest host name (DNS) and the longest label within it; the label limit does not bind
// the parts of an IPv4 address, which browsers read with any number of leading zeros.
inline constexpr std::size_t kMaxHostLength = 253;
inline constexpr std::size_t kMaxHostLabelLength = 63;

// A web origin in the form web pages report it ("scheme://host[:port]"): scheme and host in
// lower case, the https default port left out. Origins compare as values. The default origin
// is no origin at all and equals none but itself.
class Origin {
  public:
    Origin() = default;

    // The origin of an address ("scheme://authority/..."), or nothing for an address without
    // a scheme and an authority, or with user information in it. For http, https, ws and wss
    // the host and port are read as browsers read them (IPv4 and IPv6 addresses in the form
    // they report, no default port); nothing when that host is not one parse_https accepts
    // or the port is no number up to 65535.
    static std::optional<Origin> of_url(std::string_view url);

    // An https origin as a person writes it: "https://", a host name, an IPv4 address or a
    // bracketed IPv6 address, an optional port from 1 to 65535, and nothing else (a lone "/"
    // after it is taken as the origin's root). Nothing, with the reason in `why`, when the
    // text is not of that form. A host whose last label is a number is an IPv4 address in
    // any form browsers read ("0x7f.1" is 127.0.0.1) and kept as they report it; an IPv6
    // address must follow its grammar and is kept in its compressed form.
    static std::optional<Origin> parse_https(std::string_view text, std::string& why);

    bool empty() const { return text_.empty(); }
    // "scheme://host[:port]".
    const std::string& str() const { return text_; }
    std::string_view scheme() const { return std::string_view(text_).substr(0, scheme_length_); }
    // What follows "scheme://": the host and the port when there is one.
    std::string_view authority() const {
        return text_.empty() ? std::string_view()
                             : std::string_view(text_).substr(scheme_length_ + 3);
    }
    bool is_https() const { return scheme() == "https"; }

    bool operator==(const Origin&) const = default;

  private:
    Origin(std::string text, std::size_t scheme_length)
        : text_(std::move(text)), scheme_length_(scheme_length) {}

    std::string text_;
    std::size_t scheme_length_ = 0;
};

}  // namespace vl
