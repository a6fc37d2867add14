// The payloads of the discussion commands that name a document session, and a pane and a
// discussion of it.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json_reader.h"
#include "ipc/pane_instance_wire.h"

namespace scrivlane::discussions::commands {

// The payload of list and close-all: {"session"} or [session], the session by
// ipc::read_session_field.
struct ListDiscussionsPayload {
  uint64_t session = 0;

  static base::Result<ListDiscussionsPayload> deserialize(const base::Json& value);
  friend bool operator==(const ListDiscussionsPayload&, const ListDiscussionsPayload&) = default;
};

// The payload of get, distill, close, discard, delete and stop_turn: {"session", "paneInstance",
// "discussion"} in any order, or those three in that order as an array. The session by
// ipc::read_session_field, the pane by PaneInstanceIdWire::deserialize, the discussion a string,
// the empty text refused with "value must not be empty" (its id rule is the bodies').
struct DiscussionPayload {
  uint64_t session = 0;
  ipc::PaneInstanceIdWire pane_instance;
  std::string discussion;

  static base::Result<DiscussionPayload> deserialize(const base::Json& value);
  friend bool operator==(const DiscussionPayload&, const DiscussionPayload&) = default;
};

// The payload of reanchor: DiscussionPayload's members, then "anchor" (a string, not empty).
struct ReanchorDiscussionPayload {
  uint64_t session = 0;
  ipc::PaneInstanceIdWire pane_instance;
  std::string discussion;
  std::string anchor;

  static base::Result<ReanchorDiscussionPayload> deserialize(const base::Json& value);
  friend bool operator==(const ReanchorDiscussionPayload&, const ReanchorDiscussionPayload&) = default;
};

}  // namespace scrivlane::discussions::commands
