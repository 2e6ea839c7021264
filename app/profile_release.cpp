/*
 * The release build's profile is the one release_profile makes.
 */
#include "app/program.h"

namespace vl::app {

Profile build_profile() {
    return release_profile();
}

}  // namespace vl::app
