// Shared pieces of the privacy engine's tests: a recording tagger, texts made of repeated
// pieces, every Unicode scalar value, and random texts of a given shape.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "privacy/detectors.h"

namespace vl::privacy::testing_texts {

using Call = std::pair<std::string, std::string>;

// A tagger that answers "[CATEGORY]" and records every call.
struct Recorder {
    std::vector<Call> calls;
    std::string answer_suffix;

    Tagger tagger() {
        return [this](std::string_view category, std::string_view match) {
            calls.emplace_back(std::string(category), std::string(match));
            return "[" + std::string(category) + answer_suffix + "]";
        };
    }
};

std::string repeat(std::string_view piece, std::size_t times);
// `count` words of a fixed list, joined by `separator`.
std::string words(std::size_t count, std::string_view separator = " ");

// Every Unicode scalar value once, in order, as UTF-8.
const std::string& every_code_point();

// Random texts: items joined by separators, each drawn from a common list or, now and then,
// from a list of rarer ones (near misses, and the characters whose meaning matters to the
// pattern: marks, joiners, exotic spaces, invalid bytes). The lists are built so that both
// matches and non-matches are frequent.
struct TextShape {
    std::vector<std::string> items;
    std::vector<std::string> rare_items;
    std::vector<std::string> separators;
    std::vector<std::string> rare_separators;
    std::size_t max_items = 12;
};

std::string random_text(const TextShape& shape, std::mt19937& rng);

// The shape of texts for a detector's category (or a fallback entry's replacement).
TextShape shape_for(std::string_view name);

}  // namespace vl::privacy::testing_texts
