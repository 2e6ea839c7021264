// The build profile of the Windows end-to-end test program: the released program with
// windows that hold no web view, since no web engine runs where these tests run (wine).
#include "app/program.h"

namespace vl::app {

Profile build_profile() {
    Profile profile = release_profile();
    profile.web_content = false;
    return profile;
}

}  // namespace vl::app
