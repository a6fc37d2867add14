/*
 * Writes a capture reply as compact JSON and builds the failed form of one. The result's shape
 * follows from the variant's alternative, not from the status, so whoever fills a reply must keep
 * the two in step.
 */
#include "mutation/capture_reply.h"

#include "base/json_writer.h"

namespace scrivlane::mutation {

std::string CaptureReply::to_json() const {
  base::JsonWriter w;
  w.begin_object();
  w.key("session").uint(session).key("node").string(node).key("revision").uint(revision);
  w.key("status").string(capture_status_name(status));
  w.key("error");
  if (error) {
    // Already JSON text, so it goes in raw; string() would quote it.
    w.raw(ipc::command_error_json_text(*error));
  } else {
    w.null();
  }
  w.key("result");
  if (const auto* title = std::get_if<FocusReply>(&result)) {
    w.raw(title->serialize());
  } else if (const auto* body = std::get_if<BodyCaptureReply>(&result)) {
    w.begin_object().key("structureChanged").boolean(body->structure_changed).key("newIds").begin_array();
    for (const auto& id : body->new_ids) w.string(id);
    w.end_array().key("snapshot");
    body->snapshot.serialize(w);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

CaptureReply failed_capture(uint64_t session, std::string node, uint64_t revision, ipc::V2CommandError error) {
  // The empty result holds monostate, which is written as null.
  return CaptureReply{session, std::move(node), revision, CaptureStatus::Failed, std::move(error), {}};
}

}  // namespace scrivlane::mutation
