#include "privacy/prefilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "privacy/unicode.h"

// What the scans rely on, besides the patterns themselves:
// - Under "(?i)" the only characters outside ASCII that match an ASCII letter are the Kelvin
//   sign U+212A (for k) and the long s U+017F (for s); the Cyrillic letters of the password
//   keyword have only their two ASCII-free cases. A test checks this against the engine.
// - \s, \d and word characters outside ASCII are made of bytes of 0x80 and above, so a
//   scan that treats every such byte as "could be anything" stays on the safe side.
namespace vl::privacy::prefilter {
namespace {

// Windows closer than this are searched as one: one engine call instead of many.
constexpr std::size_t kMergeGap = 64;

// The longest password keyword in bytes ("пароль"; "password" with two long s is 10).
constexpr std::size_t kMaxPasswordKeywordBytes = 12;
// The longest key prefix before its final "-" or "_" in bytes ("secret" with a long s,
// "token" with a Kelvin sign: 7).
constexpr std::size_t kMaxKeyPrefixBytes = 8;
// The key characters a key needs after its prefix.
constexpr std::size_t kMinKeyTail = 20;
// A part of an IPv4 address: up to three digits of up to four bytes each.
constexpr std::size_t kMaxIpPartBytes = 12;
// A hexadecimal key's digits; the shortest run of a Bitcoin address's alphabet.
constexpr std::size_t kHexKeyDigits = 64;
constexpr std::size_t kMinBitcoinRun = 26;
constexpr std::size_t kMinSeedWords = 12;

unsigned char byte_at(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]);
}

bool is_ascii_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_lower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool is_alnum(unsigned char c) {
    return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

bool is_hex(unsigned char c) {
    return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

// The union of the two address alphabets: Base58 and the lower-case "bc1" form.
bool is_bitcoin_char(unsigned char c) {
    return is_alnum(c) && c != 'I' && c != 'O';
}

bool is_key_char(unsigned char c) {
    return is_alnum(c) || c == '_' || c == '-';
}

bool is_email_local_char(unsigned char c) {
    return is_alnum(c) || std::strchr("._%+-", c) != nullptr;
}

bool is_email_domain_char(unsigned char c) {
    return is_alnum(c) || c == '.' || c == '-';
}

// Collects windows, merging each with the one before when they are close. Windows come in
// order from one scan over the text; a second scan (of another byte) starts a new run, and
// the runs are sorted and merged at the end.
class Collector {
  public:
    void add(std::size_t first, std::size_t last) {
        if (windows_.empty()) {
            windows_.push_back({first, last});
        } else if (first < windows_.back().first) {
            sorted_ = false;
            windows_.push_back({first, last});
        } else if (first <= windows_.back().last + kMergeGap) {
            windows_.back().last = std::max(windows_.back().last, last);
        } else {
            windows_.push_back({first, last});
        }
    }

    Windows finish() && {
        if (sorted_) {
            return std::move(windows_);
        }
        std::sort(windows_.begin(), windows_.end(),
                  [](const StartWindow& a, const StartWindow& b) { return a.first < b.first; });
        Windows merged;
        for (const StartWindow& w : windows_) {
            if (!merged.empty() && w.first <= merged.back().last + kMergeGap) {
                merged.back().last = std::max(merged.back().last, w.last);
            } else {
                merged.push_back(w);
            }
        }
        return merged;
    }

  private:
    Windows windows_;
    bool sorted_ = true;
};

// A chain of candidates (words, dots) that becomes a window when it has enough links: from
// the start allowed by its first link to its last link.
class Chain {
  public:
    Chain(Collector& out, std::size_t min_links) : out_(out), min_links_(min_links) {}

    void link(std::size_t first, std::size_t last) {
        if (links_ == 0) {
            first_ = first;
        }
        ++links_;
        last_ = last;
    }
    void end() {
        if (links_ >= min_links_) {
            out_.add(first_, last_);
        }
        links_ = 0;
    }
    bool empty() const { return links_ == 0; }
    std::size_t last() const { return last_; }

  private:
    Collector& out_;
    std::size_t min_links_;
    std::size_t links_ = 0;
    std::size_t first_ = 0;
    std::size_t last_ = 0;
};

// Every position of byte c, in order.
template <typename Visit>
void each_byte(std::string_view text, char c, Visit visit) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* p = begin;
         (p = static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)))) !=
         nullptr;
         ++p) {
        visit(static_cast<std::size_t>(p - begin));
    }
}

