#include "privacy/detectors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/log.h"
#include "privacy/prefilter.h"
#include "privacy/regex.h"

namespace vl::privacy {
namespace {

constexpr std::array<Detector, 10> kDetectors{{
    {"SSH_KEY", R"(-----BEGIN [A-Z ]+-----[\s\S]+?-----END [A-Z ]+-----)"},
    {"SEED_PHRASE", R"(\b(?:[a-z]{3,8}\s+){11,23}[a-z]{3,8}\b)"},
    {"API_KEY",
     R"((?i)\b(sk-|pk-|api-|key-|token-|secret-|ghp_|xai-|Bearer\s+)[A-Za-z0-9_\-]{20,80}\b)"},
    {"CRYPTO_KEY", R"((?i)\b(0x)?[0-9a-f]{64}\b)"},
    {"WALLET_ETH", R"(\b0x[0-9a-fA-F]{40}\b)"},
    {"WALLET_BTC", R"(\b[13][a-km-zA-HJ-NP-Z1-9]{25,34}\b|\bbc1[a-z0-9]{39,59}\b)"},
    {"PASSWORD", R"((?i)(?:password|passwd|пароль|pass|pwd)\s*[=:]\s*\S+)"},
    {"EMAIL", R"(\b[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}\b)"},
    {"PHONE", R"((?:\+7|8)[\s\-]?\(?\d{3}\)?[\s\-]?\d{3}[\s\-]?\d{2}[\s\-]?\d{2})"},
    {"IP_ADDR", R"(\b(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\b)"},
}};

// Why each rewrite keeps the matches:
// - A "\b" next to a character that the pattern requires to be a word character reduces to
//   one side: "(?<!\w)" before it, "(?!\w)" after it.
// - A repeat followed by something it cannot match gives nothing back on backtracking, so
//   it is made possessive.
// - SSH_KEY: once a BEGIN header has matched at p, a block starting later has its header
//   end later, so the END lines it could use are a subset of p's; if p finds none, no later
//   start can, and (*COMMIT) ends the search instead of rescanning the text from every
//   later BEGIN line. The lazy body is spelled as one character and then every character
//   up to the first place where an END line starts: the same end, found in runs of
//   non-hyphens, and without the engine keeping a backtracking frame per character (which
//   exhausts the JIT stack on a body of a few megabytes).
// - SEED_PHRASE: a failed start needs no retry inside the run of "word, white space" pairs
//   that follows it: a later start in the run sees a tail of the same pairs and the same
//   word after them, so any match it had would give one here too (with at most 24 words).
//   Nor inside a word: the letter before is a word character. Two branches that never
//   match (*SKIP) over such runs.
// - EMAIL: the local part is the whole run of its characters up to e. If the rest fails
//   from e, a start inside the run reaches the same e and fails the same way, and e itself
//   cannot start a local part, so (*SKIP) resumes the search at e instead of rescanning the
//   run from each of its positions. The leading lookahead repeats the local part's first
//   character so that the engine can skip straight to candidates (it cannot see through
//   the word boundary).
constexpr std::array<std::string_view, 10> kDetectorSearch{{
    R"(-----BEGIN [A-Z ]++-----(*COMMIT)(?s:.)(?:[^-]++|(?!-----END [A-Z ]++-----)-)*+-----END [A-Z ]++-----)",
    R"((?<!\w)(?:[a-z]{3,8}+\s++){11,23}[a-z]{3,8}+(?!\w)|(?<!\w)(?:[a-z]{3,8}+\s++)++(*SKIP)(*F)|[a-z]++(*SKIP)(*F))",
    R"((?i)(?<!\w)(?:sk-|pk-|api-|key-|token-|secret-|ghp_|xai-|Bearer\s++)[A-Za-z0-9_\-]{20,80}\b)",
    R"((?i)(?<!\w)(?:0x)?[0-9a-f]{64}(?!\w))",
    R"((?<!\w)0x[0-9a-fA-F]{40}(?!\w))",
    R"((?<!\w)[13][a-km-zA-HJ-NP-Z1-9]{25,34}+(?!\w)|(?<!\w)bc1[a-z0-9]{39,59}+(?!\w))",
    R"((?i)(?:password|passwd|пароль|pass|pwd)\s*+[=:]\s*+\S++)",
    R"((?=[A-Za-z0-9._%+\-])\b[A-Za-z0-9._%+\-]++(*SKIP)@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}(?!\w))",
    R"((?:\+7|8)[\s\-]?\(?\d{3}\)?[\s\-]?\d{3}[\s\-]?\d{2}[\s\-]?\d{2})",
    R"((?<!\w)(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)(?!\w))",
}};

constexpr std::array<FallbackEntry, 6> kFallback{{
    {R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})", "[EMAIL]"},
    {R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)", "[IP]"},
    {R"(sk-[a-zA-Z0-9]{20,})", "[API_KEY]"},
    {R"(Bearer [a-zA-Z0-9\-._~+/]+=*)", "[TOKEN]"},
    {R"(0x[a-fA-F0-9]{40})", "[WALLET_ETH]"},
    {R"([13][a-km-zA-HJ-NP-Z1-9]{25,34})", "[WALLET_BTC]"},
}};

constexpr std::array<std::string_view, 6> kFallbackSearch{{
    R"([a-zA-Z0-9._%+\-]++(*SKIP)@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})",
    R"((?<!\w)\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(?!\w))",
    R"(sk-[a-zA-Z0-9]{20,})",
    R"(Bearer [a-zA-Z0-9\-._~+/]+=*)",
    R"(0x[a-fA-F0-9]{40})",
    R"([13][a-km-zA-HJ-NP-Z1-9]{25,34})",
}};

// Where each detector's search runs, index-aligned with kDetectors (see privacy/prefilter.h).
using Prefilter = prefilter::Windows (*)(std::string_view);
constexpr std::array<Prefilter, 10> kPrefilters{{
    prefilter::ssh_key,
    prefilter::seed_phrase,
    prefilter::api_key,
    prefilter::crypto_key,
    prefilter::wallet_eth,
    prefilter::wallet_btc,
    prefilter::password,
    prefilter::email,
    prefilter::phone,
    prefilter::ip_addr,
}};

// The compiled patterns: each compiled on its first use (a text that no detector can match
// compiles nothing), then shared by all threads and never destroyed, so that a search may
// run up to the end of the process.
template <std::size_t N>
class LazyPatterns {
  public:
    // The compiled pattern i, or nullptr when it does not compile (reported once through
    // on_error).
    template <typename OnError>
    const Regex* get(std::size_t i, std::string_view pattern, OnError on_error) {
        std::call_once(once_[i], [&] {
            try {
                compiled_[i] = new Regex(translate_pattern(pattern));
            } catch (const std::exception& e) {
                on_error(e.what());
                return;
            }
            if (!compiled_[i]->jit_compiled()) {
                append_log("privacy pattern " + std::to_string(i) + " of " + std::to_string(N) +
                           " runs without JIT compilation");
            }
        });
        return compiled_[i];
    }

