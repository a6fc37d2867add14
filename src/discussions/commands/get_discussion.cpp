/*
 * Answers one discussion's record as JSON with its committed turn revision added. read_record
 * looks first at the registered engine, and from_file then tries the live record held for the path
 * and last the file on disk. An engine that has lost its registration only moves the search on,
 * whereas one registered for another pane or document ends it with an error. get_discussion_reply
 * checks the record it got, from whichever source, before writing it out.
 */
#include "discussions/commands/get_discussion.h"

#include <atomic>
#include <optional>

#include "base/json_writer.h"
#include "base/path.h"
#include "discussions/discussion_error.h"
#include "discussions/discussion_guard.h"
#include "discussions/discussion_store.h"
#include "discussions/discussion_summary.h"
#include "discussions/engine_ownership.h"
#include "engines/discussion_persistence.h"
#include "engines/discussion_runtime.h"
#include "engines/live_discussion.h"

namespace scrivlane::discussions::commands {

namespace {

// A record copied out of memory or read from its file, and its committed turn revision.
struct ReadRecord {
  record::DiscussionFile file;
  uint64_t committed = 0;
};

// Copies the live record under its lock ("discussion data poisoned").
base::Result<ReadRecord> copy_live(engines::LiveDiscussion& live) {
  auto held = live.record.lock();
  if (held.was_poisoned()) return base::fail(unlock_discussion_data(std::move(held)));
  // The revision is read while the record lock is still held, so a writer that changes both under
  // that lock can't come between them.
  ReadRecord out{*held, live.committed_turn_revision->load(std::memory_order_relaxed)};
  return out;
}

// Raises the counter without ever lowering it. A failed exchange loads the current value into
// seen: with the counter at 3 and value 5, a thread that stores 7 first makes seen 7, and the loop
// ends leaving 7.
void raise_to_at_least(std::atomic<uint64_t>& counter, uint64_t value) {
  uint64_t seen = counter.load(std::memory_order_relaxed);
  while (seen < value && !counter.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// From the registered engine: the record when it runs for this document and pane; none when the
// engine is no longer the registered one; "discussion is owned by another pane" otherwise.
base::Result<std::optional<ReadRecord>> from_engine(engines::EngineRegistry& registry, std::string_view id,
                                                    const std::shared_ptr<engines::EngineProcess>& engine,
                                                    std::string_view source, const PaneKey& pane) {
  // Held through both registration checks and the copy of the record.
  auto process = engine->process_lock.lock();
  if (process.was_poisoned()) return base::fail("discussion process lock poisoned");
  auto current = registry.is_current(id, engine.get());
  if (!current) return std::unexpected(std::move(current.error()));
  // The document is compared as well as the pane, so an engine running for another document
  // doesn't answer for this one.
  if (*current && engine->discussion && base::same_path(engine->discussion->document_path, source) &&
      engine->owner_pane && engine_owned_by(*engine, pane)) {
    auto copied = copy_live(*engine->discussion);
    if (!copied) return std::unexpected(std::move(copied.error()));
    return std::optional<ReadRecord>(std::move(*copied));
  }
  // Asked again because the mismatch above may come from an engine that was just taken out. Still
  // registered means another owner and an error; no longer registered means the caller reads the
  // file.
  auto again = registry.is_current(id, engine.get());
  if (!again) return std::unexpected(std::move(again.error()));
  if (*again) return base::fail("discussion is owned by another pane");
  return std::optional<ReadRecord>();
}

// Without a current engine: the live record held for the file, else the file itself.
base::Result<ReadRecord> from_file(std::string_view id, std::string_view source) {
  // The id is checked before it is used to build the path.
  if (auto valid = validate_discussion_id(id); !valid) return std::unexpected(std::move(valid.error()));
  auto folder = discussions_dir(source);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path = discussion_file_path(*folder, id);
  auto runtime = engines::discussion_runtime(path);
  // A live record counts only if it belongs to this document; otherwise the file is read.
  if (auto live = live_discussion_for_path(path); live && base::same_path(live->document_path, source)) {
    bool deleted = false;
    {
      // The inner scope releases the io lock before copy_live takes the record lock, so the two
      // are not held together.
      auto io = runtime->io_lock.lock();
      deleted = engines::discussion_tombstoned(*io, path);
    }
    // A tombstoned record is not answered from memory; the load below decides what the caller
    // gets.
    if (!deleted) return copy_live(*live);
  }
  auto file = load_discussion_file(*folder, id);
  if (!file) return std::unexpected(std::move(file.error()));
  // Each assistant turn counts as one committed revision: user, assistant, user, assistant gives
  // 2.
  const auto assistant_turns = static_cast<uint64_t>(std::count_if(
      file->turns.begin(), file->turns.end(), [](const record::Turn& turn) { return turn.role == "assistant"; }));
  // The count is only a lower bound. If the counter already stands at 3 and the file has 2
  // assistant turns, the answer carries 3.
  raise_to_at_least(*runtime->committed_turn_revision, assistant_turns);
  return ReadRecord{std::move(*file), runtime->committed_turn_revision->load(std::memory_order_relaxed)};
}

// Besides unknown modes and states, this refuses a user turn marked as an error and any role but
// the two named here. A record without turns passes, since all_of is true for an empty range.
bool is_readable_record(const record::DiscussionFile& file) {
  if (!is_known_mode(file.mode) || !is_known_state(file.state)) return false;
  return std::all_of(file.turns.begin(), file.turns.end(), [](const record::Turn& turn) {
    return turn.role == "assistant" || (turn.role == "user" && !turn.error);
  });
}

base::Result<ReadRecord> read_record(engines::DiscussState& state, std::string_view id, std::string_view source,
                                     const PaneKey& pane) {
  auto engine = state.registry.get(id);
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (*engine) {
    auto from_memory = from_engine(state.registry, id, *engine, source, pane);
    if (!from_memory) return std::unexpected(std::move(from_memory.error()));
    // An empty optional is no failure: the engine was replaced or removed after the lookup, and
    // the file road takes over.
    if (*from_memory) return std::move(**from_memory);
  }
  return from_file(id, source);
}

}  // namespace

std::expected<std::string, ipc::V2CommandError> get_discussion_reply(engines::DiscussState& state, std::string_view id,
                                                                     std::string_view source, const PaneKey& pane) {
  auto read = read_record(state, id, source, pane);
  if (!read) return std::unexpected(discussion_error_to_wire(std::move(read.error())));
  // Checked here so that records from memory and from disk meet the same rule.
  if (!is_readable_record(read->file)) {
    return std::unexpected(ipc::V2CommandError::with_detail(
        "invalid-target", "discussion contains an unsupported mode, state, or turn role"));
  }
  base::JsonWriter w;
  // A starting capacity, to spare regrowth on long transcripts: two turns of 100 and 300 bytes
  // give 1024 + 196 + 396 = 1616. It is an estimate, as escaping can lengthen the text.
  size_t bytes = 1024;
  for (const record::Turn& turn : read->file.turns) bytes += turn.text.size() + 96;
  w.reserve(bytes);
  w.begin_object();
  // The members go into the object opened above, so the revision stands beside them and not in a
  // wrapper.
  read->file.write_members(w);
  w.key("committedTurnRevision").uint(read->committed);
  w.end_object();
  return w.take();
}

ipc::CommandAnswer<std::string> v2_discussion_get_discussion(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<DiscussionPayload>& envelope) {
  const DiscussionPayload& payload = envelope.payload;
  auto call = enter_admitted_discussion_call(context, envelope.caller, payload.session, payload.pane_instance,
                                             payload.discussion, PaneAdmissionKind::Shared);
  if (!call) return std::unexpected(std::move(call.error()));
  // The bindings refer into call, which lives until the function returns, so the lease is kept
  // while the record is read.
  auto& [states, lease, source, pane, session] = *call;
  return ipc::to_answer(get_discussion_reply(*states.discussions, payload.discussion, source, pane));
}

}  // namespace scrivlane::discussions::commands