// From the first occurrence of any of the needles to the end of the text.
Windows from_first_of(std::string_view text, std::initializer_list<std::string_view> needles) {
    std::size_t first = std::string_view::npos;
    for (const std::string_view needle : needles) {
        first = std::min(first, text.find(needle));
    }
    if (first == std::string_view::npos) {
        return {};
    }
    return {{first, text.size()}};
}

// The maximal runs of at least `min_run` bytes for which in_run holds, each reported once
// as visit(begin, end). Only every min_run-th byte is looked at outside runs: a run that
// long holds one of them.
template <typename InRun, typename Visit>
void long_runs(std::string_view text, std::size_t min_run, InRun in_run, Visit visit) {
    const std::size_t n = text.size();
    std::size_t floor = 0;  // runs found so far end at or before this
    std::size_t probe = min_run - 1;
    while (probe < n) {
        if (!in_run(byte_at(text, probe))) {
            probe += min_run;
            continue;
        }
        std::size_t begin = probe;
        while (begin > floor && in_run(byte_at(text, begin - 1))) {
            --begin;
        }
        std::size_t end = probe + 1;
        while (end < n && in_run(byte_at(text, end))) {
            ++end;
        }
        if (end - begin >= min_run) {
            visit(begin, end);
        }
        floor = end;
        probe = end + min_run;
    }
}

}  // namespace

// A match starts with the literal "-----BEGIN ". A failed block ends the whole search, so
// the search runs once from the first candidate instead of from each.
Windows ssh_key(std::string_view text) {
    return from_first_of(text, {"-----BEGIN "});
}

// A match is twelve or more maximal runs of 3 to 8 letters a-z separated by white space
// only. Outside ASCII every byte is taken for possible white space.
Windows seed_phrase(std::string_view text) {
    Collector out;
    Chain words(out, kMinSeedWords);
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = byte_at(text, i);
        if (is_lower(c)) {
            const std::size_t start = i;
            while (i < n && is_lower(byte_at(text, i))) {
                ++i;
            }
            const std::size_t length = i - start;
            if (length >= 3 && length <= 8) {
                words.link(start, start);
            } else {
                words.end();
            }
        } else {
            if (!is_ascii_space(c) && c < 0x80) {
                words.end();
            }
            ++i;
        }
    }
    words.end();
    return std::move(out).finish();
}

// A match is a prefix ending in "-" or "_" and then at least 20 key characters, or the
// word "bearer" in any case (then white space and the key).
Windows api_key(std::string_view text) {
    Collector out;
    const std::size_t n = text.size();
    const auto prefix_end = [&](std::size_t q) {
        // The prefixes end in k, i, y, n, t or p (any case, or a Kelvin sign) before the
        // hyphen or underscore.
        if (q == 0 || q + kMinKeyTail >= n) {
            return;
        }
        const unsigned char before = byte_at(text, q - 1);
        if (before < 0x80 && std::strchr("kKiIyYnNtTpP", before) == nullptr) {
            return;
        }
        // Under "(?i)" the key characters include the Kelvin sign and the long s.
        for (std::size_t k = q + 1; k <= q + kMinKeyTail; ++k) {
            const unsigned char c = byte_at(text, k);
            if (c < 0x80 && !is_key_char(c)) {
                return;
            }
        }
        out.add(q > kMaxKeyPrefixBytes ? q - kMaxKeyPrefixBytes : 0, q - 1);
    };
    each_byte(text, '-', prefix_end);
    each_byte(text, '_', prefix_end);
    const auto bearer = [&](std::size_t p) {
        constexpr std::string_view rest = "earer";
        if (p + 1 + rest.size() > n) {
            return;
        }
        for (std::size_t k = 0; k < rest.size(); ++k) {
            if ((byte_at(text, p + 1 + k) | 0x20) != rest[k]) {
                return;
            }
        }
        out.add(p, p);
    };
    each_byte(text, 'b', bearer);
    each_byte(text, 'B', bearer);
    return std::move(out).finish();
}

