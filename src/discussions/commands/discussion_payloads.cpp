#include "discussions/commands/discussion_payloads.h"

#include "ipc/session_field.h"

namespace scrivlane::discussions::commands {

namespace {

base::Result<std::string> read_non_empty(const base::Json& value) {
  auto text = base::read_json_string(value);
  if (text && text->empty()) return base::fail("value must not be empty");
  return text;
}

}  // namespace

base::Result<ListDiscussionsPayload> ListDiscussionsPayload::deserialize(const base::Json& value) {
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
  static const auto record = base::JsonRecord<P>::structure(
      "ReanchorDiscussionPayload",
      {base::json_member("session", &P::session, ipc::read_session_field),
       base::json_member("paneInstance", &P::pane_instance, ipc::PaneInstanceIdWire::deserialize),
       base::json_member("discussion", &P::discussion, read_non_empty),
       base::json_member("anchor", &P::anchor, read_non_empty)});
  return record.read(value);
}

}  // namespace scrivlane::discussions::commands
