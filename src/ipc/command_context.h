// What a command body is given besides its payload, and how it answers.
//
// A body takes the command context (the application shell, the command's name and the labels of
// the window and web view that called) and the read envelope, fetches the managed states it uses
// itself, and answers a value or a failure. A failure is a `V2CommandError` (sent to the page
// as its JSON object) or a rejection in the shell's own words (a state that is not managed).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ipc/command_error.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::ipc {

// A rejection with one of the shell's plain messages (sent to the page as a JSON string).
struct ShellRejection {
  std::string message;
  friend bool operator==(const ShellRejection&, const ShellRejection&) = default;
};

using CommandFailure = std::variant<V2CommandError, ShellRejection>;

// What a body answers: its value (compact JSON text, or a JSON value) or its failure.
template <class R>
using CommandAnswer = std::expected<R, CommandFailure>;

// A body's answer from an inner step that fails only with a `V2CommandError`.
template <class R>
CommandAnswer<R> to_answer(std::expected<R, V2CommandError> reply) {
  if (reply) return std::move(*reply);
  return std::unexpected(CommandFailure{std::move(reply.error())});
}

struct CommandContext {
  platform::Shell& app;
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;

  // The managed state of type T that the command names `key`; when none is registered, the
  // rejection "state not managed for field `{key}` on command `{command}`. You must call
  // `.manage()` before using this command". Formats nothing and shares nothing when the state is
  // there: the pointer is valid while the shell lives (a body that hands the state to another
  // thread shares it through `app.states().try_get`).
  template <class T>
  std::expected<T*, ShellRejection> state(std::string_view key) const {
    T* found = app.states().find<T>();
    if (found == nullptr) return std::unexpected(ShellRejection{platform::state_not_managed_text(key, command)});
    return found;
  }
};

}  // namespace scrivlane::ipc
