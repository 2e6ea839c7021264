#pragma once

#include "privacy/state.h"
#include "server/http.h"
#include "server/settings.h"

namespace vl::server {

// Answers one request that passed the listener's checks: logs "REQ " and the path, picks
// the endpoint by the exact path (no decoding; "/ping?x=1" is not "/ping"), reads the
// fields it needs from the JSON body leniently (a body that is not JSON, or a field of
// another type, gives the field's default) and returns status 200 with a JSON body;
// failures are told inside the JSON. Runs the model runtime with settings.model.
Response route_request(const Request& request, privacy::AppState& state, const Settings& settings);

}  // namespace vl::server
