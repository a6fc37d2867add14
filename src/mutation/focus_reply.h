// The answer of the structural commands: which section the page selects next, and the document
// after the change.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "ipc/command_context.h"
#include "ipc/command_error.h"
#include "store/snapshot.h"

namespace scrivlane::mutation {

struct FocusReply {
  // The node the page should select (a node id or "root").
  std::string focus;
  // The document after the change; it travels in the reply only and is never queued.
  std::shared_ptr<const store::DocumentSnapshot> snapshot;

  // The compact object {"focus": text, "snapshot": object}, in this order (the snapshot as its
  // own writer writes it). Needs a snapshot.
  std::string serialize() const;
};

// The command's answer for `outcome`: the written reply, or the error unchanged. The one wrapper
// answers it (resolving with the reply's text, rejecting with the error's object).
ipc::CommandAnswer<std::string> reply_with_focus(std::expected<FocusReply, ipc::V2CommandError> outcome);

}  // namespace scrivlane::mutation
