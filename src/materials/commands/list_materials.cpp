/*
 * Answers with one sorted list made of the document's material records and its discussions. The
 * document's path is the only thing taken under the `DocState` lock; both kinds of files are read
 * from disk afterwards, so a slow read does not hold up other commands. Discussions are turned
 * into the same summary type as materials and marked live when the engine registry knows their id.
 * A stage hook lets a test act before, during and after the locked part.
 */
#include "materials/commands/list_materials.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "discussions/discussion_scan.h"
#include "engines/discuss_state.h"
#include "ipc/session_field.h"
#include "materials/commands/material_session.h"
#include "materials/material_error.h"
#include "materials/material_store.h"

namespace scrivlane::materials::commands {

base::Result<ListMaterialsPayload> read_list_materials_payload(const base::Json& value) {
  using P = ListMaterialsPayload;
  static const auto record = base::JsonRecord<P>::structure(
      "ListMaterialsPayload", {base::json_member("session", &P::session, ipc::read_session_field)});
  return record.read(value);
}

MaterialSummary discussion_summary(const discussions::record::DiscussionFile& discussion, bool live) {
  MaterialSummary out;
  out.id = discussion.id;
  out.kind = "discussion";
  out.anchor = discussion.anchor;
  out.anchor_title = discussion.anchor_title;
  out.updated_at = discussion.updated_at;
  // Only the first user turn is considered: the loop stops there even if its preview is empty, and
  // the anchor's title is used instead. The same happens when there is no user turn.
  for (const auto& turn : discussion.turns) {
    if (turn.role != "user") continue;
    out.title = first_line_preview(turn.text, 90);
    break;
  }
  if (out.title.empty()) out.title = discussion.anchor_title;
  if (discussion.summary) {
    std::string detail = first_line_preview(*discussion.summary, 200);
    // An empty preview leaves `detail` unset rather than set to an empty text.
    if (!detail.empty()) out.detail = std::move(detail);
  }
  out.mode = discussion.mode;
  out.live = live;
  // Counts every turn, not only the user's: user, assistant, user gives 3.
  out.turns = discussion.turns.size();
  return out;
}

namespace {

// Lets a run without a hook skip the mutex.
std::atomic<bool> g_hook_set{false};
std::mutex g_hook_mutex;
std::function<void(ListStage)> g_hook;  // guarded by g_hook_mutex

void run_stage_hook(ListStage stage) {
  if (!g_hook_set.load(std::memory_order_acquire)) return;
  std::function<void(ListStage)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  // Called with the mutex released, so a hook may replace itself.
  if (hook) hook(stage);
}

// The discussion ids that have an engine now; empty when the registry's lock is poisoned.
std::set<std::string, std::less<>> live_discussion_ids(engines::DiscussState& discussions) {
  std::set<std::string, std::less<>> ids;
  auto entries = discussions.registry.entries();
  if (!entries) return ids;
  for (auto& entry : *entries) ids.insert(std::move(entry.first));
  return ids;
}

}  // namespace

ipc::CommandAnswer<std::string> v2_material_list_materials(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListMaterialsPayload>& envelope) {
  run_stage_hook(ListStage::Entered);
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  auto discussions = context.state<engines::DiscussState>("discussions");
  if (!discussions) return std::unexpected(std::move(discussions.error()));

  std::string document_path;
  auto guarded = run_material_command(context, **doc_state, envelope.caller, envelope.payload.session,
                                      [&document_path](store::OpenDocument& doc) -> MaterialReply {
                                        document_path = doc.source_path;
                                        // Runs inside the guarded callback, so a hook at this
                                        // stage must not ask for the `DocState` lock itself.
                                        run_stage_hook(ListStage::Guarded);
                                        return std::string();
                                      });
  // Comes before the check of `guarded`, so the hook runs for a refused command too.
  run_stage_hook(ListStage::Released);
  if (!guarded) return guarded;

  // The `DocState` lock is released: the folders are read without it.
  auto folder = materials_dir(document_path);
  if (!folder) return std::unexpected(ipc::CommandFailure{map_material_error(folder.error().text())});
  std::vector<MaterialFile> records = list_material_files(*folder);
  std::vector<MaterialSummary> items;
  items.reserve(records.size());
  for (const MaterialFile& record : records) items.push_back(material_summary(record, *folder));
  records.clear();

  // Taken once, before the files are read: a discussion that gets its engine after this point is
  // listed as not live.
  const auto live = live_discussion_ids(**discussions);
  for (const auto& discussion : discussions::load_discussion_files(document_path)) {
    items.push_back(discussion_summary(discussion, live.contains(discussion.id)));
  }
  // Sorted only now, so that materials and discussions are ordered together and not one group
  // after the other.
  sort_material_summaries(items);
  return material_summaries_json(items);
}

void set_list_stage_hook_for_testing(std::function<void(ListStage)> hook) {
  std::lock_guard lock(g_hook_mutex);
  // The flag may be seen before the hook is stored, but a reader then waits for the mutex held
  // here and finds the new hook. A reader that passed the flag just before a hook was cleared
  // finds an empty one, which `run_stage_hook` skips.
  g_hook_set.store(static_cast<bool>(hook), std::memory_order_release);
  g_hook = std::move(hook);
}

}  // namespace scrivlane::materials::commands
