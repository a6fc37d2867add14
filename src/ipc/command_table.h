// The `v2_` commands this build serves, by name.
//
// Each command family adds the commands it has built (its `register_<family>_commands`), each
// with its mode: a synchronous command runs on the thread that delivers the call, an
// asynchronous one as a task of the shell's async runtime. A name that no family added is
// answered by the shell like any unknown name ("Command {} not found"), never by a placeholder.
// Tests and benchmarks add commands of their own.
//
// The table is filled once at start-up and only read afterwards: lookups take no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/shell/shell.h"

namespace scrivlane::ipc {

enum class CommandRuns : uint8_t { Sync, Async };

// A command's handler: it owns the invocation and answers the call exactly once (for the
// commands of the families, the one wrapper of command_wrapper.h). `app` is the application
// handle.
using CommandHandler = std::function<void(platform::Invocation&& invocation, platform::Shell& app)>;

class CommandTable {
 public:
  struct Entry {
    std::string name;
    CommandRuns runs = CommandRuns::Sync;
    CommandHandler handler;
  };

  CommandTable() = default;
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Adds the command `name`. Fails with "command {} already exists" (the table is unchanged).
  base::Result<void> add(std::string_view name, CommandRuns runs, CommandHandler handler);

  // The entry whose name equals `name` byte for byte (no case folding, trimming or prefix
  // match), or null. Allocates nothing and takes no lock.
  const Entry* find(std::string_view name) const;

  size_t size() const { return entries_.size(); }

 private:
  // The name's hash: a few words of the name mixed, not every byte; names that share their
  // sampled words only cost a longer probe.
  static uint64_t name_hash(std::string_view name);
  void place(const Entry* entry);

  std::deque<Entry> entries_;  // stable addresses for the slots below
  // Open addressing with linear probing: a power-of-two number of slots, at most half of them
  // taken; an empty slot ends a probe.
  std::vector<const Entry*> slots_;
};

}  // namespace scrivlane::ipc
