#include "base/printable.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vl {
namespace {

// Characters that reorder or hide the text around them: ranges of code points.
struct Range {
    char32_t first;
    char32_t last;
};
constexpr Range kHidden[] = {
    {0x0080, 0x009F},  // C1 controls (0x9B starts a control sequence on some terminals)
    {0x061C, 0x061C},  // Arabic letter mark
    {0x200B, 0x200F},  // zero-width space, joiners, left-to-right and right-to-left marks
    {0x2028, 0x202E},  // line and paragraph separators, embeddings and overrides
    {0x2060, 0x2064},  // word joiner and invisible operators
    {0x2066, 0x2069},  // isolates
    {0xFEFF, 0xFEFF},  // zero-width no-break space
};

bool hidden(char32_t c) {
    return std::any_of(std::begin(kHidden), std::end(kHidden),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// The length of the UTF-8 sequence at the start of text and its code point; 0 when the bytes
// there are no well-formed sequence (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t decode(std::string_view text, char32_t& c) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

void append_hex(std::string& out, std::uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out += kHex[(value >> shift) & 0xF];
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decode(text.substr(at), c);
        if (length == 0) {
            out += "\\x";
            append_hex(out, static_cast<unsigned char>(text[at]), 2);
            ++at;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (hidden(c)) {
            out += "\\u";
            append_hex(out, c, 4);
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

}  // namespace vl
