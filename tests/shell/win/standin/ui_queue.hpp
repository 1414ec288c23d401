// The engine's UI thread, as the real one has it: every completion handler and event reaches
// the shell from the shell's own message loop, never from inside the call that caused it, and
// every method of the environment, controller and view refuses a call from another thread.
#pragma once

#include <functional>

namespace kovrix::standin {

// On the shell's UI thread, once, before anything is posted.
void start_ui_queue();
// Runs `task` from the UI thread's message loop, after what is already queued.
void post(std::function<void()> task);
// Calls `tick` from the message loop every few milliseconds, modal loops included.
void every_tick(std::function<void()> tick);
// False (and a line in the record) when `method` was called from another thread.
bool on_ui_thread(const char* method);

}  // namespace kovrix::standin
