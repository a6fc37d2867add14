/*
 * Reads the JSON payloads of the discussion commands into structs and builds the request keys of
 * spawn and resume. Each deserialize describes its struct once as a record, a list of members with
 * a reader for each, and lets that record read the value. The list order is part of the format,
 * because a payload may also come as an array whose elements are matched by position. The two
 * request keys share helpers that write the common opening members and put an operation byte in
 * front.
 */
#include "discussions/commands/discussion_payloads.h"

#include "base/json_writer.h"
#include "discussions/discussion_summary.h"
#include "ipc/session_field.h"

namespace scrivlane::discussions::commands {

namespace {

// A value that is not a string keeps the reader's own type error; only a string that was read and
// is empty gets this text.
base::Result<std::string> read_non_empty(const base::Json& value) {
  auto text = base::read_json_string(value);
  if (text && text->empty()) return base::fail("value must not be empty");
  return text;
}

}  // namespace

base::Result<ListDiscussionsPayload> ListDiscussionsPayload::deserialize(const base::Json& value) {
  // The record is built on the first call and reused, and C++ makes that first initialization safe
  // across threads. The name given here shows up in refusals such as "expected struct
  // ResumeDiscussionPayload".
  static const auto record = base::JsonRecord<ListDiscussionsPayload>::structure(
      "ListDiscussionsPayload",
      {base::json_member("session", &ListDiscussionsPayload::session, ipc::read_session_field)});
  return record.read(value);
}

base::Result<DiscussionPayload> DiscussionPayload::deserialize(const base::Json& value) {
  using P = DiscussionPayload;
  static const auto record = base::JsonRecord<P>::structure(
      "DiscussionPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                            base::json_member("paneInstance", &P::pane_instance, ipc::PaneInstanceIdWire::deserialize),
                            base::json_member("discussion", &P::discussion, read_non_empty)});
  return record.read(value);
}

base::Result<ReanchorDiscussionPayload> ReanchorDiscussionPayload::deserialize(const base::Json& value) {
  using P = ReanchorDiscussionPayload;
  // The anchor stands last, so the array form is [session, pane, discussion, anchor]. Reordering
  // these entries would change what each array position means.
  static const auto record = base::JsonRecord<P>::structure(
      "ReanchorDiscussionPayload",
      {base::json_member("session", &P::session, ipc::read_session_field),
       base::json_member("paneInstance", &P::pane_instance, ipc::PaneInstanceIdWire::deserialize),
       base::json_member("discussion", &P::discussion, read_non_empty),
       base::json_member("anchor", &P::anchor, read_non_empty)});
  return record.read(value);
}

// The mode is compared only once a string has been read, so a number is a type error and "Chat"
// with a capital is an unknown mode.
base::Result<std::string> read_discussion_mode(const base::Json& value) {
  auto text = base::read_json_string(value);
  if (text && !is_known_mode(*text)) return base::fail("unknown discussion mode");
  return text;
}

base::Result<SpawnDiscussionPayload> SpawnDiscussionPayload::deserialize(const base::Json& value) {
  using P = SpawnDiscussionPayload;
  // Only the selection may be left out, which is why four or five elements are accepted. Leaving
  // it out keeps the optional empty; null is refused because its reader takes strings only.
  static const auto record = base::JsonRecord<P>::structure(
      "SpawnDiscussionPayload",
      {base::json_member("session", &P::session, ipc::read_session_field),
       base::json_member("paneInstance", &P::pane_instance, ipc::PaneInstanceIdWire::deserialize),
       base::json_member("anchor", &P::anchor, read_non_empty),
       base::json_member("mode", &P::mode, read_discussion_mode),
       base::json_member("selection", &P::selection, base::read_json_string, base::JsonPresence::Defaulted)});
  return record.read(value);
}

namespace {

// The request key's object with its first two members.
base::JsonWriter begin_request_key(uint64_t session, const ipc::PaneInstanceIdWire& pane) {
  // Members are written in a fixed order, so equal payloads give equal text. The object stays open
  // for the caller's own members.
  base::JsonWriter w;
  w.begin_object().key("session").uint(session);
  ipc::json_write_pane_instance_entry(w, "paneInstance", pane);
  return w;
}

// The operation's byte, then the object.
std::string finish_request_key(char operation, base::JsonWriter& w) {
  w.end_object();
  // The count-and-character constructor is needed for the byte 0, which would end a C string
  // before it began.
  std::string key(1, operation);
  key += w.text();
  return key;
}

}  // namespace

std::string SpawnDiscussionPayload::request_key() const {
  base::JsonWriter w = begin_request_key(session, pane_instance);
  w.key("anchor").string(anchor).key("mode").string(mode);
  // An empty selection is still written, so a spawn with "" and a spawn without a selection have
  // different keys.
  if (selection) w.key("selection").string(*selection);
  return finish_request_key('\0', w);
}

base::Result<ResumeDiscussionPayload> ResumeDiscussionPayload::deserialize(const base::Json& value) {
  using P = ResumeDiscussionPayload;
  static const auto record = base::JsonRecord<P>::structure(
      "ResumeDiscussionPayload",
      {base::json_member("session", &P::session, ipc::read_session_field),
       base::json_member("paneInstance", &P::pane_instance, ipc::PaneInstanceIdWire::deserialize),
       base::json_member("discussion", &P::discussion, read_non_empty)});
  return record.read(value);
}

std::string ResumeDiscussionPayload::request_key() const {
  base::JsonWriter w = begin_request_key(session, pane_instance);
  w.key("discussion").string(discussion);
  // The leading byte differs from spawn's, so the two operations can never share a key.
  return finish_request_key('\1', w);
}

base::Result<SendTurnPayload> SendTurnPayload::deserialize(const base::Json& value) {
  using P = SendTurnPayload;
  // The text uses the plain string reader, so an empty turn passes here while an empty discussion
  // id does not.
  static const auto record = base::JsonRecord<P>::structure(
      "SendTurnPayload", {base::json_member("session", &P::session, ipc::read_session_field),
                          base::json_member("paneInstance", &P::pane_instance, ipc::PaneInstanceIdWire::deserialize),
                          base::json_member("discussion", &P::discussion, read_non_empty),
                          base::json_member("text", &P::text, base::read_json_string)});
  return record.read(value);
}

}  // namespace scrivlane::discussions::commands
