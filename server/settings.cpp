#include "server/settings.h"

#include "vantoric/build_config.h"

namespace vl::server {

Settings default_settings() {
    Settings settings;
    settings.allowed_origins = {build::kAiOrigin, build::kAssetOrigin};
    settings.model = model::default_settings();
    return settings;
}

}  // namespace vl::server
