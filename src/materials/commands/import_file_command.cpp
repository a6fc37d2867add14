/*
 * Brings a file from disk into the materials of the open document in three stages. The session
 * frame checks the request and fills `Checked`; the copy then works from that and the payload
 * alone; the last stage locks the state again and compares the document with `Checked` before it
 * places the copy. What the first stage saw of the document must be asked again in the last,
 * because other commands can run in between.
 */
#include "materials/commands/import_file_command.h"

#include <mutex>
#include <utility>

#include "base/path.h"
#include "client/bootstrap_client_registry.h"
#include "ipc/session_field.h"
#include "materials/material_command_support.h"
#include "materials/material_error.h"
#include "materials/material_ids.h"
#include "materials/material_import.h"
#include "materials/material_store.h"
#include "materials/material_summary.h"
#include "mutation/session_command.h"
#include "platform/durable_file.h"
#include "store/async_command.h"
#include "store/doc_state.h"

namespace scrivlane::materials::commands {

namespace {

std::mutex g_hook_mutex;
std::function<void(ImportStage)> g_hook;  // guarded by g_hook_mutex

// The hook is copied under the mutex and run after its release, since a hook may itself start an
// import, which comes back here and would block on a mutex still held.
void run_stage_hook(ImportStage stage) {
  std::function<void(ImportStage)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook(stage);
}

base::Result<std::string> read_non_empty_string(const base::Json& value) {
  auto text = base::read_json_string(value);
  // `text` is tested first, so that a value that is no string keeps the reader's own error.
  if (text && text->empty()) return base::fail("value must not be empty");
  return text;
}

// For failures outside the session frame; the frame's body returns the mapped error itself.
ipc::CommandFailure material_failure(std::string_view text) { return ipc::CommandFailure{map_material_error(text)}; }

// What stage 1 keeps for the others.
struct Checked {
  uint64_t size = 0;
  std::string document_path;
  uint64_t session = 0;
};

}  // namespace

base::Result<ImportFilePayload> read_import_file_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<ImportFilePayload>::structure(
      "ImportFilePayload",
      {base::json_member("session", &ImportFilePayload::session, ipc::read_session_field),
       base::json_member("path", &ImportFilePayload::path, read_non_empty_string),
       base::json_member("anchor", &ImportFilePayload::anchor, read_non_empty_string),
       base::json_member("note", &ImportFilePayload::note, base::read_json_string, base::JsonPresence::Defaulted)});
  return record.read(value);
}

ipc::CommandAnswer<std::string> import_material_file(const ipc::CommandContext& context,
                                                     const ipc::V2CommandEnvelope<ImportFilePayload>& envelope) {
  const ImportFilePayload& payload = envelope.payload;
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));

  // Stage 1: the checks, under the state lock.
  std::optional<Checked> checked;
  mutation::SessionCommand checks;
  checks.transition = mutation::TransitionCheck::RefuseWithDetail;
  checks.body = [&](store::DocumentSlot& slot) -> mutation::BodyReply {
    const store::OpenDocument& doc = *slot.open();
    // Asked before the disk is touched, and again in stage 3 through `anchor_title_of`, as the
    // node can be deleted during the copy.
    if (store::find_node(doc.model, payload.anchor) == nullptr) {
      return std::unexpected(map_material_error("the anchor node no longer exists"));
    }
    auto info = platform::stat_path(payload.path);
    if (!info) return std::unexpected(map_material_error("cannot read " + payload.path + ": " + info.error().text()));
    // Comes before the test for a regular file, which a folder fails too and would answer with the
    // less helpful text.
    if (info->is_dir()) {
      return std::unexpected(map_material_error("a folder is not a material — drop the files inside it"));
    }
    // A FIFO would hold a pool thread for ever and a device such as /dev/zero fill the disk.
    if (!info->is_regular()) {
      return std::unexpected(map_material_error("cannot read " + payload.path + ": not a regular file"));
    }
    // Copies, not references: `doc` belongs to the lock, which is gone by stage 2. Set on the
    // success path alone, so `checked` is dereferenced only after the frame has reported success.
    checked = Checked{info->size, doc.source_path, doc.session};
    return std::string();
  };
  if (auto done = mutation::run_session_command(context, **doc_state, envelope.caller, payload.session, checks);
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  run_stage_hook(ImportStage::Checked);

  // Stage 2: the copy, without any lock.
  auto folder = materials_dir(checked->document_path);
  if (!folder) return std::unexpected(material_failure(folder.error().text()));
  // No line below removes the copy by hand: after a failed return or a throw that falls to
  // `staged`. `guard` is declared later and so is destroyed first, which releases the state lock
  // before `staged` goes.
  auto staged = StagedBlob::copy_in(*folder, payload.path, new_material_id(), checked->size);
  if (!staged) return std::unexpected(material_failure(staged.error().text()));
  run_stage_hook(ImportStage::Copied);

  // Stage 3: the placing, under the state lock again; the document may have changed meanwhile.
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(std::move(registry.error()));
  auto guard = (*doc_state)->lock_for_command();
  if (!guard) return std::unexpected(material_failure(guard.error().text()));
  store::DocumentSlot& slot = **guard;
  const store::OpenDocument* present = slot.present();
  // Both comparisons are needed: another document may carry the same session number, and the same
  // path may be open again under a new session. The null test must stay first.
  if (present == nullptr || present->session != checked->session ||
      !base::same_path(present->source_path, checked->document_path)) {
    return std::unexpected(ipc::CommandFailure{ipc::V2CommandError::of("stale-session")});
  }
  if (auto busy = transition_in_progress_error(slot.transition() != nullptr)) {
    return std::unexpected(material_failure(*busy));
  }
  // `std::get` throws for a caller that is not a `Ui`, so this line depends on the caller guards
  // of stage 1.
  const auto& ui = std::get<ipc::CallerScope::Ui>(envelope.caller.value);
  const client::ClientKey key{std::string(context.window_label), std::string(context.webview_label)};
  if (client_is_stale_locked(**registry, key, ui.client_run)) {
    return std::unexpected(ipc::CommandFailure{ipc::V2CommandError::stale_client()});
  }
  store::OpenDocument& doc = *slot.open();
  auto title = anchor_title_of(doc.model, payload.anchor);
  if (!title) return std::unexpected(material_failure(title.error().text()));
  auto summary = place_imported_file(doc.source_path, *staged, payload.anchor, *title, payload.note);
  if (!summary) return std::unexpected(material_failure(summary.error().text()));
  return material_summary_json(*summary);
}

ipc::CommandHandler import_file_command_task() {
  return store::serve_async_command<ImportFilePayload>(read_import_file_payload, import_material_file);
}

void set_import_stage_hook_for_testing(std::function<void(ImportStage)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

}  // namespace scrivlane::materials::commands
