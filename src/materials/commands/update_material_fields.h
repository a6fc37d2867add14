// v2_material_update_material_fields: edits a material's note, title and cite.
//
// After the guards of material_session.h, under the `DocState` lock and the record's lock (from
// before the read until after the write): the record is read, each of "note", "title" and "cite"
// that the fields give replaces the stored member once trimmed (a blank text removes it), the
// members left out stay, "updated_at" becomes now, and the record is written back, even when no
// field was given. "material-note" is journalled and the summary of the record as written
// answered. The revision is read and checked for range only; it is neither compared nor stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::materials::commands {

struct MaterialFields {
  std::optional<std::string> note;
  std::optional<std::string> title;
  std::optional<std::string> cite;
};

struct UpdateMaterialFieldsPayload {
  uint64_t session = 0;
  std::string material;  // not empty
  MaterialFields fields;
  uint64_t revision = 0;
};

// An integer in 1..=9007199254740991; 0 or a larger integer is "revision must be an integer in
// 1..=9007199254740991", a negative number or a fraction the u64 reader's text.
base::Result<uint64_t> read_material_revision(const base::Json& value);

// {"note"?, "title"?, "cite"?} or an array of them in that order.
base::Result<MaterialFields> read_material_fields(const base::Json& value);
// {"session", "material", "fields", "revision"} or the array of them.
base::Result<UpdateMaterialFieldsPayload> read_update_material_fields_payload(const base::Json& value);

ipc::CommandAnswer<std::string> v2_material_update_material_fields(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<UpdateMaterialFieldsPayload>& envelope);

}  // namespace scrivlane::materials::commands