  private:
    std::array<std::once_flag, N> once_;
    std::array<const Regex*, N> compiled_{};
};

const Regex& detector_pattern(std::size_t i) {
    static LazyPatterns<kDetectors.size()>& patterns = *new LazyPatterns<kDetectors.size()>();
    return *patterns.get(i, kDetectorSearch[i], [i](const char* error) {
        raise_fatal("detector " + std::string(kDetectors[i].category) +
                    " does not compile: " + error);
    });
}

const Regex* fallback_pattern(std::size_t i) {
    static LazyPatterns<kFallback.size()>& patterns = *new LazyPatterns<kFallback.size()>();
    return patterns.get(i, kFallbackSearch[i], [i](const char* error) {
        append_log("fallback pattern " + std::string(kFallback[i].replacement) +
                   " skipped: " + error);
    });
}

// The index of the detector that ScopedDetectorFailure makes fail, or -1, and how many more
// searches of it succeed first.
std::atomic<int> g_failing_detector{-1};
std::atomic<int> g_failing_after{0};
// Set by ScopedWholeTextSearch.
std::atomic<bool> g_whole_text_search{false};

// The working text of a chain of replacements. It starts as the input, borrowed or owned;
// the first pass that finds something in a borrowed input copies it into a buffer of its
// own, and every later pass rewrites that buffer in place, so a chain holds one text and
// touches no fresh memory pass after pass. Its UTF-8 validity is checked once and carried
// forward: matches begin and end on character boundaries, so a new text is well-formed
// exactly when the old one was and every inserted replacement is. Only a text with invalid
// bytes is split into well-formed runs, once per text.
class WorkingText {
  public:
    explicit WorkingText(std::string_view text) : view_(text), valid_(is_valid_utf8(text)) {
        find_runs();
    }
    explicit WorkingText(std::string&& text)
        : current_(std::move(text)), view_(current_), valid_(is_valid_utf8(view_)), owned_(true) {
        find_runs();
    }