// A match holds 64 hexadecimal digits in a row, after an optional "0x".
Windows crypto_key(std::string_view text) {
    Collector out;
    long_runs(text, kHexKeyDigits, is_hex, [&](std::size_t begin, std::size_t end) {
        out.add(begin >= 2 ? begin - 2 : 0, end - kHexKeyDigits);
    });
    return std::move(out).finish();
}

// A match starts with the literal "0x"; the engine finds those fast itself.
Windows wallet_eth(std::string_view text) {
    return from_first_of(text, {"0x"});
}

// A match lies in a run of at least 26 characters of the two address alphabets.
Windows wallet_btc(std::string_view text) {
    Collector out;
    long_runs(text, kMinBitcoinRun, is_bitcoin_char,
              [&](std::size_t begin, std::size_t end) { out.add(begin, end - kMinBitcoinRun); });
    return std::move(out).finish();
}

// A match is a keyword, optional white space, then "=" or ":". Each separator is looked
// at: before its white space there must be the last letter of a keyword (d, s, a long s,
// or the soft sign in either case).
Windows password(std::string_view text) {
    Collector out;
    const auto separator = [&](std::size_t q) {
        std::size_t end = q;  // the end of the keyword
        while (end > 0) {
            const unsigned char c = byte_at(text, end - 1);
            if (is_ascii_space(c)) {
                --end;
                continue;
            }
            if (c < 0x80) {
                break;
            }
            const std::size_t start = unicode::previous_start(text, end);
            if (!unicode::is_white_space(unicode::decode(text, start).code_point)) {
                break;
            }
            end = start;
        }
        if (end == 0) {
            return;
        }
        const std::string_view head = text.substr(0, end);
        const unsigned char last = byte_at(text, end - 1);
        const bool keyword_end = last == 'd' || last == 'D' || last == 's' || last == 'S' ||
                                 head.ends_with("\u017F") || head.ends_with("\u044C") ||
                                 head.ends_with("\u042C");
        if (keyword_end) {
            out.add(end > kMaxPasswordKeywordBytes ? end - kMaxPasswordKeywordBytes : 0, end - 1);
        }
    };
    each_byte(text, '=', separator);
    each_byte(text, ':', separator);
    return std::move(out).finish();
}

// A match is a run of local-part characters, "@", then a domain character.
Windows email(std::string_view text) {
    Collector out;
    each_byte(text, '@', [&](std::size_t at) {
        if (at + 1 >= text.size() || !is_email_domain_char(byte_at(text, at + 1))) {
            return;
        }
        std::size_t begin = at;
        while (begin > 0 && is_email_local_char(byte_at(text, begin - 1))) {
            --begin;
        }
        if (begin < at) {
            out.add(begin, at - 1);
        }
    });
    return std::move(out).finish();
}

// A match starts with "+7" or "8"; the engine finds those fast itself.
Windows phone(std::string_view text) {
    return from_first_of(text, {"+7", "8"});
}

// A match holds three dots, each between two digits (bytes of 0x80 and above may be
// digits), with at most one part of an address between one dot and the next.
Windows ip_addr(std::string_view text) {
    Collector out;
    Chain dots(out, 3);
    const std::size_t n = text.size();
    const auto digit_like = [](unsigned char c) { return is_digit(c) || c >= 0x80; };
    each_byte(text, '.', [&](std::size_t d) {
        if (d == 0 || d + 1 >= n || !digit_like(byte_at(text, d - 1)) ||
            !digit_like(byte_at(text, d + 1))) {
            return;
        }
        if (!dots.empty() && d - dots.last() > kMaxIpPartBytes + 1) {
            dots.end();
        }
        dots.link(d > kMaxIpPartBytes ? d - kMaxIpPartBytes : 0, d);
    });
    dots.end();
    return std::move(out).finish();
}

}  // namespace vl::privacy::prefilter
