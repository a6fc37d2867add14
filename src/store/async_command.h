// The wrapper that serves a command whose body runs as a task of the async runtime.
//
// `serve_async_command(read_payload, body)` makes the handler of a command added to the command
// table as `ipc::CommandRuns::Async`: the dispatcher has already moved the invocation into a task,
// and the handler runs there. For each call it:
//   1. reads the argument "envelope" exactly as `ipc::serve_command` does (the same readers, the
//      same "invalid args" rejections), and nothing else runs when it does not read;
//   2. runs `body(context, envelope)`, which fetches its managed states, runs its guards and does
//      its work;
//   3. answers once from the body's CommandAnswer, as `ipc::serve_command` does.
// An exception that escapes the body is the body's panic: the poison mark of `DocState` (when the
// state is managed) is cleared, so that the open document stays usable after a guard unwound
// through it, and the call is rejected with {"code":"internal-panic","detail":"{command}: {text}"}
// (the panic text as the dispatcher words it: what() of an exception, clipped to 300 characters
// and "…"; "non-string panic payload" for a thrown value that is no text). A body that answered
// before it threw is not answered again. Nothing thrown leaves the handler.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"
#include "ipc/command_wrapper.h"
#include "platform/shell/shell.h"

namespace scrivlane::store {

// Clears the poison mark of the managed `DocState` of `app` (nothing when it is not managed) and
// rejects the call with "internal-panic" for `error`, unless `responder` already answered.
void answer_async_panic(platform::Shell& app, platform::Responder& responder, std::string_view command,
                        const std::exception_ptr& error);

template <class P, class Body>
ipc::CommandHandler serve_async_command(base::Result<P> (*read_payload)(const base::Json&), Body body) {
  using Envelope = ipc::V2CommandEnvelope<P>;
  auto record = std::make_shared<const base::JsonRecord<Envelope>>(ipc::v2_command_envelope_record<P>(read_payload));
  return [record = std::move(record), read_payload, body = std::move(body)](platform::Invocation&& inv,
                                                                            platform::Shell& app) {
    platform::Responder responder = inv.responder;
    try {
      const base::Json* arg = inv.arg("envelope");
      if (arg == nullptr) return ipc::reject_missing_envelope(inv);
      std::optional<Envelope> plain = ipc::read_plain_envelope<P>(*arg, read_payload);
      base::Result<Envelope> envelope = plain ? base::Result<Envelope>(std::move(*plain)) : record->read(*arg);
      if (!envelope) return ipc::reject_envelope(inv, envelope.error().text());
      const ipc::CommandContext context{app, inv.command, inv.window_label, inv.webview_label};
      ipc::answer_command(inv.responder, body(context, std::as_const(*envelope)));
    } catch (...) {
      answer_async_panic(app, responder, inv.command, std::current_exception());
    }
  };
}

}  // namespace scrivlane::store
