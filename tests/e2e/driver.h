#pragma once

#include "app/shell.h"

namespace vl::app::e2e {

// Reads commands from standard input, one JSON object a line, and answers each on standard
// output as one line "@e2e {...}" with the command's id:
//   {"id":1,"op":"eval","js":"<async function body>"}  -> {"id":1,"value":...} or "error"
//   {"id":2,"op":"load","url":"..."}                   -> loads an address in the window
//   {"id":3,"op":"close"}                              -> a close request, as the title bar's
//   {"id":4,"op":"state"}                              -> visible, active, uri of the window
//   {"id":5,"op":"snapshot","path":"x.png"}            -> the visible page as PNG
// Every command acts on the main window.
void start_driver(Shell& shell);

}  // namespace vl::app::e2e
