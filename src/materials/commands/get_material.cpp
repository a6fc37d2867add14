/*
 * Answers a request for one material by its id: it takes the document state from the context, lets
 * `run_material_command` apply its guards, and reads the record in the callback, from the folder
 * derived from the open document's path.
 */
#include "materials/commands/get_material.h"

#include <utility>

#include "ipc/session_field.h"
#include "materials/commands/material_payload_fields.h"
#include "materials/commands/material_session.h"
#include "materials/material_store.h"

namespace scrivlane::materials::commands {

base::Result<GetMaterialPayload> read_get_material_payload(const base::Json& value) {
  using P = GetMaterialPayload;
  // Built once, on the first call, and shared by later ones. The order of the entries is the order
  // of the array form, so swapping them would change what [session, material] means.
  static const auto record = base::JsonRecord<P>::structure(
      "GetMaterialPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                             base::json_member("material", &P::material, read_non_empty_text)});
  return record.read(value);
}

ipc::CommandAnswer<std::string> v2_material_get_material(const ipc::CommandContext& context,
                                                         const ipc::V2CommandEnvelope<GetMaterialPayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  // Refers into `envelope`, which outlives the callback that captures it.
  const std::string& id = envelope.payload.material;
  return run_material_command(context, **doc_state, envelope.caller, envelope.payload.session,
                              [&id](store::OpenDocument& doc) -> MaterialReply {
                                auto folder = materials_dir(doc.source_path);
                                if (!folder) return std::unexpected(std::move(folder.error()));
                                auto record = read_material_file(*folder, id);
                                if (!record) return std::unexpected(std::move(record.error()));
                                return material_file_json(*record);
                              });
}

}  // namespace scrivlane::materials::commands
