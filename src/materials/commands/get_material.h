// v2_material_get_material: one whole material record of the open document.
//
// After the guards of material_session.h, still under the `DocState` lock, the record is read
// (no record lock: records are replaced only by rename) and answered as one compact object with
// the members and order of its file; a failure is the store's text as "invalid-target".
#pragma once

#include <cstdint>
#include <string>

#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::materials::commands {

struct GetMaterialPayload {
  uint64_t session = 0;
  std::string material;  // not empty
};

// {"session", "material"} or [session, material].
base::Result<GetMaterialPayload> read_get_material_payload(const base::Json& value);

ipc::CommandAnswer<std::string> v2_material_get_material(const ipc::CommandContext& context,
                                                         const ipc::V2CommandEnvelope<GetMaterialPayload>& envelope);

}  // namespace scrivlane::materials::commands
