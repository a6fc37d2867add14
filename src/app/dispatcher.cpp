/*
 * Routes a call from the page to its handler, either at once on the calling thread or as a task of
 * the shell's async runtime. In both cases an exception from the handler is turned into a
 * rejection, unless the call was answered already.
 */
#include "app/dispatcher.h"

#include <exception>

#include <fmt/format.h>

#include "base/panic.h"
#include "ipc/command_error.h"
#include "ipc/panic_message.h"

namespace scrivlane::app {

namespace {

// Rejects the call with "internal-panic" for the exception being handled, unless it was answered.
void answer_panic(platform::Responder& responder, std::string_view command, const std::exception_ptr& error) {
  if (responder.answered()) return;
  ipc::V2CommandError err{"internal-panic", fmt::format("{}: {}", command, ipc::panic_message(error)), std::nullopt};
  responder.reject(ipc::command_error_to_json(std::move(err)));
}

}  // namespace

Dispatcher::Dispatcher(std::shared_ptr<const ipc::CommandTable> table) : table_(std::move(table)) {}

bool Dispatcher::dispatch(platform::Invocation&& invocation, platform::Shell& app) const {
  const ipc::CommandTable::Entry* entry = table_->find(invocation.command);
  // Nothing has been moved out of the invocation yet, so the caller can still answer it.
  if (entry == nullptr) return false;
  const std::string_view name = entry->name;

  if (entry->runs == ipc::CommandRuns::Sync) {
    // Copied first, because the handler takes the invocation away and the catch block still needs
    // something to answer with.
    platform::Responder responder = invocation.responder;
    try {
      entry->handler(std::move(invocation), app);
    } catch (...) {
      answer_panic(responder, name, std::current_exception());
    }
    return true;
  }

  // The task keeps the shell alive while it runs (when the shell is shared, as the start-up makes it).
  std::shared_ptr<platform::Shell> keep = app.weak_from_this().lock();
  // The captured table keeps `entry` and `name` valid even if the dispatcher is gone by then.
  app.spawn_async([table = table_, entry, name, keep, app_ptr = &app, inv = std::move(invocation)]() mutable {
    platform::Responder responder = inv.responder;
    try {
      entry->handler(std::move(inv), *app_ptr);
    } catch (...) {
      answer_panic(responder, name, std::current_exception());
    }
  });
  // For a task this means accepted, not finished.
  return true;
}

platform::InvokeHandler invoke_handler_shim(std::shared_ptr<const Dispatcher> dispatcher) {
  return [dispatcher = std::move(dispatcher)](platform::Shell& app, platform::Invocation&& inv) {
    return dispatcher->dispatch(std::move(inv), app);
  };
}

}  // namespace scrivlane::app
