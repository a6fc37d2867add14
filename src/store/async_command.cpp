/*
 * Ends an async command whose body threw, first lifting the poison mark and then rejecting the
 * call.
 */
#include "store/async_command.h"

#include <string>

#include <fmt/format.h>

#include "ipc/command_error.h"
#include "ipc/panic_message.h"
#include "store/doc_state.h"

namespace scrivlane::store {

void answer_async_panic(platform::Shell& app, platform::Responder& responder, std::string_view command,
                        const std::exception_ptr& error) {
  // Comes before the answered check, so the mark is lifted even when the body had answered before
  // it threw.
  if (DocState* state = app.states().find<DocState>(); state != nullptr) state->clear_poison();
  if (responder.answered()) return;
  ipc::V2CommandError err{"internal-panic", fmt::format("{}: {}", command, ipc::panic_message(error)), std::nullopt};
  responder.reject_text(ipc::command_error_json_text(std::move(err)));
}

}  // namespace scrivlane::store
