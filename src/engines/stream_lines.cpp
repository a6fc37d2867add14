/*
 * Turns one line of engine output into record changes and at most one event. The fast scan settles
 * plain stream events; what it leaves is parsed into a tree and handed on by its "type". Assistant
 * lines gather text in the caller's `answer`, which the next result line takes and empties, as an
 * ordinary turn or as the summary of a pending close. The discussion lock is taken in short
 * separate scopes, while the close lock is held from the look at the request to the end of the
 * closing save.
 */
#include "engines/stream_lines.h"

#include <utility>
#include <vector>

#include "base/time.h"
#include "engines/discussion_persistence.h"
#include "engines/discussion_runtime.h"
#include "engines/research_sources.h"
#include "engines/stream_event_scan.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"

namespace scrivlane::engines {

namespace {

using base::Json;

// The member `key` of `value` when `value` is an object and has it; null otherwise.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

bool member_is(const Json& value, std::string_view key, std::string_view text) {
  const Json* m = member(value, key);
  return m != nullptr && m->is_string() && m->get_ref<const std::string&>() == text;
}

// A missing member and one of another type both give the empty string, so a caller that must tell
// them apart uses member().
std::string string_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

std::optional<Json> system_line(LiveDiscussion& live, const Json& line, const std::string& id) {
  if (member_is(line, "subtype", "init")) {
    const Json* session = member(line, "session_id");
    // Checked before the record is touched: an init line without a usable session changes nothing
    // and saves nothing, even if it names a model.
    if (session == nullptr || !session->is_string()) return std::nullopt;
    std::string session_id = session->get<std::string>();
    {
      auto record = live.record.lock();
      // Poison found here skips the record change but not the event; parse_stream_line has already
      // turned away a record that was poisoned when it read the id.
      if (!record.was_poisoned()) {
        record->session_id = session_id;
        const Json* model = member(line, "model");
        if (record->engine == "codex-v1" && model != nullptr && model->is_string() &&
            !model->get_ref<const std::string&>().empty())
          record->model = model->get<std::string>();
      }
    }
    // Called after the scope above has released the record lock.
    save_discussion_quietly(live);
    return Json{{"id", id}, {"kind", "init"}, {"sessionId", std::move(session_id)}};
  }
  if (member_is(line, "subtype", "thinking_tokens")) {
    const Json* estimated = member(line, "estimated_tokens");
    uint64_t tokens = 0;
    // 12 is taken as an unsigned number; -5 fails the sign test below and 2.5 is no integer, so
    // both leave 0.
    if (estimated != nullptr && estimated->is_number_unsigned()) {
      tokens = estimated->get<uint64_t>();
    } else if (estimated != nullptr && estimated->is_number_integer() && estimated->get<int64_t>() >= 0) {
      tokens = static_cast<uint64_t>(estimated->get<int64_t>());
    }
    return Json{{"id", id}, {"kind", "thinking"}, {"tokens", tokens}};
  }
  return std::nullopt;
}

// The tree form of the fast scan's rules, for stream events that scan leaves, such as one with an
// escaped or fractional value it does not decide. A change to what counts as a text delta has to
// be made in both places.
std::optional<Json> stream_event_line(const Json& line, const std::string& id) {
  const Json* event = member(line, "event");
  if (event == nullptr || !member_is(*event, "type", "content_block_delta")) return std::nullopt;
  const Json* delta = member(*event, "delta");
  if (delta == nullptr || !member_is(*delta, "type", "text_delta")) return std::nullopt;
  return Json{{"id", id}, {"kind", "delta"}, {"text", string_member(*delta, "text")}};
}

std::optional<Json> assistant_line(LiveDiscussion& live, const Json& line, const std::string& id, std::string& answer) {
  const Json* message = member(line, "message");
  const Json* content = message == nullptr ? nullptr : member(*message, "content");
  if (content == nullptr || !content->is_array() || content->empty()) return std::nullopt;
  // Overwritten by each later tool use, so a message with two gives one event, for the second.
  std::optional<Json> tool;
  for (const Json& block : *content) {
    const Json* type = member(block, "type");
    // A block that is no object, or whose type is no string, is passed over and the blocks after
    // it still count.
    if (type == nullptr || !type->is_string()) continue;
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "text") {
      // The separator goes in before the block's text is looked at. With "One" gathered, a text
      // block without text and then "Two" give "One", four line feeds and "Two".
      if (!answer.empty()) answer += "\n\n";
      const Json* text = member(block, "text");
      if (text != nullptr && text->is_string()) answer += text->get_ref<const std::string&>();
    } else if (kind == "tool_use") {
      std::string name = string_member(block, "name");
      std::string hint;
      if (const Json* input = member(block, "input")) {
        const Json* url = member(*input, "url");
        const Json* query = member(*input, "query");
        // A string url wins over a query; with neither, the hint stays empty.
        if (url != nullptr && url->is_string()) {
          hint = url->get<std::string>();
        } else if (query != nullptr && query->is_string()) {
          hint = query->get<std::string>();
        }
      }
      // The source goes into the record in memory and is not saved here; a later save writes it
      // out.
      if (name == "WebFetch" && !hint.empty()) {
        auto record = live.record.lock();
        if (!record.was_poisoned()) {
          discussions::record::SourceRef source;
          source.url = hint;
          merge_sources(*record, {source});
        }
      }
      tool = Json{{"id", id}, {"kind", "tool"}, {"name", std::move(name)}, {"hint", std::move(hint)}};
    }
  }
  return tool;
}

// Regroups the fields: client run "run-1", sequence 4 and session 2 become session 2 beside a
// paneInstance of "run-1" and 4.
Json origin_json(const V2OriginWire& origin) {
  return Json{{"session", origin.session},
              {"paneInstance", {{"clientRun", origin.client_run}, {"sequence", origin.sequence}}}};
}

std::optional<Json> result_line(LiveDiscussion& live, uint64_t owner_token, const Json& line, const std::string& id,
                                std::string& answer_text) {
  const Json* is_error_member = member(line, "is_error");
  // A value that is no boolean, such as "yes", counts as no error.
  const bool is_error = is_error_member != nullptr && is_error_member->is_boolean() && is_error_member->get<bool>();
  // Emptied before the early returns below, so a turn that gives no event cannot leak its text
  // into the next one.
  std::string answer = std::exchange(answer_text, std::string());

  // Held until the request is taken and the closed record saved, so nobody else can apply or
  // replace the request in between.
  auto pending = live.close.lock();
  if (pending.was_poisoned()) return std::nullopt;
  // A request of another generation stays pending, and this result ends an ordinary turn.
  if (pending->has_value() && (*pending)->owner_token == owner_token) {
    PendingClose request = std::move(**pending);
    // Emptied before the save, so the request is spent even if the save fails; the failure is told
    // in "unrecorded".
    pending->reset();
    {
      auto record = live.record.lock();
      if (!record.was_poisoned()) {
        // An error still closes the discussion but leaves the summary and the sources as they
        // were.
        if (!is_error) {
          record->summary = answer;
          merge_sources(*record, extract_source_urls(answer));
        }
        record->state = request.outcome;
        record->closed_at = base::now_utc_timestamp();
      }
    }
    auto saved = persist_discussion(live);
    pending.unlock();  // the close lock is released before the journal line is written
    std::string anchor;
    {
      // The anchor stays empty when the record is poisoned; the journal line is written all the
      // same.
      auto record = live.record.lock();
      if (!record.was_poisoned()) anchor = record->anchor;
    }
    // An outcome other than "distilled" is journaled as a discard.
    const char* kind = request.outcome == "distilled" ? "discuss-distilled" : "discuss-discard";
    std::vector<Json> events{journal::make_journal_event(kind, anchor, Json{{"discussion", id}})};
    journal::append_journal_best_effort(live.document_path, events);
    Json event = {{"id", id},
                  {"kind", "closed"},
                  {"state", request.outcome},
                  {"unrecorded", saved ? Json(nullptr) : Json(saved.error().text())}};
    if (request.origin) event["__v2Origin"] = origin_json(*request.origin);
    return event;
  }
  // An ordinary turn needs nothing more from the close, so its lock is not held while the turn is
  // recorded and saved.
  pending.unlock();

  uint64_t revision = 0;
  {
    auto record = live.record.lock();
    if (record.was_poisoned()) return std::nullopt;
    if (!answer.empty()) {
      if (!is_error) merge_sources(*record, extract_source_urls(answer));
      push_turn(*record, {"assistant", answer, base::now_utc_timestamp(), is_error});
    }
    // Advanced under the same lock as the turn is pushed, and also for an empty answer, so each
    // ordinary result has its own revision.
    revision = advance_turn_revision(*live.committed_turn_revision);
  }
  if (!answer.empty()) save_discussion_quietly(live);
  return Json{
      {"id", id}, {"kind", "turn"}, {"text", std::move(answer)}, {"isError", is_error}, {"__v2TurnRevision", revision}};
}

// The general road: the line parsed into a tree.
std::optional<Json> parse_stream_line(LiveDiscussion& live, uint64_t owner_token, std::string_view line,
                                      std::string& answer) {
  std::optional<Json> parsed = base::parse_json(line);
  if (!parsed) return std::nullopt;
  std::string id;
  {
    auto record = live.record.lock();
    if (record.was_poisoned()) return std::nullopt;
    // The id is copied and the lock released, because the handlers below lock the record
    // themselves.
    id = record->id;
  }
  const Json* type = member(*parsed, "type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  const std::string& kind = type->get_ref<const std::string&>();
  std::optional<Json> event;
  if (kind == "system") {
    event = system_line(live, *parsed, id);
  } else if (kind == "stream_event") {
    event = stream_event_line(*parsed, id);
  } else if (kind == "assistant") {
    event = assistant_line(live, *parsed, id, answer);
  } else if (kind == "result") {
    event = result_line(live, owner_token, *parsed, id, answer);
  }
  // A "turn" already carries the revision it committed. With 4 committed, init and delta events
  // get 5 here, and the result then commits and reports 5.
  if (event && (*event)["kind"] != "closed" && !event->contains("__v2TurnRevision"))
    (*event)["__v2TurnRevision"] = next_turn_revision(*live.committed_turn_revision);
  return event;
}

}  // namespace

StreamLineEvent read_stream_line(LiveDiscussion& live, uint64_t owner_token, std::string_view line,
                                 std::string& answer) {
  std::string delta_text;
  switch (scan_stream_event_line(line, delta_text)) {
    case StreamEventScan::Nothing:
      // Returns without the record lock, since such a line gives no event whatever the lock's
      // state.
      return std::monostate();
    case StreamEventScan::TextDelta: {
      TextDeltaEvent delta;
      {
        auto record = live.record.lock();
        // Keeps the fast path silent on a poisoned record, as the general parse is.
        if (record.was_poisoned()) return std::monostate();
        delta.id = record->id;
      }
      delta.text = std::move(delta_text);
      delta.turn_revision = next_turn_revision(*live.committed_turn_revision);
      return delta;
    }
    case StreamEventScan::NotTaken:
      break;
  }
  std::optional<Json> event = parse_stream_line(live, owner_token, line, answer);
  if (!event) return std::monostate();
  return std::move(*event);
}

std::optional<Json> handle_stream_line(LiveDiscussion& live, uint64_t owner_token, std::string_view line,
                                       std::string& answer) {
  StreamLineEvent event = read_stream_line(live, owner_token, line, answer);
  if (auto* delta = std::get_if<TextDeltaEvent>(&event)) return text_delta_object(*delta);
  if (auto* object = std::get_if<Json>(&event)) return std::move(*object);
  return std::nullopt;
}

namespace testing {

std::optional<Json> handle_stream_line_parsed(LiveDiscussion& live, uint64_t owner_token, std::string_view line,
                                              std::string& answer) {
  return parse_stream_line(live, owner_token, line, answer);
}

}  // namespace testing

}  // namespace scrivlane::engines
