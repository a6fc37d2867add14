// The pane that currently receives an engine's events, and the origin that names a pane of a
// document session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/poison_mutex.h"

namespace scrivlane::engines {

// One pane instance ({clientRun, sequence}) of one document session.
struct V2OriginWire {
  std::string client_run;
  uint64_t sequence = 0;
  uint64_t session = 0;

  friend bool operator==(const V2OriginWire&, const V2OriginWire&) = default;
};

// Reads an origin from its JSON form: the array [session, paneInstance] of exactly two elements, or
// an object whose "session" and "paneInstance" are read and whose other members are skipped. The
// session follows ipc::read_session_field, the pane instance
// ipc::PaneInstanceIdWire::deserialize_value.
base::Result<V2OriginWire> read_origin_wire(const base::Json& value);

// One per engine, shared by the engine, its stream binding and the stoppers. Its lock ("discussion
// event owner lock poisoned") is innermost: held for one short read or write, nothing taken
// inside it.
struct EventOwner {
  EventOwner() = default;
  explicit EventOwner(std::optional<V2OriginWire> owner) : origin(std::in_place, std::move(owner)) {}

  base::PoisonMutex<std::optional<V2OriginWire>> origin;
};

}  // namespace scrivlane::engines
