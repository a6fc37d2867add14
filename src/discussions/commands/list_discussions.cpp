#include "discussions/commands/list_discussions.h"

#include <algorithm>
#include <vector>

#include "base/json_writer.h"
#include "base/path.h"
#include "discussions/discussion_guard.h"
#include "discussions/discussion_scan.h"
#include "discussions/discussion_summary.h"

namespace scrivlane::discussions::commands {

namespace {

// The ids of the engines that run for `document_path` on behalf of a pane of `session`.
std::vector<std::string> live_engine_ids(engines::EngineRegistry& registry, std::string_view document_path,
                                         uint64_t session) {
  std::vector<std::string> live;
  auto entries = registry.entries();
  if (!entries) return live;
  for (auto& [id, engine] : *entries) {
    auto process = engine->process_lock.lock();
    if (process.was_poisoned()) continue;
    if (engine->discussion && base::same_path(engine->discussion->document_path, document_path) &&
        engine->is_of_session(session)) {
      live.push_back(std::move(id));
    }
  }
  return live;
}

}  // namespace

ipc::CommandAnswer<std::string> v2_discussion_list_discussions(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListDiscussionsPayload>& envelope) {
  auto states = DiscussionStates::fetch(context, false);
  if (!states) return std::unexpected(ipc::CommandFailure{std::move(states.error())});
  auto call = enter_discussion_call(context, *states, envelope.caller, envelope.payload.session, nullptr);
  if (!call) return std::unexpected(std::move(call.error()));
  const std::string source = call->source_path;
  const uint64_t session = call->session;
  call->release_document();

  const std::vector<std::string> live = live_engine_ids(states->discussions->registry, source, session);
  std::vector<DiscussionSummary> summaries;
  scan_discussion_files(source, DiscussionScanFilter{}, [&](record::DiscussionFile&& file) {
    const bool is_live = std::find(live.begin(), live.end(), file.id) != live.end();
    summaries.push_back(DiscussionSummary::from_file(file, is_live));
  });
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const DiscussionSummary& a, const DiscussionSummary& b) { return a.updated_at > b.updated_at; });

  base::JsonWriter w;
  w.begin_array();
  for (DiscussionSummary& summary : summaries) {
    auto checked = check_discussion_record(std::move(summary));
    if (!checked) return std::unexpected(ipc::CommandFailure{std::move(checked.error())});
    checked->serialize(w);
  }
  w.end_array();
  return w.take();
}

}  // namespace scrivlane::discussions::commands
