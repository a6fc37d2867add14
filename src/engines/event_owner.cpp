/*
 * Turns the JSON form of an origin into a V2OriginWire. A record description, built once on the
 * first call, fills the nested OriginParts through the ipc readers; the parts are then flattened
 * into one struct. A failed read passes its error on.
 */
#include "engines/event_owner.h"

#include "ipc/pane_instance_wire.h"
#include "ipc/session_field.h"

namespace scrivlane::engines {

namespace {

struct OriginParts {
  uint64_t session = 0;
  ipc::PaneInstanceIdWire pane;
};

}  // namespace

base::Result<V2OriginWire> read_origin_wire(const base::Json& value) {
  static const auto record = base::JsonRecord<OriginParts>::structure(
      "V2OriginWire",
      {base::json_member("session", &OriginParts::session, ipc::read_session_field),
       base::json_member("paneInstance", &OriginParts::pane, ipc::PaneInstanceIdWire::deserialize_value)},
      base::JsonUnknownMembers::Ignore);
  auto parts = record.read(value);
  if (!parts) return std::unexpected(std::move(parts.error()));
  return V2OriginWire{std::move(parts->pane.client_run), parts->pane.sequence, parts->session};
}

}  // namespace scrivlane::engines
