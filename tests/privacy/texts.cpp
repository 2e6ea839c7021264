/*
 * Builders of test texts for the privacy tests: repetition of a piece, cycled word lists, every
 * Unicode scalar value encoded once, and random texts drawn from a shape. random_text joins items
 * chosen from a shape's lists with separators, sometimes picking from the rare lists, and
 * shape_for supplies one shape per detector name or bracketed tag. The random texts depend only on
 * the generator passed in, so a seeded generator repeats them.
 */
#include "tests/privacy/texts.h"

#include <gtest/gtest.h>

namespace vl::privacy::testing_texts {

// Reserves the full length once; zero times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Cycles through the 15 words by index, so word 16 is "apple" again; separators go only between
// words, and zero gives an empty string.
std::string words(std::size_t count, std::string_view separator) {
    static const char* const kWords[] = {"apple",  "banana", "cherry", "delta",  "eagle",
                                         "falcon", "garden", "harbor", "island", "jungle",
                                         "kettle", "lemon",  "mango",  "nectar", "orange"};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += separator;
        }
        out += kWords[i % std::size(kWords)];
    }
    return out;
}

// Every Unicode scalar value once, in order, as UTF-8.
const std::string& every_code_point() {
    // Built once on first use and cached in a function-local static. Surrogates are skipped
    // because they are not scalar values, and the byte count follows the code point's range:
    // U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static const std::string text = [] {
        std::string all;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                continue;
            }
            if (c < 0x80) {
                all += static_cast<char>(c);
            } else if (c < 0x800) {
                all += static_cast<char>(0xC0 | (c >> 6));
                all += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                all += static_cast<char>(0xE0 | (c >> 12));
                all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                all += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                all += static_cast<char>(0xF0 | (c >> 18));
                all += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                all += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                all += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return all;
    }();
    return text;
}

// Draws 0 to max_items items, both ends included. Each pick takes the rare list with a 1-in-10
// chance when that list is not empty, and the common list otherwise, which must not be empty.
std::string random_text(const TextShape& shape, std::mt19937& rng) {
    auto pick = [&rng](const std::vector<std::string>& common,
                       const std::vector<std::string>& rare) {
        const bool use_rare = !rare.empty() && std::uniform_int_distribution<int>(0, 9)(rng) == 0;
        const std::vector<std::string>& list = use_rare ? rare : common;
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(rng)];
    };
    std::string out;
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, shape.max_items)(rng);
    for (std::size_t i = 0; i < n; ++i) {
        // Separators go only between items, so a text never starts or ends with one.
        if (i > 0) {
            out += pick(shape.separators, shape.rare_separators);
        }
        out += pick(shape.items, shape.rare_items);
    }
    return out;
}

