#define PCRE2_CODE_UNIT_WIDTH 8
#include "privacy/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>

#include "base/translation.h"
#include "privacy/detectors.h"

namespace vl::privacy {
namespace {

// The Unicode shorthands spelled out for PCRE2. Outside a class each is a group or class
// that matches one character and keeps ASCII cheap: PCRE2 computes a table of possible
// first bytes only for classes without properties, and checks a bitmap before any property.
// Two facts of the Unicode tables make the short forms exact (a test checks them against
// PCRE2's own properties for every code point): the ASCII word characters are [A-Za-z0-9_],
// and no decimal digit lies between U+0080 and U+065F. White_Space is a fixed list.
constexpr std::string_view kWordProperties = R"(\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control})";
// The two forms with a range up to U+10FFFF are case-sensitive groups: under an outer "(?i)"
// the engine would otherwise add the other cases of every code point in the range when it
// compiles the pattern (tens of milliseconds), for nothing, as both sets are closed under
// case folding.
constexpr std::string_view kWord =
    R"((?-i:[A-Za-z0-9_]|[\x{80}-\x{10FFFF}](?<=[\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])))";
constexpr std::string_view kNotWord = R"([^\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}])";
constexpr std::string_view kSpaceList =
    R"(\t-\r\x20\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";
constexpr std::string_view kSpace =
    R"([\t-\r\x20\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
constexpr std::string_view kNotSpace =
    R"([^\t-\r\x20\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";
constexpr std::string_view kNotSpaceProperty = R"(\P{White_Space})";
constexpr std::string_view kDigit = R"((?-i:[0-9]|[\x{660}-\x{10FFFF}](?<=\p{Nd})))";
constexpr std::string_view kDigitProperty = R"(\p{Nd})";
constexpr std::string_view kNotDigit = R"(\P{Nd})";

std::string word_boundary(bool negated) {
    const std::string w(kWord);
    // \b: word before and none after, or none before and word after.
    // \B: word on both sides, or on neither.
    return negated ? "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + "))"
                   : "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
}

// Length of the well-formed UTF-8 sequence at p, or 0 when none starts there.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        return 1;
    }
    const auto avail = static_cast<std::size_t>(end - p);
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return (avail >= 2 && cont(p[1])) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (avail < 3 || !cont(p[1]) || !cont(p[2])) {
            return 0;
        }
        if ((b0 == 0xE0 && p[1] < 0xA0) || (b0 == 0xED && p[1] > 0x9F)) {
            return 0;  // overlong form, or a surrogate
        }
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (avail < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) {
            return 0;
        }
        if ((b0 == 0xF0 && p[1] < 0x90) || (b0 == 0xF4 && p[1] > 0x8F)) {
            return 0;  // overlong form, or above U+10FFFF
        }
        return 4;
    }
    return 0;
}

