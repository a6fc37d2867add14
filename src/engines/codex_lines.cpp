/*
 * Turns the app server's messages into the engine's output lines for one thread and its current
 * turn. CodexLines::next gives the init line first, then lines already translated, and only then
 * waits for another message. A message first meets a quick scan that settles text deltas and
 * unread notifications without building a JSON tree; whatever the scan leaves undecided gets the
 * full parse, and the two must give the same lines. The turn state holds the open turn's id and
 * the items already shown, and only the parsed road changes it.
 */
#include "engines/codex_lines.h"

#include <utility>

#include "base/compact_json_lossy.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/utf.h"
#include "engines/json_scan.h"

namespace scrivlane::engines {

namespace {

using base::Json;

// Given for a message with nothing to show. Each message thus yields at least one item, and next
// returns after every message it receives.
constexpr std::string_view kNothing = "{}";
constexpr std::string_view kTurnNotStarted = "Codex could not start the turn";
constexpr std::string_view kTurnStopped = "Codex stopped before finishing";

// Null stands for both "no object" and "no such key", so lookups can be chained. The pointer is
// good only while `value` lives.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The text at `key` of `value`, or none when it is absent or no text.
const std::string* text_member(const Json* value, std::string_view key) {
  if (value == nullptr) return nullptr;
  const Json* m = member(*value, key);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// The compact text of the member `key` of `value`, copied whatever its type; null when absent.
std::string copied_member(const Json* value, std::string_view key) {
  const Json* m = value == nullptr ? nullptr : member(*value, key);
  return m == nullptr ? std::string("null") : base::compact_json_lossy(*m);
}

std::vector<LineItem> nothing() { return {LineItem::line(std::string(kNothing))}; }

// `delta_json` is finished JSON, quotes included, and is written as it stands. The layout and key
// order must stay equal to kHead and kTail in the fast reading, or the same delta would look
// different depending on the road it took.
std::string text_delta_line(std::string_view delta_json) {
  base::JsonWriter w;
  w.begin_object();
  w.key("event").begin_object();
  w.key("delta").begin_object().key("text").raw(delta_json).key("type").string("text_delta").end_object();
  w.key("type").string("content_block_delta");
  w.end_object();
  w.key("type").string("stream_event");
  w.end_object();
  return w.take();
}

// The query is finished JSON as well; a missing one arrives as null.
std::string web_search_line(std::string_view query_json) {
  base::JsonWriter w;
  w.begin_object();
  w.key("message").begin_object().key("content").begin_array().begin_object();
  w.key("input").begin_object().key("query").raw(query_json).end_object();
  w.key("name").string("WebSearch").key("type").string("tool_use");
  w.end_object().end_array().end_object();
  w.key("type").string("assistant");
  w.end_object();
  return w.take();
}

// Ids 0 to 2 belong to the handshake. Unsigned values are tested as such first, because one above
// the signed range would turn negative in the second test. A number written as 3.0 is no integer
// and does not match.
bool is_turn_request_id(const Json& id) {
  if (id.is_number_unsigned()) return id.get<uint64_t>() >= 3;
  return id.is_number_integer() && id.get<int64_t>() >= 3;
}

// With no turn id, everything but the next "turn/started" and error answers to turn requests is
// ignored. Item ids are remembered for one turn only.
void end_turn(CodexTurnState& state) {
  state.turn_id.reset();
  state.emitted_items.clear();
}

// The members the fast reading looks up, at the top and in "params".
enum class Want { Skip, Method, Params, Refused, ThreadId, TurnId, Delta };

constexpr std::string_view kDeltaMethod = "item/agentMessage/delta";

// The other methods the translation reads; every other notification gives nothing.
bool is_translated_method(std::string_view method) {
  // A method handled in translate_codex_message_parsed must be listed here, or the fast reading
  // would answer it with "{}" before the parse sees it. The delta method is left out because the
  // caller has already tested for it.
  return method == "turn/started" || method == "turn/completed" || method == "item/completed" ||
         method == "item/started";
}

}  // namespace

// No value means "undecided", not "nothing to show": the caller then parses the message in full.
// The state is only read here, so falling back is possible at any point.
std::optional<std::vector<LineItem>> translate_codex_message_fast(CodexTurnState& state, std::string_view message) {
  using json_scan::Found;
  using json_scan::Scanner;
  if (!base::is_valid_utf8(message)) return std::nullopt;
  Scanner s(message);
  s.skip_ws();
  if (s.peek() != '{') return std::nullopt;

  Found method, thread, turn, delta;
  bool params_object = false;
  auto read_params = [&](Want want, Scanner& in) {
    return json_scan::take_maybe_string(in, want == Want::ThreadId ? thread : want == Want::TurnId ? turn : delta);
  };
  auto read_top = [&](Want want, Scanner& in) {
    // An answer ("id") or a failure ("error") is decided by the full parse.
    if (want == Want::Refused) return false;
    if (want == Want::Method) return json_scan::take_maybe_string(in, method);
    if (in.peek() != '{') return false;
    params_object = true;
    return in.read_object(
        [](std::string_view name) {
          return name == "threadId" ? Want::ThreadId
                 : name == "turnId" ? Want::TurnId
                 : name == "delta"  ? Want::Delta
                                    : Want::Skip;
        },
        read_params);
  };
  bool ok = s.read_object(
      [](std::string_view name) {
        return name == "method"                  ? Want::Method
               : name == "params"                ? Want::Params
               : name == "id" || name == "error" ? Want::Refused
                                                 : Want::Skip;
      },
      read_top);
  if (!ok) return std::nullopt;
  // Text after the object leaves the decision to the parser.
  s.skip_ws();
  if (!s.at_end()) return std::nullopt;
  if (!method.is_string) return std::nullopt;
  if (!json_scan::is_text(method.value, true, kDeltaMethod)) {
    // Without an "id", a method the translation does not read gives nothing whatever it holds.
    if (is_translated_method(method.value.escaped ? json_scan::decode(method.value) : std::string(method.value.raw)))
      return std::nullopt;
    return nothing();
  }
  // A delta that is missing or no text goes to the full parse, which copies a value of any type or
  // writes null.
  if (!params_object || !thread.is_string || !turn.is_string || !delta.is_string) return std::nullopt;

  // A delta of another thread or turn, or one that comes while no turn is open, is dropped just as
  // in the full parse.
  if (!json_scan::is_text(thread.value, true, state.thread_id) || !state.turn_id ||
      !json_scan::is_text(turn.value, true, *state.turn_id))
    return nothing();
  constexpr std::string_view kHead = R"({"event":{"delta":{"text":)";
  constexpr std::string_view kTail = R"(,"type":"text_delta"},"type":"content_block_delta"},"type":"stream_event"})";
  std::string line;
  // The 2 is for the quotes; the string grows further only if the text needs escapes.
  line.reserve(kHead.size() + delta.value.raw.size() + 2 + kTail.size());
  line.append(kHead);
  if (delta.value.escaped) {
    base::append_json_string(line, json_scan::decode(delta.value));
  } else {
    base::append_json_string(line, delta.value.raw);
  }
  line.append(kTail);
  std::vector<LineItem> lines;
  lines.push_back(LineItem::line(std::move(line)));
  return lines;
}

// Returns true when the text was already in the set, the reverse of what emplace reports.
bool string_set_insert(std::unordered_set<std::string>& set, std::string_view text) {
  return !set.emplace(text).second;
}

std::string codex_assistant_event(std::string_view text) {
  base::JsonWriter w;
  w.begin_object();
  w.key("message").begin_object().key("content").begin_array().begin_object();
  w.key("text").string(text).key("type").string("text");
  w.end_object().end_array().end_object();
  w.key("type").string("assistant");
  w.end_object();
  return w.take();
}

// Two lines: the text as an assistant message, then the error result with the same text.
std::vector<LineItem> codex_error_lines(std::string_view text) {
  base::JsonWriter w;
  w.begin_object();
  w.key("errors").begin_array().string(text).end_array();
  w.key("is_error").boolean(true).key("type").string("result");
  w.end_object();
  return {LineItem::line(codex_assistant_event(text)), LineItem::line(w.take())};
}

std::vector<LineItem> translate_codex_message(CodexTurnState& state, const CodexItem& item) {
  // A read failure leaves the turn state as it is.
  if (const auto* failure = std::get_if<CodexReadFailure>(&item)) return {LineItem::read_error(failure->text)};
  const std::string& text = std::get<std::string>(item);
  if (std::optional<std::vector<LineItem>> fast = translate_codex_message_fast(state, text)) return std::move(*fast);
  return translate_codex_message_parsed(state, text);
}

std::vector<LineItem> translate_codex_message_parsed(CodexTurnState& state, std::string_view text) {
  std::optional<Json> message = base::parse_json(text);
  if (!message) return nothing();

  // Tested before the thread id, because an error answer would otherwise be dropped for having no
  // "params" with a "threadId". An answer without "error" goes on to the checks below.
  if (const Json* id = member(*message, "id"); id != nullptr && is_turn_request_id(*id)) {
    if (const Json* error = member(*message, "error")) {
      const std::string* text = text_member(error, "message");
      return codex_error_lines(text != nullptr ? std::string_view(*text) : kTurnNotStarted);
    }
  }
  const Json* params = member(*message, "params");
  const std::string* thread = text_member(params, "threadId");
  if (thread == nullptr || *thread != state.thread_id) return nothing();
  const std::string* method_text = text_member(&*message, "method");
  std::string_view method = method_text != nullptr ? std::string_view(*method_text) : std::string_view();

  // Handled before the check for an open turn, since this is what opens one. It replaces a turn
  // still open; without a turn id, the messages that follow are ignored until the next start.
  if (method == "turn/started") {
    const std::string* turn = text_member(member(*params, "turn"), "id");
    state.turn_id = turn != nullptr ? std::optional<std::string>(*turn) : std::nullopt;
    state.emitted_items.clear();
    return nothing();
  }
  if (!state.turn_id) return nothing();
  if (method == "turn/completed") {
    const Json* turn = member(*params, "turn");
    const std::string* turn_id = text_member(turn, "id");
    // This message carries its id in "turn"."id" and not in "turnId", so it must be handled before
    // the common check further down.
    if (turn_id == nullptr || *turn_id != *state.turn_id) return nothing();
    // Empties state.turn_id, so the comparison with it has to come first.
    end_turn(state);
    const std::string* status = text_member(turn, "status");
    if (status != nullptr && *status == "completed") {
      return {LineItem::line(R"({"is_error":false,"type":"result"})")};
    }
    // Every status but "completed", a missing one included, ends the turn as an error.
    const std::string* error = text_member(turn == nullptr ? nullptr : member(*turn, "error"), "message");
    return codex_error_lines(error != nullptr ? std::string_view(*error) : kTurnStopped);
  }
  const std::string* turn_id = text_member(params, "turnId");
  if (turn_id == nullptr || *turn_id != *state.turn_id) return nothing();
  // Reached for the deltas the fast reading left undecided, for example a number in place of text.
  if (method == "item/agentMessage/delta") return {LineItem::line(text_delta_line(copied_member(params, "delta")))};
  const Json* item_member = member(*params, "item");
  if (method == "item/completed") {
    const std::string* type = text_member(item_member, "type");
    const std::string* item_id = text_member(item_member, "id");
    if (type == nullptr || *type != "agentMessage" || item_id == nullptr) return nothing();
    // A second completion of the same item within a turn would show its text twice.
    if (string_set_insert(state.emitted_items, *item_id)) return nothing();
    const std::string* text = text_member(item_member, "text");
    // A missing text still gives an assistant line, with empty text.
    return {LineItem::line(codex_assistant_event(text != nullptr ? std::string_view(*text) : std::string_view()))};
  }
  if (method == "item/started") {
    const std::string* type = text_member(item_member, "type");
    if (type == nullptr || *type != "webSearch") return nothing();
    return {LineItem::line(web_search_line(copied_member(item_member, "query")))};
  }
  return nothing();
}

LineItem CodexLines::next() {
  if (init_) {
    // Moving the string out does not empty the optional, so without the reset the next call would
    // give a blank init line.
    LineItem init = LineItem::line(std::move(*init_));
    init_.reset();
    return init;
  }
  while (true) {
    if (!pending_.empty()) {
      LineItem item = std::move(pending_.front());
      pending_.pop_front();
      return item;
    }
    // Once the channel has ended, every later call returns here and state_ is not touched again.
    if (!receiver_) return LineItem::end();
    std::optional<CodexItem> received = receiver_->receive();
    if (!received) {
      receiver_.reset();
      state_.reset();
      return LineItem::end();
    }
    // An error gives two items from one message, so they are queued and handed out one per call.
    for (LineItem& line : translate_codex_message(*state_, *received)) pending_.push_back(std::move(line));
  }
}

}  // namespace scrivlane::engines
