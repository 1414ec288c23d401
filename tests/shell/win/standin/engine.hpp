// The stand-in engine as a whole: the one controller the shell created (the page lives in
// it) and the script that plays the page, started when the environment is created.
#pragma once

#include "webview.hpp"

namespace kovrix::standin {

// The controller the shell created; the driver plays the page in its view.
void set_controller(Controller* controller);

// Reads the script named by KOVRIX_STANDIN_SCRIPT and plays it from the UI thread's message
// loop once the shell's first page has loaded; also arms the deadline after which the process
// is ended (a shell that never closes must not hang the suite).
void start_driver();

}  // namespace kovrix::standin
