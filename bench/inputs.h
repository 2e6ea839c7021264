#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vl::bench {

// A realistic mixed text of about `bytes` bytes, the same for the same seed on every
// platform: English and Russian chat, code, logs and JSON, with every detector category
// sprinkled in at the density such texts have (keys and e-mail addresses in chat and
// configs, addresses in logs, now and then a wallet, a seed phrase or a PEM block).
std::string make_corpus(std::size_t bytes, std::uint64_t seed);

// Share of the text's bytes that are not ASCII.
double non_ascii_share(std::string_view text);

// A hostile input for the detector patterns, built to exactly `bytes` bytes.
struct AdversarialInput {
    std::string name;
    std::string (*make)(std::size_t bytes);
};
const std::vector<AdversarialInput>& adversarial_inputs();

}  // namespace vl::bench
