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

  // The members by their position.
  enum class Field : uint8_t { ClientRun = 0, Sequence = 1 };

  // Reads [clientRun, sequence] (exactly two elements) or an object with exactly those members
  // (another member is an unknown field, a missing one is named in member order). clientRun: a
  // string, the empty text refused with "client run id must be a non-empty string"; sequence: a
  // non-negative integer, outside 1..=9007199254740991 refused with "paneInstance.sequence must be
  // an integer in 1..=9007199254740991, got {value}".
  static base::Result<PaneInstanceIdWire> deserialize(const base::Json& value);

  // "clientRun" and "sequence" to their members; any other name is "unknown field `{}`, expected
  // `clientRun` or `sequence`".
  static base::Result<Field> field_from_key(std::string_view key);

  // The same reader, for a value read out of a larger one (an event's origin): deserialize.
  static base::Result<PaneInstanceIdWire> deserialize_value(const base::Json& value);

  friend bool operator==(const PaneInstanceIdWire&, const PaneInstanceIdWire&) = default;
};

// Writes one member `"key":{"clientRun":"...","sequence":n}` into the object `object` is
// writing, preceded by "," when the object already has a member. The keys in use are
// "paneInstance" and "originPane".
void json_write_pane_instance_entry(base::JsonWriter& object, std::string_view key, const PaneInstanceIdWire& value);

}  // namespace scrivlane::ipc