    std::string_view view() const { return view_; }

    // Replaces every match of the pattern that starts inside the windows by
    // replace(match); one pass, and a new text only when something matched.
    template <typename Replace>
    void replace_all(const Regex& regex, std::span<const StartWindow> windows, Replace&& replace) {
        const std::vector<MatchSpan> matches = regex.find_all(view_, runs_, windows);
        if (matches.empty()) {
            return;
        }
        auto replacement_of = [&](std::string_view match) {
            const std::string_view replacement = replace(match);
            valid_ = valid_ && is_valid_utf8(replacement);
            return replacement;
        };
        if (owned_) {
            rewrite_in_place(matches, replacement_of);
        } else {
            std::string next;
            next.reserve(view_.size() + view_.size() / 16);
            copy_replacing(view_.data(), matches, 0, 0, next, replacement_of);
            current_ = std::move(next);
            owned_ = true;
        }
        view_ = current_;
        find_runs();
    }

    std::string take() && { return owned_ ? std::move(current_) : std::string(view_); }

  private:
    // Appends to out the text from `copied` on, with matches[first...] replaced; the text's
    // position p is at source + p.
    template <typename ReplacementOf>
    void copy_replacing(const char* source, const std::vector<MatchSpan>& matches,
                        std::size_t first, std::size_t copied, std::string& out,
                        ReplacementOf&& replacement_of) {
        const std::size_t size = view_.size();
        for (std::size_t i = first; i < matches.size(); ++i) {
            const MatchSpan& m = matches[i];
            out.append(source + copied, m.begin - copied);
            out.append(replacement_of(std::string_view(source + m.begin, m.end - m.begin)));
            copied = m.end;
        }
        out.append(source + copied, size - copied);
    }

    // Rewrites the owned text front to back, writing behind the reading. When a replacement
    // would overtake it, the unread rest of the text moves to the end of the buffer's spare
    // room and is read from there. Only when a text grows by more than that room does the
    // rest go to a new buffer.
    template <typename ReplacementOf>
    void rewrite_in_place(const std::vector<MatchSpan>& matches, ReplacementOf&& replacement_of) {
        const std::size_t size = current_.size();
        char* text = current_.data();
        std::size_t shift = 0;  // the unread text's position p is at text + shift + p
        std::size_t written = matches.front().begin;
        std::size_t copied = written;
        for (std::size_t i = 0; i < matches.size(); ++i) {
            const MatchSpan& m = matches[i];
            std::memmove(text + written, text + shift + copied, m.begin - copied);
            written += m.begin - copied;
            const std::string_view r =
                replacement_of(std::string_view(text + shift + m.begin, m.end - m.begin));
            if (written + r.size() > shift + m.end && shift == 0 && current_.capacity() > size) {
                shift = current_.capacity() - size;
                current_.resize(current_.capacity());
                text = current_.data();
                std::memmove(text + shift + m.end, text + m.end, size - m.end);
            }
            if (written + r.size() > shift + m.end) {
                std::string next;
                next.reserve(size + size / 8 + r.size());
                next.append(text, written);
                next.append(r);
                copy_replacing(text + shift, matches, i + 1, m.end, next, replacement_of);
                current_ = std::move(next);
                return;
            }
            std::memcpy(text + written, r.data(), r.size());
            written += r.size();
            copied = m.end;
        }
        std::memmove(text + written, text + shift + copied, size - copied);
        current_.resize(written + size - copied);
    }

