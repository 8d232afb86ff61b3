#pragma once

namespace zorv::host {

// Builds the window, the webview and everything the page needs, runs the
// main loop until the window is closed and answers the process's exit code.
// A start-up failure is reported on standard error (and in a message box
// when there is a display) and answers non-zero.
int run_application(int argc, char** argv);

}
