/*
 * Moves a material to another section by rewriting its record. The payload reader refuses empty
 * ids, run_material_command applies the session guards, and reanchor_body then does the work with
 * `DocState` held: it checks the anchor and the id, changes the record under that record's own
 * lock, journals the move and answers the new summary. A failure at any step before the journal
 * returns at once, so an event is written only for a record that was saved.
 */
#include "materials/commands/reanchor_material.h"

#include <mutex>
#include <utility>

#include "base/time.h"
#include "ipc/session_field.h"
#include "materials/commands/material_journal.h"
#include "materials/commands/material_payload_fields.h"
#include "materials/commands/material_session.h"
#include "materials/material_command_support.h"
#include "materials/material_store.h"
#include "materials/material_summary.h"

namespace scrivlane::materials::commands {

base::Result<ReanchorMaterialPayload> read_reanchor_material_payload(const base::Json& value) {
  using P = ReanchorMaterialPayload;
  // Built on the first call and reused. The order of the members is also the order of the array
  // form.
  static const auto record = base::JsonRecord<P>::structure(
      "ReanchorMaterialPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                                  base::json_member("material", &P::material, read_non_empty_text),
                                  base::json_member("anchor", &P::anchor, read_non_empty_text)});
  return record.read(value);
}

namespace {

// The anchor's title is looked up first, so when both the anchor and the material id are bad, the
// anchor's error is the one answered.
MaterialReply reanchor_body(store::OpenDocument& doc, const ReanchorMaterialPayload& payload) {
  auto anchor_title = anchor_title_of(doc.model, payload.anchor);
  if (!anchor_title) return std::unexpected(std::move(anchor_title.error()));
  if (auto valid = validate_material_id(payload.material); !valid) return std::unexpected(std::move(valid.error()));
  auto folder = materials_dir(doc.source_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::string previous;
  // The lambda bounds the record lock: read, change and write happen as one step under it, and it
  // is released before the journal takes its own lock.
  auto record = [&]() -> base::Result<MaterialFile> {
    // Keep `record_lock` declared before `held`: the guard must unlock while the mutex handle
    // still exists.
    files::PathMutex record_lock = material_file_lock(*folder, payload.material);
    std::lock_guard held(*record_lock);
    auto read = read_material_file(*folder, payload.material);
    if (!read) return read;
    // Keeps the old anchor for the journal while storing the new one; after the write it could no
    // longer be read from the record.
    previous = std::exchange(read->anchor, payload.anchor);
    read->anchor_title = std::move(*anchor_title);
    read->updated_at = base::now_utc_timestamp();
    if (auto written = write_material_file(*folder, *read); !written)
      return std::unexpected(std::move(written.error()));
    return read;
  }();
  if (!record) return std::unexpected(std::move(record.error()));
  // The event's node is the new anchor and "from" the old one; for a move to the same anchor the
  // two are equal.
  append_material_event(doc.source_path, "material-reanchor", record->anchor,
                        {{"material", record->id}, {"from", previous}});
  return material_summary_json(material_summary(*record, *folder));
}

}  // namespace

ipc::CommandAnswer<std::string> v2_material_reanchor_material(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ReanchorMaterialPayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  const ReanchorMaterialPayload& payload = envelope.payload;
  // Capturing the payload by reference works because `envelope` outlives this call.
  return run_material_command(context, **doc_state, envelope.caller, payload.session,
                              [&payload](store::OpenDocument& doc) { return reanchor_body(doc, payload); });
}

}  // namespace scrivlane::materials::commands
