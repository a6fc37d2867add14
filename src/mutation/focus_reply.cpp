/*
 * Writes a structural command's success as one JSON text and passes a failure on as it came.
 */
#include "mutation/focus_reply.h"

#include "base/json_writer.h"

namespace scrivlane::mutation {

std::string FocusReply::serialize() const {
  base::JsonWriter w;
  w.begin_object().key("focus").string(focus).key("snapshot");
  // The key is already written, so the snapshot has to supply exactly one value here.
  snapshot->serialize(w);
  w.end_object();
  return w.take();
}

ipc::CommandAnswer<std::string> reply_with_focus(std::expected<FocusReply, ipc::V2CommandError> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return outcome->serialize();
}

}  // namespace scrivlane::mutation
