// The one wrapper that serves every command of the families.
//
// `serve_command(read_payload, body)` makes the handler a family adds to the command table. For
// each call it:
//   1. reads the argument "envelope" as the command's V2CommandEnvelope (caller, then payload,
//      read by `read_payload`); a missing argument or one that does not read is rejected with
//      the shell's "invalid args `envelope` for command `{command}`: {reason}" (a missing
//      argument's reason is "command {command} missing required key envelope"), and nothing
//      else runs;
//   2. runs `body(context, envelope)`: the body fetches its managed states, runs its guards and
//      does its work;
//   3. answers once from the body's CommandAnswer: a value resolves the call (JSON text as it
//      is, or a JSON value written compactly); a V2CommandError rejects it with the object of
//      command_error_to_json; a ShellRejection with its plain message.
// The envelope reader is built once, when the handler is made, and the plain forms the page sends
// are read without it. The argument is read in place, never copied; the handler owns the call, so
// the plain reading moves the caller's client run text out of it.
#pragma once

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_table.h"
#include "platform/shell/shell.h"

namespace scrivlane::ipc {

// Answers `responder` from a body's answer.
void answer_command(platform::Responder& responder, CommandAnswer<std::string>&& answer);
void answer_command(platform::Responder& responder, CommandAnswer<nlohmann::json>&& answer);

// Rejects the call whose "envelope" argument is missing or does not read (`reason`).
void reject_envelope(platform::Invocation& inv, std::string_view reason);
// Rejects the call that has no "envelope" argument.
void reject_missing_envelope(platform::Invocation& inv);

// True when the member name `key` is `name`: a few word compares for a literal `name`.
inline bool is_member_name(const std::string& key, std::string_view name) {
  return key.size() == name.size() && std::char_traits<char>::compare(key.data(), name.data(), name.size()) == 0;
}

// The envelope {"caller","payload"} whose caller is in a plain form (read_plain_caller_scope) and
// whose payload reads; none for anything else, which the full envelope reader then reads with its
// texts. Accepts only what the full reader accepts, with the same value.
template <class P>
std::optional<V2CommandEnvelope<P>> read_plain_envelope(const base::Json& value,
                                                        base::Result<P> (*read_payload)(const base::Json&)) {
  const base::Json::object_t* members = value.get_ptr<const base::Json::object_t*>();
  if (members == nullptr || members->size() != 2) return std::nullopt;
  // Members come sorted by key bytes: "caller" < "payload".
  const auto& [caller_key, caller_value] = *members->begin();
  const auto& [payload_key, payload_value] = *std::next(members->begin());
  if (!is_member_name(caller_key, "caller") || !is_member_name(payload_key, "payload")) return std::nullopt;
  std::optional<CallerScope> caller = read_plain_caller_scope(caller_value);
  if (!caller) return std::nullopt;
  base::Result<P> payload = read_payload(payload_value);
  if (!payload) return std::nullopt;
  return V2CommandEnvelope<P>{std::move(*caller), std::move(*payload)};
}

// read_plain_envelope for an envelope the call owns: the same answer, the payload read first and
// the caller's client run then moved out of `value` instead of copied (`value` is untouched when
// the answer is none, so the full reader still reads it as it came).
template <class P>
std::optional<V2CommandEnvelope<P>> take_plain_envelope(base::Json& value,
                                                        base::Result<P> (*read_payload)(const base::Json&)) {
  // Every answer is `out`, built in place, so that it is returned without a move.
  std::optional<V2CommandEnvelope<P>> out;
  base::Json::object_t* members = value.get_ptr<base::Json::object_t*>();
  if (members == nullptr || members->size() != 2) return out;
  // Members come sorted by key bytes: "caller" < "payload".
  auto& [caller_key, caller_value] = *members->begin();
  const auto& [payload_key, payload_value] = *std::next(members->begin());
  if (!is_member_name(caller_key, "caller") || !is_member_name(payload_key, "payload")) return out;
  base::Result<P> payload = read_payload(payload_value);
  if (!payload) return out;
  out.emplace();
  if (!take_plain_caller_scope(caller_value, out->caller)) {
    out.reset();
    return out;
  }
  out->payload = std::move(*payload);
  return out;
}

// The argument named `key` of the call, which the handler owns; nullptr when there is none.
base::Json* owned_argument(platform::Invocation& inv, std::string_view key);

template <class P, class Body>
CommandHandler serve_command(base::Result<P> (*read_payload)(const base::Json&), Body body) {
  using Envelope = V2CommandEnvelope<P>;
  auto record = std::make_shared<const base::JsonRecord<Envelope>>(v2_command_envelope_record<P>(read_payload));
  return [record = std::move(record), read_payload, body = std::move(body)](platform::Invocation&& inv,
                                                                            platform::Shell& app) {
    base::Json* arg = owned_argument(inv, "envelope");
    if (arg == nullptr) return reject_missing_envelope(inv);
    const CommandContext context{app, inv.command, inv.window_label, inv.webview_label};
    if (std::optional<Envelope> plain = take_plain_envelope<P>(*arg, read_payload)) {
      return answer_command(inv.responder, body(context, std::as_const(*plain)));
    }
    base::Result<Envelope> envelope = record->read(*arg);
    if (!envelope) return reject_envelope(inv, envelope.error().text());
    answer_command(inv.responder, body(context, std::as_const(*envelope)));
  };
}

}  // namespace scrivlane::ipc