// The first byte at or after p that does not start a well-formed sequence, or end.
const unsigned char* skip_valid(const unsigned char* p, const unsigned char* end) noexcept {
    while (p < end) {
        // Eight ASCII bytes at a time.
        while (end - p >= 8) {
            std::uint64_t block;
            std::memcpy(&block, p, sizeof block);
            if ((block & 0x8080808080808080ULL) != 0) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        const std::size_t len = sequence_length(p, end);
        if (len == 0) {
            return p;
        }
        p += len;
    }
    return end;
}

const unsigned char* bytes_of(std::string_view text) noexcept {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string error_text(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    const int n = pcre2_get_error_message(code, buffer.data(), buffer.size());
    if (n < 0) {
        return "PCRE2 error " + std::to_string(code);
    }
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}

// Why a pattern does not compile, in the user's words, for the mistakes people make when they
// write one; PCRE2's own text for the rest.
std::string compile_error_reason(int code) {
    struct Reason {
        int code;
        std::string_view text;
    };
    static constexpr std::array kReasons = {
        Reason{PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS, tr_noop("a parenthesis is not closed")},
        Reason{PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS,
               tr_noop("a closing parenthesis has no opening one")},
        Reason{PCRE2_ERROR_MISSING_SQUARE_BRACKET,
               tr_noop("a character class is not closed with ]")},
        Reason{PCRE2_ERROR_QUANTIFIER_INVALID,
               tr_noop("a repetition (*, +, ? or {}) follows nothing it could repeat")},
        Reason{PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER,
               tr_noop("the numbers of a repetition {m,n} are out of order")},
        Reason{PCRE2_ERROR_QUANTIFIER_TOO_BIG, tr_noop("a repetition's number is too large")},
        Reason{PCRE2_ERROR_CLASS_RANGE_ORDER,
               tr_noop("a range of a character class is out of order")},
        Reason{PCRE2_ERROR_END_BACKSLASH, tr_noop("it ends with a lone backslash")},
        Reason{PCRE2_ERROR_UNKNOWN_ESCAPE, tr_noop("a backslash is followed by an unknown letter")},
        Reason{PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH,
               tr_noop("a look-behind can match texts of different lengths")},
        Reason{PCRE2_ERROR_INVALID_AFTER_PARENS_QUERY,
               tr_noop("an unknown group follows an opening parenthesis and a ?")},
        Reason{PCRE2_ERROR_BAD_SUBPATTERN_REFERENCE,
               tr_noop("it refers to a group that is not there")},
    };
    for (const Reason& reason : kReasons) {
        if (reason.code == code) {
            return std::string(tr(reason.text));
        }
    }
    return error_text(code);
}

std::atomic<std::uint32_t> g_match_limit_override{0};

// Match data (group 0 only), match context and JIT stack for one search at a time.
class Scratch {
  public:
    Scratch()
        : data_(pcre2_match_data_create(1, nullptr)),
          context_(pcre2_match_context_create(nullptr)),
          stack_(pcre2_jit_stack_create(32 * 1024, kMaxJitStack, nullptr)) {
        if (data_ == nullptr || context_ == nullptr || stack_ == nullptr) {
            release();
            throw ScanError("pattern search failed: no memory for the match scratch space");
        }
        pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
    ~Scratch() { release(); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    pcre2_match_data* data() const { return data_; }
    pcre2_match_context* context() const { return context_; }

  private:
    // The patterns need only a few frames; this bounds a runaway search.
    static constexpr std::size_t kMaxJitStack = 1024 * 1024;

    void release() noexcept {
        pcre2_match_data_free(data_);
        pcre2_match_context_free(context_);
        pcre2_jit_stack_free(stack_);
    }

    pcre2_match_data* data_;
    pcre2_match_context* context_;
    pcre2_jit_stack* stack_;
};

// Scratch spaces shared by all threads: a search takes one and gives it back, so there are
// as many as searches ever ran at once. They live until the process ends (no per-thread
// objects with destructors, which some platforms run badly at thread exit).
class ScratchPool {
  public:
    Scratch* take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                Scratch* s = free_.back();
                free_.pop_back();
                return s;
            }
        }
        return new Scratch();
    }
    void give_back(Scratch* s) {
        std::lock_guard lock(mutex_);
        free_.push_back(s);
    }

  private:
    std::mutex mutex_;
    std::vector<Scratch*> free_;
};

ScratchPool& scratch_pool() {
    static ScratchPool& pool = *new ScratchPool();
    return pool;
}

// One search's scratch space, returned to the pool at the end of the search.
class ScratchLease {
  public:
    ScratchLease() : scratch_(scratch_pool().take()) {}
    ~ScratchLease() { scratch_pool().give_back(scratch_); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch& operator*() const { return *scratch_; }
    Scratch* operator->() const { return scratch_; }

  private:
    Scratch* scratch_;
};

// Searches one well-formed run for matches that start from `first` up to `last`.
void search_run(const pcre2_code* code, std::size_t min_length, Scratch& scratch,
                std::string_view text, MatchSpan run, std::size_t first, std::size_t last,
                std::vector<MatchSpan>& out) {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data() + run.begin);
    const std::size_t length = run.end - run.begin;
    const std::size_t limit = last - run.begin;
    const std::uint32_t forced_limit = g_match_limit_override.load(std::memory_order_relaxed);
    std::size_t pos = first - run.begin;
    pcre2_set_offset_limit(scratch.context(), limit);
    // A match needs at least min_length characters, and so at least as many bytes: short
    // runs, such as the pieces of a text full of invalid bytes, need no search at all.
    while (pos <= limit && length - pos >= min_length) {
        const std::uint32_t match_limit =
            forced_limit != 0 ? forced_limit : match_limit_for(length - pos);
        pcre2_set_match_limit(scratch.context(), match_limit);
        pcre2_set_depth_limit(scratch.context(), match_limit);
        const int rc = pcre2_match(code, subject, length, pos, PCRE2_NO_UTF_CHECK, scratch.data(),
                                   scratch.context());
        if (rc == PCRE2_ERROR_NOMATCH) {
            return;
        }
        if (rc < 0) {
            throw ScanError("pattern search failed: " + error_text(rc));
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data());
        const std::size_t begin = ovector[0];
        const std::size_t end = std::max(ovector[0], ovector[1]);
        out.push_back({run.begin + begin, run.begin + end});
        if (end > begin) {
            pos = end;
        } else if (end < length) {
            const auto* p = reinterpret_cast<const unsigned char*>(subject) + end;
            pos =
                end + sequence_length(p, reinterpret_cast<const unsigned char*>(subject) + length);
        } else {
            return;
        }
    }
}

}  // namespace

