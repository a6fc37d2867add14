// PaneInstanceIdWire: one pane instance of one client run, and its member in compact replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/json_writer.h"

namespace scrivlane::ipc {

struct PaneInstanceIdWire {
  std::string client_run;
  uint64_t sequence = 0;

  // Reads a pane instance from a JSON value the caller owns: the array [clientRun, sequence] of
  // exactly two elements, or an object of exactly the members "clientRun" and "sequence" (any
  // other member is an unknown field; a missing one is named in member order). "clientRun" is a
  // non-empty string ("client run id must be a non-empty string"); "sequence" an integer in
  // 1..=2^53-1 ("paneInstance.sequence must be an integer in 1..=9007199254740991, got {}").
  static base::Result<PaneInstanceIdWire> deserialize_value(const base::Json& value);

  friend bool operator==(const PaneInstanceIdWire&, const PaneInstanceIdWire&) = default;
};

// Writes one member `"key":{"clientRun":"...","sequence":n}` into the object `object` is
// writing, preceded by "," when the object already has a member. The keys in use are
// "paneInstance" and "originPane".
void json_write_pane_instance_entry(base::JsonWriter& object, std::string_view key, const PaneInstanceIdWire& value);

}  // namespace scrivlane::ipc
