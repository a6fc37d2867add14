/*
 * Turns a JSON request into a checked payload and rewrites one material record on disk from it.
 * The payload reader calls the two smaller readers for its nested members, and the command
 * receives the result inside its envelope. The command fetches the document state, then hands
 * run_material_command a lambda that passes the open document to update_body. Failures travel up
 * as Result values: the first ends the work, so an event is journalled only for a record that was
 * written.
 */
#include "materials/commands/update_material_fields.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/safe_counter.h"
#include "base/time.h"
#include "ipc/session_field.h"
#include "materials/commands/material_journal.h"
#include "materials/commands/material_payload_fields.h"
#include "materials/commands/material_session.h"
#include "materials/material_command_support.h"
#include "materials/material_store.h"
#include "materials/material_summary.h"

namespace scrivlane::materials::commands {

base::Result<uint64_t> read_material_revision(const base::Json& value) {
  auto read = base::read_json_u64(value);
  if (!read) return read;
  // Both ends matter: 0 is refused, and so is 9007199254740992, one above the largest accepted
  // value, although both fit a uint64_t.
  if (*read == 0 || *read > base::kMaxSafeInteger) {
    return base::fail(fmt::format("revision must be an integer in 1..={}", base::kMaxSafeInteger));
  }
  return read;
}

base::Result<MaterialFields> read_material_fields(const base::Json& value) {
  using F = MaterialFields;
  using base::json_member;
  using base::JsonPresence;
  // Built once, on the first call. Defaulted lets a member be absent, which leaves its optional
  // empty; a member given as null is still refused by the text reader.
  static const auto record = base::JsonRecord<F>::structure(
      "MaterialFields", {json_member("note", &F::note, read_given_text, JsonPresence::Defaulted),
                         json_member("title", &F::title, read_given_text, JsonPresence::Defaulted),
                         json_member("cite", &F::cite, read_given_text, JsonPresence::Defaulted)});
  return record.read(value);
}

base::Result<UpdateMaterialFieldsPayload> read_update_material_fields_payload(const base::Json& value) {
  using P = UpdateMaterialFieldsPayload;
  // The order of the members is also the order of the array form, so moving one changes which
  // element it reads. None is Defaulted: "fields" must be present even when it is empty.
  static const auto record = base::JsonRecord<P>::structure(
      "UpdateMaterialFieldsPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                                      base::json_member("material", &P::material, read_non_empty_text),
                                      base::json_member("fields", &P::fields, read_material_fields),
                                      base::json_member("revision", &P::revision, read_material_revision)});
  return record.read(value);
}

namespace {

MaterialReply update_body(store::OpenDocument& doc, const UpdateMaterialFieldsPayload& payload) {
  // Comes first because the id goes on to choose both the lock and the file.
  if (auto valid = validate_material_id(payload.material); !valid) return std::unexpected(std::move(valid.error()));
  auto folder = materials_dir(doc.source_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The lambda bounds the hold on the record's lock: it ends on return, before the journal and the
  // summary.
  auto record = [&]() -> base::Result<MaterialFile> {
    files::PathMutex record_lock = material_file_lock(*folder, payload.material);
    // Declared after record_lock, so the guard unlocks before the handle to the mutex is
    // destroyed.
    std::lock_guard held(*record_lock);
    auto read = read_material_file(*folder, payload.material);
    if (!read) return read;
    const MaterialFields& fields = payload.fields;
    // Tests the given text, not the trimmed one: an absent note keeps the stored value, while " \n
    // " is present, trims to nullopt and clears it.
    if (fields.note) read->note = trim_optional_text(fields.note);
    if (fields.title) read->title = trim_optional_text(fields.title);
    if (fields.cite) read->cite = trim_optional_text(fields.cite);
    read->updated_at = base::now_utc_timestamp();
    if (auto written = write_material_file(*folder, *read); !written)
      return std::unexpected(std::move(written.error()));
    return read;
  }();
  if (!record) return std::unexpected(std::move(record.error()));
  append_material_event(doc.source_path, "material-note", record->anchor, {{"material", record->id}});
  return material_summary_json(material_summary(*record, *folder));
}

}  // namespace

ipc::CommandAnswer<std::string> v2_material_update_material_fields(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<UpdateMaterialFieldsPayload>& envelope) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  // A reference into the envelope, which the lambda captures in turn, so the lambda must not
  // outlive this call.
  const UpdateMaterialFieldsPayload& payload = envelope.payload;
  return run_material_command(context, **doc_state, envelope.caller, payload.session,
                              [&payload](store::OpenDocument& doc) { return update_body(doc, payload); });
}

}  // namespace scrivlane::materials::commands