    void find_runs() {
        if (valid_) {
            runs_.assign(1, MatchSpan{0, view_.size()});
        } else {
            runs_ = well_formed_runs(view_);
        }
    }

    std::string current_;
    std::string_view view_;
    bool valid_;
    bool owned_ = false;
    std::vector<MatchSpan> runs_;  // the well-formed runs of view_
};

std::string run_detectors(WorkingText& working, const Tagger& tagger) {
    std::string answer;
    const bool whole_text = g_whole_text_search.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kDetectors.size(); ++i) {
        const std::string_view category = kDetectors[i].category;
        if (g_failing_detector.load(std::memory_order_relaxed) == static_cast<int>(i) &&
            g_failing_after.fetch_sub(1, std::memory_order_relaxed) <= 0) {
            throw ScanError("pattern search failed: " + std::string(category) +
                            " made to fail by a test");
        }
        const prefilter::Windows windows = whole_text
                                               ? prefilter::Windows{{0, working.view().size()}}
                                               : kPrefilters[i](working.view());
        if (windows.empty()) {
            continue;
        }
        working.replace_all(detector_pattern(i), windows, [&](std::string_view match) {
            answer = tagger(category, match);
            return std::string_view(answer);
        });
    }
    return std::move(working).take();
}

}  // namespace

std::span<const Detector> detector_catalogue() {
    return kDetectors;
}

std::span<const FallbackEntry> fallback_list() {
    return kFallback;
}

std::span<const std::string_view> detector_search_patterns() {
    return kDetectorSearch;
}

std::span<const std::string_view> fallback_search_patterns() {
    return kFallbackSearch;
}

std::string apply_detectors(std::string_view text, const Tagger& tagger) {
    WorkingText working(text);
    return run_detectors(working, tagger);
}

std::string apply_detectors_to_owned(std::string&& text, const Tagger& tagger) {
    WorkingText working(std::move(text));
    return run_detectors(working, tagger);
}

ScopedDetectorFailure::ScopedDetectorFailure(std::string_view category, int succeeding)
    : previous_(-1) {
    int index = -1;
    for (std::size_t i = 0; i < kDetectors.size(); ++i) {
        if (kDetectors[i].category == category) {
            index = static_cast<int>(i);
        }
    }
    if (index < 0) {
        throw std::invalid_argument("no detector " + std::string(category));
    }
    g_failing_after.store(succeeding);
    previous_ = g_failing_detector.exchange(index);
}

ScopedDetectorFailure::~ScopedDetectorFailure() {
    g_failing_detector.store(previous_);
}

std::string anonymize_regex(std::string_view text) {
    WorkingText working(text);
    for (std::size_t i = 0; i < kFallback.size(); ++i) {
        if (const Regex* regex = fallback_pattern(i)) {
            const std::string_view replacement = kFallback[i].replacement;
            const StartWindow whole{0, working.view().size()};
            working.replace_all(*regex, std::span(&whole, 1),
                                [replacement](std::string_view) { return replacement; });
        }
    }
    return std::move(working).take();
}

ScopedWholeTextSearch::ScopedWholeTextSearch() noexcept
    : previous_(g_whole_text_search.exchange(true)) {}

ScopedWholeTextSearch::~ScopedWholeTextSearch() {
    g_whole_text_search.store(previous_);
}

}  // namespace vl::privacy