std::string translate_pattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() * 2);
    bool in_class = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 == pattern.size()) {
                throw std::invalid_argument(std::string(tr("it ends with a lone backslash")));
            }
            const char e = pattern[++i];
            switch (e) {
                case 'd':
                    out += in_class ? kDigitProperty : kDigit;
                    break;
                case 'D':
                    out += kNotDigit;
                    break;
                case 's':
                    out += in_class ? kSpaceList : kSpace;
                    break;
                case 'S':
                    out += in_class ? kNotSpaceProperty : kNotSpace;
                    break;
                case 'w':
                    out += in_class ? kWordProperties : kWord;
                    break;
                case 'W':
                case 'b':
                case 'B':
                    if (in_class) {
                        throw std::invalid_argument(
                            fill(tr("{escape} cannot stand inside a character class"),
                                 {{"escape", std::string("\\") + e}}));
                    }
                    out += e == 'W' ? std::string(kNotWord) : word_boundary(e == 'B');
                    break;
                default:
                    out += '\\';
                    out += e;
                    break;
            }
            continue;
        }
        if (in_class) {
            if (c == '[') {
                throw std::invalid_argument(
                    std::string(tr("a character class inside a character class is not supported")));
            }
            if (c == ']') {
                in_class = false;
            }
            out += c;
            continue;
        }
        out += c;
        if (c == '[') {
            in_class = true;
            // A leading "^" negates; a "]" right after the opening is a literal.
            if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
                out += pattern[++i];
            }
            if (i + 1 < pattern.size() && pattern[i + 1] == ']') {
                out += pattern[++i];
            }
        }
    }
    if (in_class) {
        throw std::invalid_argument(std::string(tr("a character class is not closed with ]")));
    }
    return out;
}

bool is_valid_utf8(std::string_view text) noexcept {
    const unsigned char* end = bytes_of(text) + text.size();
    return skip_valid(bytes_of(text), end) == end;
}

Regex::Regex(std::string_view pcre2_pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre2_pattern.data()), pcre2_pattern.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_USE_OFFSET_LIMIT, &error, &offset, nullptr);
    if (code_ == nullptr) {
        throw std::invalid_argument(compile_error_reason(error));
    }
    jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
    std::uint32_t min_length = 0;
    if (pcre2_pattern_info(code_, PCRE2_INFO_MINLENGTH, &min_length) == 0) {
        min_length_ = min_length;
    }
    std::uint32_t match_empty = 1;
    pcre2_pattern_info(code_, PCRE2_INFO_MATCHEMPTY, &match_empty);
    can_match_empty_ = match_empty != 0;
}

