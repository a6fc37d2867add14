// Managed states fetched by their type, with the shell's own text when one is missing. (Command
// bodies fetch theirs by key through ipc::CommandContext.)
#pragma once

#include <memory>
#include <typeinfo>

#include "base/error.h"
#include "platform/shell/shell.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform {

// The managed state of type T fetched by its type (the setup step, a task): "state() called
// before manage() for {type}" (the readable type name) when none is registered.
template <class T>
base::Result<std::shared_ptr<T>> require_state(const Shell& app) {
  auto state = app.states().try_get<T>();
  if (!state) return base::fail(state_called_before_manage_text(readable_type_name(typeid(T))));
  return state;
}

}  // namespace scrivlane::platform
