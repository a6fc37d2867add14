#include "ipc/command_table.h"

#include <fmt/format.h>

namespace scrivlane::ipc {

base::Result<void> CommandTable::add(std::string_view name, CommandRuns runs, CommandHandler handler) {
  if (by_name_.contains(name)) return base::fail(fmt::format("command {} already exists", name));
  const Entry& e = entries_.emplace_back(Entry{std::string(name), runs, std::move(handler)});
  by_name_.emplace(e.name, &e);
  return {};
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

}  // namespace scrivlane::ipc
