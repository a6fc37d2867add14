/*
 * Collects the ids of the running engines once, lets worker threads turn each record file into a
 * summary, then sorts the merged summaries and writes them as one JSON array. The command function
 * copies the source path and session out of the guarded call and releases the document before any
 * of this begins, so a long scan does not hold it. The workers share the live ids, which they only
 * read, and the `kept` vector, which is changed under its mutex.
 */
#include "discussions/commands/list_discussions.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/path.h"
#include "discussions/discussion_guard.h"
#include "discussions/discussion_scan.h"
#include "discussions/discussion_summary.h"

namespace scrivlane::discussions::commands {

namespace {

// Threads that read a document's records for the list (each holds one record at a time).
constexpr unsigned kScanWorkers = 8;

// The ids of the engines that run for `document_path` on behalf of a pane of `session`.
std::vector<std::string> live_engine_ids(engines::EngineRegistry& registry, std::string_view document_path,
                                         uint64_t session) {
  std::vector<std::string> live;
  auto entries = registry.entries();
  if (!entries) return live;
  for (auto& [id, engine] : *entries) {
    auto process = engine->process_lock.lock();
    // The discussion itself still appears in the list, only without the live mark.
    if (process.was_poisoned()) continue;
    if (engine->discussion && base::same_path(engine->discussion->document_path, document_path) &&
        engine->is_of_session(session)) {
      live.push_back(std::move(id));
    }
  }
  return live;
}

}  // namespace

std::expected<std::string, ipc::V2CommandError> list_discussions_reply(engines::EngineRegistry& registry,
                                                                       std::string_view source, uint64_t session) {
  const std::vector<std::string> live = live_engine_ids(registry, source, session);
  std::mutex kept_mutex;
  std::vector<std::pair<size_t, DiscussionSummary>> kept;
  scan_discussion_files(
      source, DiscussionScanFilter{},
      [&](size_t position, record::DiscussionFile&& file) {
        // Runs on a worker thread. The lookup and the summary are done before the mutex is taken,
        // so the workers wait for each other only for the append.
        const bool is_live = std::find(live.begin(), live.end(), file.id) != live.end();
        DiscussionSummary summary = DiscussionSummary::from_file(file, is_live);
        std::lock_guard lock(kept_mutex);
        kept.emplace_back(position, std::move(summary));
      },
      kScanWorkers);
  // Listing order first, then the last save, greatest first, ties kept in listing order.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Workers append in any order, so the sort by position has to come first for ties to be
  // repeatable. Positions 2, 0, 1 saved at T1, T2, T1 (T2 later) become 0, 1, 2 and stay so here:
  // 0 is newest, and 1 and 2 tie.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.second.updated_at > b.second.updated_at; });

  base::JsonWriter w;
  w.begin_array();
  for (auto& [position, summary] : kept) {
    auto checked = check_discussion_record(std::move(summary));
    // The half-written array goes away with the writer, so the caller gets a complete list or an
    // error.
    if (!checked) return std::unexpected(std::move(checked.error()));
    checked->serialize(w);
  }
  w.end_array();
  return w.take();
}

ipc::CommandAnswer<std::string> v2_discussion_list_discussions(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ListDiscussionsPayload>& envelope) {
  auto states = DiscussionStates::fetch(context, false);
  if (!states) return std::unexpected(ipc::CommandFailure{std::move(states.error())});
  auto call = enter_discussion_call(context, *states, envelope.caller, envelope.payload.session, nullptr);
  if (!call) return std::unexpected(std::move(call.error()));
  const std::string source = call->source_path;
  const uint64_t session = call->session;
  call->release_document();
  return ipc::to_answer(list_discussions_reply(states->discussions->registry, source, session));
}

}  // namespace scrivlane::discussions::commands
