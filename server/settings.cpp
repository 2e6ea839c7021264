/*
 * Builds the program's settings from the build configuration's two origins, skipping any that
 * Origin::of_url rejects, plus the model runtime's defaults.
 */
#include "server/settings.h"

#include <utility>

#include "vantoric/build_config.h"

namespace vl::server {

Settings default_settings() {
    Settings settings;
    for (const char* origin : {build::kAiOrigin, build::kAssetOrigin}) {
        if (auto allowed = Origin::of_url(origin)) {
            settings.allowed_origins.push_back(std::move(*allowed));
        }
    }
    settings.model = model::default_settings();
    return settings;
}

}  // namespace vl::server
