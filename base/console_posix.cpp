#include "base/console.h"

namespace vl {

// Programs here always have the standard streams of whoever started them.
void attach_parent_console() {}

void show_fatal_error(std::string_view, std::string_view) {}

}  // namespace vl
