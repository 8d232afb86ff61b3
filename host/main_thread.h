#pragma once

#include <functional>

namespace zorv::host {

// Runs a task on the GTK main thread: at once when called there, otherwise
// queued to the main loop. Answers from the command pool and events from any
// thread reach WebKit this way, since WebKit may only be used from the main
// thread.
void run_on_main_thread(std::function<void()> task);

}
