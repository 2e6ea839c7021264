#pragma once

#include <string_view>
#include <vector>

#include "privacy/regex.h"

// Cheap scans that find where a detector's pattern can start a match at all, so that the
// pattern searches only there. Each scan returns start windows (sorted, not overlapping)
// that hold every position where its pattern could match in the text, and usually far
// more. A scan may answer more than needed, never less; an empty answer means the pattern
// cannot match anywhere and need not even be compiled.
namespace vl::privacy::prefilter {

using Windows = std::vector<StartWindow>;

// Each function serves the detector of the same name (see detectors.cpp for the patterns).
Windows ssh_key(std::string_view text);
Windows seed_phrase(std::string_view text);
Windows api_key(std::string_view text);
Windows crypto_key(std::string_view text);
Windows wallet_eth(std::string_view text);
Windows wallet_btc(std::string_view text);
Windows password(std::string_view text);
Windows email(std::string_view text);
Windows phone(std::string_view text);
Windows ip_addr(std::string_view text);

}  // namespace vl::privacy::prefilter
