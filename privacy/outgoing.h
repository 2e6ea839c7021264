#pragma once

#include <string>
#include <string_view>

#include "privacy/state.h"

// What leaves the program on a road the page's scripts cannot reach (a navigation): checked
// for the session's values.
namespace vl::privacy {

// An address decoded as percent-encoding goes this many times deep.
inline constexpr int kAddressDecodings = 3;

// Whether the text, or its percent-decoding (also with "+" as a space, as deep as
// kAddressDecodings), holds a value of the session map, with runs of white space compared as
// one space.
bool carries_value(const SessionMap& map, std::string_view text);

// carries_value for the session `session_id`, with privacy mode on; false while it is off or
// the session has no map. Takes the state's lock.
bool address_carries_value(ProxyState& state, std::string_view session_id,
                           std::string_view address);

}  // namespace vl::privacy
