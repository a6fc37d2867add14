// Routing every `v2_` command call to the wrapper that serves it.
//
// The dispatcher matches the command name exactly against the command table (ipc/command_table.h)
// and hands the whole invocation to that command's handler: synchronous commands run at once on the delivering thread
// (the shell's main thread, so they run one after another in order), asynchronous ones as tasks of
// the shell's async runtime, the dispatcher returning before their work starts. A name that is not
// served (no family added it) is released unanswered
// and the shell answers "Command {} not found".
//
// The dispatcher is the invoke boundary of the core: an exception that escapes a wrapper, sync or
// async, is caught here and the call is rejected with {"code":"internal-panic","detail":"{command}:
// {text}"} (the text cut to 300 characters and "…"; "non-string panic payload" for a thrown value
// that is no text) unless the wrapper already answered. Locks the exception unwound through are
// left poisoned by their guards, and the process goes on answering.
#pragma once

#include <memory>

#include "ipc/command_table.h"
#include "platform/shell/shell.h"

namespace scrivlane::app {

class Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<const ipc::CommandTable> table);

  // dispatch_v2_command: true when `invocation` names a served command (the call is then answered
  // by it, now or later); false when it does not (the invocation is left untouched, unanswered).
  // Keeps no state and takes no lock.
  bool dispatch(platform::Invocation&& invocation, platform::Shell& app) const;

  const ipc::CommandTable& table() const { return *table_; }

 private:
  std::shared_ptr<const ipc::CommandTable> table_;
};

// The shell's invoke handler: hands every call whole to `dispatcher`.
platform::InvokeHandler invoke_handler_shim(std::shared_ptr<const Dispatcher> dispatcher);

}  // namespace scrivlane::app
