// The background rescue of the open document: what the application does with unsaved work when it
// is asked to quit (on the first exit request and at exit) and when its main window is closed.
//
// The rescue goes through the store's emergency save without held material values and without a
// deadline: a dirty document without conflict is saved in place, a document holding a conflict
// is kept in a recovery bundle in the rescue folder, and a clean document is left as it is. The
// store only tries its lock, so a rescue never waits behind another holder of DocState; what it
// could not do is not reported.
#pragma once

#include <memory>

#include "platform/shell/shell.h"

namespace scrivlane::quit {

// Rescues the open document of `app` on the calling thread and returns when the store returns.
// Without an application folder it runs without a rescue folder (no bundle can then be written)
// and says nothing. Needs the managed DocState (a shell without one rescues nothing). Any thread.
void run_rescue_save(platform::Shell& app);

// The body of the unnamed thread that rescues on the first exit request: run_rescue_save, then
// the handle is released.
void rescue_thread_main(std::shared_ptr<platform::Shell> app);

}  // namespace scrivlane::quit
