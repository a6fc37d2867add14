// PaneInstanceIdWire: one pane instance of one client run, and its member in compact replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_writer.h"

namespace scrivlane::ipc {

struct PaneInstanceIdWire {
  std::string client_run;
  uint64_t sequence = 0;

  friend bool operator==(const PaneInstanceIdWire&, const PaneInstanceIdWire&) = default;
};

// Writes one member `"key":{"clientRun":"...","sequence":n}` into the object `object` is
// writing, preceded by "," when the object already has a member. The keys in use are
// "paneInstance" and "originPane".
void json_write_pane_instance_entry(base::JsonWriter& object, std::string_view key, const PaneInstanceIdWire& value);

}  // namespace scrivlane::ipc