// Several names share one shape, such as EMAIL and [EMAIL]. The odd inputs mix in lone bytes that
// are not valid UTF-8, combining marks and other characters near word boundaries, to test edge
// cases of each detector.
TextShape shape_for(std::string_view name) {
    const std::vector<std::string> oddities = {
        "\xFF", "\xC3", "\u0301", "\u00B2", "\u200D", "\u203F", "\u212A", "\u0660", "_", "-", "."};
    const std::string hex16 = "0123456789abcdef";
    // 32 characters: the upper-case hex digits followed by the lower-case ones.
    const std::string hex32 = "0123456789ABCDEF" + hex16;
    if (name == "SSH_KEY") {
        return {{"-----BEGIN A-----", "-----BEGIN RSA KEY-----", "-----END A-----",
                 "-----END B C-----", "x", "MIIB", "\n", "-"},
                {"-----BEGIN ", "-----END ", "-----", "-----BEGIN a-----", "-----END -----", "AB C",
                 "\xFF"},
                {"", "", "\n"},
                {" ", "\xFF", "\u2028", "-", "--"},
                14};
    }
    if (name == "SEED_PHRASE") {
        return {{"abc", "defgh", "abcdefgh", "mnop"},
                {"abcdefghi", "ab", "Abc", "abc1", "\u00E9t\u00E9", "abc\u0301", "\u0301abc",
                 "_abc", "\u00B2", "\xFF"},
                {" ", " ", "  ", "\n", "\u00A0", "\u2028", "\u0085"},
                {"\u180E", "", ".", "\xFF", "\u200D", "\u00B2"},
                34};
    }
    if (name == "API_KEY") {
        return {{"sk-", "pk-", "api-", "key-", "token-", "secret-", "ghp_", "xai-", "Bearer ",
                 "abcdefghij", "0123456789", "ABCDEFGHIJ", "abcdefghijklmnopqrstuvwxyz0123"},
                {"SK-", "\u212Aey-", "\u017Fk-", "ap\u0131-", "Bearer", "Bearer\u00A0", "\u212A",
                 "\u0301", "\u00B2", "\u200D", "=", "\xFF", "-", "_", "--"},
                {"", "", "", " "},
                {"\u00A0", "\u180E", "\xFF", "-", "\u0301"},
                8};
    }
    if (name == "CRYPTO_KEY" || name == "WALLET_ETH" || name == "[WALLET_ETH]") {
        return {{hex16, hex32, hex32 + "01234567", hex32 + hex32, "0x", "0x" + hex32 + "01234567",
                 "0x" + hex32 + hex32},
                {"0X", "a", "g", "0x" + hex16},
                {"", "", " "},
                oddities,
                6};
    }
    if (name == "WALLET_BTC" || name == "[WALLET_BTC]") {
        return {{"1abcdefghijkmnopqrstuvwxyzAB", "3ABCDEFGHJKLMNPQRSTUVWXYZ12345", "123456789",
                 "abcde", "bc1" + std::string(39, 'q'), "qpzry9x8gf2tvdw0s3jn54khce6mua7l", "bc1"},
                {"0", "O", "I", "l", "1", "3"},
                {"", "", " ", " "},
                oddities,
                6};
    }
    if (name == "PASSWORD") {
        return {{"password", "passwd", "\u043F\u0430\u0440\u043E\u043B\u044C",
                 "\u041F\u0410\u0420\u041E\u041B\u042C", "pass", "PWD", "=", ":", "abc", "x"},
                {"pa\u017F\u017F", "word", "[API_KEY_1]", "\xFF", "\u0301"},
                {"", "", "", " ", "  "},
                {"\u180E", "\u00A0", "\n", "\xFF"},
                10};
    }
    if (name == "EMAIL" || name == "[EMAIL]") {
        return {{"a", "bc", "Z9", ".", "_", "%", "+", "-", "@", "com", "io", "x1", "a.b", "@b.co"},
                {"\u0301", "\u00B2", "\u200D", "\u203F", "\u044F", "\u212A", "\xFF", "\u00A0"},
                {"", "", "", "", "", " ", ".", "@"},
                {"\xFF", "\u0301", "\u00B2", "\n"},
                18};
    }
    if (name == "PHONE") {
        return {{"+7 (912) 345-67-89", "89123456789", "8 912 345 67 89", "8", "+7", "912", "345",
                 "67", "89", "(", ")"},
                {"\u0661\u0662\u0663", "\u00B2", "+", "--", "\u00A0"},
                {"", "", " ", "-"},
                {"\u00A0", "\xFF", "\u2028", "\u180E"},
                10};
    }
    if (name == "IP_ADDR" || name == "[IP]") {
        return {
            {"1", "25", "255", "256", "2", "0", "199", "10", "1000", "10.0.0.1", "255.255.255.255"},
            {"\u0661", "a", "_", "\xFF", "\u00B2", "\u0301"},
            {".", ".", ".", " ", ""},
            {"\xFF", "\u00B2", "-"},
            10};
    }
    if (name == "[API_KEY]") {
        return {{"sk-", "abcdefghij", "0123456789", "abcdefghijklmnopqrstuvwxyz"},
                {"SK-", "_", "-", "\xFF", "\u0301"},
                {"", "", " "},
                oddities,
                6};
    }
    if (name == "[TOKEN]") {
        return {{"Bearer ", "abc", "-", ".", "_", "~", "+", "/", "=", "x"},
                {"Bearer", "\u00E9", "\xFF", "\u00A0"},
                {"", "", "", " "},
                oddities,
                10};
    }
    // An unknown name fails the test without stopping it and falls back to a one-item shape.
    ADD_FAILURE() << "no text shape for " << name;
    return {{"x"}, {}, {""}, {}, 1};
}

}  // namespace vl::privacy::testing_texts
