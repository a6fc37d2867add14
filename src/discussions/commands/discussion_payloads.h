// The payloads of the discussion commands that name a document session, and a pane and a
// discussion of it.
#pragma once

#include <cstdint>
#include <optional>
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

// A known discussion mode ("chat", "audit", "research", "reverse-outline", or "custom:" and a valid
// mode name) read from a string; any other string is "unknown discussion mode".
base::Result<std::string> read_discussion_mode(const base::Json& value);

// The payload of spawn: {"session", "paneInstance", "anchor", "mode", "selection"?}, or those in
// that order as an array of four or five elements. The anchor a string, not empty; the mode by
// read_discussion_mode; the selection, when present, a string (null refused; "" kept).
struct SpawnDiscussionPayload {
  uint64_t session = 0;
  ipc::PaneInstanceIdWire pane_instance;
  std::string anchor;
  std::string mode;
  std::optional<std::string> selection;

  static base::Result<SpawnDiscussionPayload> deserialize(const base::Json& value);
  // The request key of the pane registry: the byte 0, then the compact object {"session",
  // "paneInstance":{"clientRun","sequence"}, "anchor", "mode", "selection" only when present}.
  std::string request_key() const;
  friend bool operator==(const SpawnDiscussionPayload&, const SpawnDiscussionPayload&) = default;
};

// The payload of resume: {"session", "paneInstance", "discussion"} or the array of those three;
// the discussion a string, not empty.
struct ResumeDiscussionPayload {
  uint64_t session = 0;
  ipc::PaneInstanceIdWire pane_instance;
  std::string discussion;

  static base::Result<ResumeDiscussionPayload> deserialize(const base::Json& value);
  // The byte 1, then the compact object {"session", "paneInstance":{"clientRun","sequence"},
  // "discussion"}.
  std::string request_key() const;
  friend bool operator==(const ResumeDiscussionPayload&, const ResumeDiscussionPayload&) = default;
};

// The payload of send_turn: {"session", "paneInstance", "discussion", "text"} or the array of
// those four; the discussion a string, not empty; the text any string, the empty one too.
struct SendTurnPayload {
  uint64_t session = 0;
  ipc::PaneInstanceIdWire pane_instance;
  std::string discussion;
  std::string text;

  static base::Result<SendTurnPayload> deserialize(const base::Json& value);
  friend bool operator==(const SendTurnPayload&, const SendTurnPayload&) = default;
};

}  // namespace scrivlane::discussions::commands
