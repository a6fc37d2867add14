// v2_material_delete_material: removes a material with the stored copy of its imported file.
//
// After the guards of material_session.h, under the `DocState` lock and the record's lock: the
// record must read (its anchor, kind and blob are needed); its file is removed ("cannot delete
// material: {error}", nothing changed), then its "blob" when that names a file inside "blobs"
// (material_removal.h: no link on the way is followed; a failure is ignored, the file may already
// be gone). "material-delete" is journalled while the record lock is held; the answer is null.
#pragma once

#include <cstdint>
#include <string>

#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::materials::commands {

struct DeleteMaterialPayload {
  uint64_t session = 0;
  std::string material;  // not empty
};

// {"session", "material"} or [session, material].
base::Result<DeleteMaterialPayload> read_delete_material_payload(const base::Json& value);

ipc::CommandAnswer<std::string> v2_material_delete_material(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DeleteMaterialPayload>& envelope);

}  // namespace scrivlane::materials::commands
