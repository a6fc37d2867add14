// The short form of a discussion record that replies carry, its JSON form, and the check that a
// record's mode and state are ones the commands understand.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "discussions/record/discussion_file.h"
#include "ipc/command_context.h"
#include "ipc/command_error.h"

namespace scrivlane::discussions {

// The "sources" member of summaries and of a whole record sent to the page.
struct SourceRefs {
  // A compact array of {"title" (only when present), "url"}, written as the next value of `w`.
  static void serialize(base::JsonWriter& w, std::span<const record::SourceRef> sources);
};

struct DiscussionSummary {
  std::string id;
  std::string anchor;
  std::string anchor_title;
  std::string mode;
  std::string state;
  std::string updated_at;
  uint64_t turns = 0;
  std::optional<std::string> summary;
  std::vector<record::SourceRef> sources;
  bool live = false;

  // The fields of `file` (the count of its turns, its sources copied whole) and `live`.
  static DiscussionSummary from_file(const record::DiscussionFile& file, bool live);

  // A deep copy (what the pane registry keeps and replays).
  DiscussionSummary clone() const { return *this; }

  // The compact object {"id","anchor","anchorTitle","mode","state","updatedAt","turns","summary"
  // (null when none),"sources","live"}, written as the next value of `w`.
  void serialize(base::JsonWriter& w) const;
  std::string serialize() const;

  friend bool operator==(const DiscussionSummary&, const DiscussionSummary&) = default;
};

// "chat", "audit", "research", "reverse-outline", or "custom:" followed by a valid mode name.
bool is_known_mode(std::string_view mode);
// "open", "distilled" or "discarded".
bool is_known_state(std::string_view state);

// The summary back when its mode and state are known; else {"invalid-target", "discussion
// contains an unsupported mode or state"}.
std::expected<DiscussionSummary, ipc::V2CommandError> check_discussion_record(DiscussionSummary summary);

// The answer of a command whose result is a summary: its JSON text, or the error as it is.
ipc::CommandAnswer<std::string> reply_discussion_summary(std::expected<DiscussionSummary, ipc::V2CommandError> result);

}  // namespace scrivlane::discussions
