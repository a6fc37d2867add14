// The `v2_` commands the page can call: one descriptor per command, fixed when the program is
// built, and the bodies that serve them.
//
// A descriptor names the command, its family, the managed states its wrapper fetches (each under
// a key, in fetch order), the resource it demands of its caller and whether it runs on the thread
// that delivers the call or as a task of the async runtime. A command is served only once its
// family has plugged in its body with `set_body`; until then its name is answered like any
// unknown name ("Command {} not found"), never by a placeholder.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "platform/shell.h"

namespace scrivlane::app {

enum class CommandFamily : uint8_t {
  Lifecycle,
  DocumentMutation,
  Material,
  Proof,
  Compile,
  Discussion,
  Inject,
  Update,
  Settings,
  Platform,
};

// What a command demands of its caller's resource. `OwnChecks`: the command checks its caller
// itself (the client hello and the proofreading check).
enum class ResourceKind : uint8_t { App, Session, Document, Capability, OwnChecks };

enum class CommandRuns : uint8_t { Sync, Async };

struct CommandDescriptor {
  std::string_view name;
  CommandFamily family;
  std::array<std::string_view, 4> keys;  // state keys in fetch order; unused slots are empty
  ResourceKind resource;
  CommandRuns runs;

  // The used keys.
  std::span<const std::string_view> state_keys() const;
};

// The descriptors of the 65 commands, in family order.
std::span<const CommandDescriptor> command_descriptors();

// A command's wrapper: it owns the invocation, fetches its states, reads the envelope, runs the
// guards and the body and answers the call exactly once. `app` is the application handle.
using CommandBody = std::function<void(platform::Invocation&& invocation, platform::Shell& app)>;

class CommandTable {
 public:
  struct Entry {
    CommandDescriptor descriptor;
    CommandBody body;  // empty until the family plugs it in
  };

  // The 65 descriptors, no bodies.
  CommandTable();

  // Plugs in the body of the descriptor `name`. Fails with "unknown command {}" or "command {}
  // already has a body".
  base::Result<void> set_body(std::string_view name, CommandBody body);

  // Adds a command of its own (tests and benchmarks use commands that the page never sees).
  // Fails with "command {} already exists".
  base::Result<void> add(CommandDescriptor descriptor, CommandBody body);

  // The entry whose name equals `name` byte for byte (no case folding, trimming or prefix
  // match), or null when there is none or its body has not been plugged in.
  const Entry* find(std::string_view name) const;

  // The descriptor of `name` whether or not it has a body.
  const CommandDescriptor* descriptor(std::string_view name) const;

 private:
  std::deque<std::string> names_;  // names of added commands (stable storage for the views)
  std::deque<Entry> entries_;
  std::unordered_map<std::string_view, Entry*> by_name_;
};

}  // namespace scrivlane::app
