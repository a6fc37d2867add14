// v2_material_reanchor_material: moves a material to another section of the open document.
//
// After the guards of material_session.h, under the `DocState` lock: the new anchor must be a node
// of the open model ("the anchor node no longer exists", checked before the material id); then,
// under the record's lock, the record is read, gets the new anchor, that node's title and a new
// "updated_at", and is written back (a move to the anchor it already has included).
// "material-reanchor" is journalled with the previous anchor as "from", and the summary answered.
#pragma once

#include <cstdint>
#include <string>

#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::materials::commands {

struct ReanchorMaterialPayload {
  uint64_t session = 0;
  std::string material;  // not empty
  std::string anchor;    // not empty
};

// {"session", "material", "anchor"} or the array of them.
base::Result<ReanchorMaterialPayload> read_reanchor_material_payload(const base::Json& value);

ipc::CommandAnswer<std::string> v2_material_reanchor_material(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ReanchorMaterialPayload>& envelope);

}  // namespace scrivlane::materials::commands
