#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/inputs.h"

namespace vl::bench {
namespace {

// The prefix, then whole copies of the unit, then spaces up to exactly `bytes`.
std::string fill(std::size_t bytes, std::string_view unit, std::string_view prefix = {}) {
    std::string out(prefix.substr(0, bytes));
    out.reserve(bytes);
    while (out.size() + unit.size() <= bytes) {
        out += unit;
    }
    out.append(bytes - out.size(), ' ');
    return out;
}

std::string random_bytes(std::size_t bytes) {
    std::string out(bytes, '\0');
    std::uint64_t x = 0x2545F4914F6CDD1DULL;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return out;
}

std::string seed_eleven_then_bad(std::size_t bytes) {
    return fill(bytes,
                "abandon ability able about above absent absorb abstract absurd abuse access "
                "Bad ");
}

}  // namespace

const std::vector<AdversarialInput>& adversarial_inputs() {
    static const std::vector<AdversarialInput> inputs = {
        // SSH_KEY: BEGIN lines that never end, END lines that never close.
        {"pem_begin_lines",
         [](std::size_t n) { return fill(n, "-----BEGIN RSA PRIVATE KEY-----\n"); }},
        {"pem_begin_then_body",
         [](std::size_t n) {
             return fill(n, "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n", "-----BEGIN A-----\n");
         }},
        {"pem_unclosed_end_lines",
         [](std::size_t n) {
             return fill(n, "-----END RSA PRIVATE KEY\n", "-----BEGIN A-----\n");
         }},
        {"pem_open_labels",
         [](std::size_t n) { return fill(n, "-----BEGIN ABCDEFGH IJKLMNOP QRST "); }},
        {"dashes", [](std::size_t n) { return fill(n, "-"); }},
        // SEED_PHRASE: eleven words and a miss, words one letter too long, wide gaps.
        {"seed_eleven_then_miss", seed_eleven_then_bad},
        {"seed_nine_letter_words", [](std::size_t n) { return fill(n, "abcdefghi "); }},
        {"seed_wide_gaps", [](std::size_t n) { return fill(n, "abc" + std::string(200, ' ')); }},
        {"letters", [](std::size_t n) { return fill(n, "a"); }},
        // API_KEY: prefixes followed by too long, too short or hyphen-only runs.
        {"key_runs_too_long",
         [](std::size_t n) { return fill(n, "sk-" + std::string(120, 'a') + " "); }},
        {"key_hyphen_runs", [](std::size_t n) { return fill(n, "sk-" + std::string(100, '-')); }},
        {"key_prefix_chain",
         [](std::size_t n) { return fill(n, "sk-pk-api-key-token-secret-ghp_xai-"); }},
        {"bearer_wide_gaps",
         [](std::size_t n) { return fill(n, "Bearer" + std::string(500, ' ')); }},
        // CRYPTO_KEY, WALLET_ETH, WALLET_BTC: one long run, near misses by one character.
        {"hex_run", [](std::size_t n) { return fill(n, "0123456789abcdef"); }},
        {"hex_63", [](std::size_t n) { return fill(n, "0x" + std::string(63, 'a') + " "); }},
        {"hex_39", [](std::size_t n) { return fill(n, "0x" + std::string(39, 'b') + " "); }},
        {"base58_run",
         [](std::size_t n) {
             return fill(n, "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz");
         }},
        {"bc1_runs_too_long",
         [](std::size_t n) { return fill(n, "bc1" + std::string(70, 'q') + " "); }},
        // PASSWORD: keywords with wide gaps, keywords without separators, one endless value.
        {"password_wide_gaps",
         [](std::size_t n) { return fill(n, "password" + std::string(1000, ' ')); }},
        {"password_keywords", [](std::size_t n) { return fill(n, "passpwdpasswdпароль"); }},
        {"password_endless_value", [](std::size_t n) { return fill(n, "x", "password="); }},
        // EMAIL: local-part runs without "@", domains without a top-level label.
        {"email_dotted_run", [](std::size_t n) { return fill(n, "a."); }},
        {"email_at_run", [](std::size_t n) { return fill(n, "a@"); }},
        {"email_endless_domain", [](std::size_t n) { return fill(n, "a-1.", "x@"); }},
        {"email_local_symbols", [](std::size_t n) { return fill(n, "%+-._"); }},
        {"email_short_labels", [](std::size_t n) { return fill(n, "a@b.c"); }},
        // PHONE and IP_ADDR: digit runs, near misses.
        {"digits_8", [](std::size_t n) { return fill(n, "8"); }},
        {"phone_near_miss", [](std::size_t n) { return fill(n, "+7 (912) 345-67-8 "); }},
        {"ip_dotted_run", [](std::size_t n) { return fill(n, "1."); }},
        {"ip_out_of_range", [](std::size_t n) { return fill(n, "256.256.256.256 "); }},
        // The prefilters: their anchors everywhere, each a near miss.
        {"prefilter_key_tails_19",
         [](std::size_t n) { return fill(n, "sk-" + std::string(19, 'a') + " "); }},
        {"prefilter_kelvin_prefixes",
         [](std::size_t n) { return fill(n, "s\u212A-" + std::string(19, 'a') + "."); }},
        {"prefilter_bearer_words", [](std::size_t n) { return fill(n, "bearer "); }},
        {"prefilter_keyword_separators", [](std::size_t n) { return fill(n, "pwd :"); }},
        {"prefilter_at_signs", [](std::size_t n) { return fill(n, "abc@d "); }},
        {"prefilter_dot_pairs", [](std::size_t n) { return fill(n, "1.2.3 "); }},
        {"prefilter_base58_25",
         [](std::size_t n) { return fill(n, "1" + std::string(24, 'z') + " "); }},
        {"prefilter_seed_chains_11",
         [](std::size_t n) { return fill(n, "abc def ghi jkl mno pqr stu vwx yza bcd efg. "); }},
        // Any pattern: white space, marks, Cyrillic, invalid UTF-8.
        {"spaces", [](std::size_t n) { return fill(n, " "); }},
        {"no_break_spaces", [](std::size_t n) { return fill(n, "\u00A0"); }},
        {"combining_marks", [](std::size_t n) { return fill(n, "a\u0301"); }},
        {"cyrillic_words", [](std::size_t n) { return fill(n, "пароль почта ключ "); }},
        {"random_bytes", random_bytes},
        {"short_valid_runs",
         [](std::size_t n) {
             return fill(n,
                         "abcdefgh\xFF"
                         "a@b.io\xFF");
         }},
    };
    return inputs;
}

}  // namespace vl::bench