Regex::~Regex() {
    pcre2_code_free(code_);
}

Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)),
      jit_(other.jit_),
      min_length_(other.min_length_),
      can_match_empty_(other.can_match_empty_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
    if (this != &other) {
        pcre2_code_free(code_);
        code_ = std::exchange(other.code_, nullptr);
        jit_ = other.jit_;
        min_length_ = other.min_length_;
        can_match_empty_ = other.can_match_empty_;
    }
    return *this;
}

std::vector<MatchSpan> well_formed_runs(std::string_view text) {
    if (text.empty()) {
        return {MatchSpan{0, 0}};
    }
    std::vector<MatchSpan> runs;
    const unsigned char* begin = bytes_of(text);
    const unsigned char* end = begin + text.size();
    const unsigned char* p = begin;
    while (p < end) {
        const unsigned char* bad = skip_valid(p, end);
        if (bad > p) {
            runs.push_back(
                {static_cast<std::size_t>(p - begin), static_cast<std::size_t>(bad - begin)});
        }
        p = bad;
        while (p < end && sequence_length(p, end) == 0) {
            ++p;
        }
    }
    return runs;
}

std::vector<MatchSpan> Regex::find_all(std::string_view text, bool valid_utf8) const {
    if (valid_utf8) {
        const MatchSpan whole{0, text.size()};
        return find_all(text, std::span(&whole, 1));
    }
    return find_all(text, well_formed_runs(text));
}

std::vector<MatchSpan> Regex::find_all(std::string_view text,
                                       std::span<const MatchSpan> runs) const {
    const StartWindow whole{0, text.size()};
    return find_all(text, runs, std::span(&whole, 1));
}

std::vector<MatchSpan> Regex::find_all(std::string_view text, std::span<const MatchSpan> runs,
                                       std::span<const StartWindow> windows) const {
    std::vector<MatchSpan> matches;
    const ScratchLease scratch;
    auto run = runs.begin();
    std::size_t resume = 0;  // the end of the latest match
    for (const StartWindow& window : windows) {
        while (run != runs.end() && run->end < window.first) {
            ++run;
        }
        for (auto r = run; r != runs.end() && r->begin <= window.last; ++r) {
            std::size_t first = std::max({window.first, r->begin, resume});
            const std::size_t last = std::min(window.last, r->end);
            // A window may begin inside a character: the search starts at its first byte.
            while (first > r->begin && first < r->end &&
                   (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) {
                --first;
            }
            if (first <= last) {
                search_run(code_, min_length_, *scratch, text, *r, first, last, matches);
                if (!matches.empty()) {
                    resume = std::max(resume, matches.back().end);
                }
            }
        }
    }
    return matches;
}

bool Regex::matches(std::string_view text) const {
    const ScratchLease scratch;
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                               PCRE2_NO_UTF_CHECK, scratch->data(), nullptr);
    return rc > 0;
}

std::uint32_t match_limit_for(std::size_t searched) noexcept {
    // The search patterns cost the engine a bounded number of steps per byte: at most 2 with
    // JIT and 8 in the interpreter on the benchmarks' hostile inputs. The base is PCRE2's
    // default limit, for short texts.
    constexpr std::uint64_t kBase = 10'000'000;
    constexpr std::uint64_t kPerByte = 64;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t bytes = std::min<std::uint64_t>(searched, kMax);
    return static_cast<std::uint32_t>(std::min(kMax, kBase + kPerByte * bytes));
}

ScopedMatchLimitOverride::ScopedMatchLimitOverride(std::uint32_t limit) noexcept
    : previous_(g_match_limit_override.exchange(limit)) {}

ScopedMatchLimitOverride::~ScopedMatchLimitOverride() {
    g_match_limit_override.store(previous_);
}

}  // namespace vl::privacy
