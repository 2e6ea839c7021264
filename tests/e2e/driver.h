#pragma once

#include "shell/shell.h"

namespace vl::app::e2e {

// Reads commands from standard input, one JSON object a line, and answers each on standard
// output as one line "@e2e {...}" with the command's id:
//   {"id":1,"op":"eval","js":"<async function body>"}  -> {"id":1,"value":...} or "error"
//   {"id":2,"op":"load","url":"..."}                   -> loads an address in the window
//   {"id":3,"op":"close"}                              -> a close request, as the title bar's
//   {"id":4,"op":"state"}                              -> visible, active, uri of the window
//   {"id":5,"op":"snapshot","path":"x.png"}            -> the visible page as PNG
//   {"id":6,"op":"dialog"}                             -> the dialog open over the window:
//                                                         title, text, detail, modal, buttons
//                                                         (null when there is none)
//   {"id":7,"op":"click","label":"Allow"}              -> clicks that button of the dialog
// Every command acts on the main window. The window offers mock capture devices (a
// microphone and a camera) to its pages.
void start_driver(shell::Shell& shell);

}  // namespace vl::app::e2e
