/*
 * Deletes one material: its record first, then the stored file the record names, then a journal
 * event. The command passes `delete_body` to `run_material_command`, which supplies the open
 * document. Removing the record is the turning point: a failure up to there is answered as an
 * error, while one after it is not reported.
 */
#include "materials/commands/delete_material.h"

#include <mutex>
#include <utility>

#include "ipc/session_field.h"
#include "materials/commands/material_journal.h"
#include "materials/commands/material_payload_fields.h"
#include "materials/commands/material_session.h"
#include "materials/material_removal.h"
#include "materials/material_store.h"

namespace scrivlane::materials::commands {

base::Result<DeleteMaterialPayload> read_delete_material_payload(const base::Json& value) {
  using P = DeleteMaterialPayload;
  static const auto record = base::JsonRecord<P>::structure(
      "DeleteMaterialPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                                base::json_member("material", &P::material, read_non_empty_text)});
  return record.read(value);
}

namespace {

MaterialReply delete_body(store::OpenDocument& doc, const DeleteMaterialPayload& payload) {
  // The id is checked before it serves to find a lock or a file.
  if (auto valid = validate_material_id(payload.material); !valid) return std::unexpected(std::move(valid.error()));
  auto folder = materials_dir(doc.source_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  files::PathMutex record_lock = material_file_lock(*folder, payload.material);
  // Held across the read, the removals and the journal append, so that no other holder of this
  // lock can change the record in between. `record_lock` is declared first and therefore outlives
  // the guard that unlocks it.
  std::lock_guard held(*record_lock);
  auto record = read_material_file(*folder, payload.material);
  if (!record) return std::unexpected(std::move(record.error()));
  // The record goes before the blob. In the reverse order, a failed removal here would leave a
  // record whose stored file is already gone.
  if (auto removed = remove_material_record(*folder, record->id); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  // The record is already gone at this point, so an error would report a deletion that did happen
  // as failed.
  if (record->blob) (void)remove_material_blob(*folder, *record->blob);
  append_material_event(doc.source_path, "material-delete", record->anchor,
                        {{"material", record->id}, {"kind", record->kind}});
  // The answer is JSON text, so null is spelled out as a string.
  return std::string("null");
}

}  // namespace

ipc::CommandAnswer<std::string> v2_material_delete_material(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DeleteMaterialPayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  const DeleteMaterialPayload& payload = envelope.payload;
  return run_material_command(context, **doc_state, envelope.caller, payload.session,
                              [&payload](store::OpenDocument& doc) { return delete_body(doc, payload); });
}

}  // namespace scrivlane::materials::commands
