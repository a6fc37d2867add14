/*
 * Builds the short form of a discussion record, writes it as JSON and checks its mode and state. A
 * command makes a summary with from_file, may pass it through check_discussion_record, and hands
 * the result to reply_discussion_summary, which turns it into text or passes the error on.
 */
#include "discussions/discussion_summary.h"

#include "modes/mode_file.h"

namespace scrivlane::discussions {

void SourceRefs::serialize(base::JsonWriter& w, std::span<const record::SourceRef> sources) {
  w.begin_array();
  for (const record::SourceRef& source : sources) {
    w.begin_object();
    // An absent title leaves the key out altogether, unlike the summary field below, which is
    // written as null.
    if (source.title) w.key("title").string(*source.title);
    w.key("url").string(source.url);
    w.end_object();
  }
  w.end_array();
}

DiscussionSummary DiscussionSummary::from_file(const record::DiscussionFile& file, bool live) {
  // The values are matched to fields by position, so this order must follow the declaration; two
  // swapped strings would still compile.
  return DiscussionSummary{file.id,         file.anchor,       file.anchor_title, file.mode,    file.state,
                           file.updated_at, file.turns.size(), file.summary,      file.sources, live};
}

void DiscussionSummary::serialize(base::JsonWriter& w) const {
  w.begin_object();
  w.key("id").string(id);
  w.key("anchor").string(anchor);
  w.key("anchorTitle").string(anchor_title);
  w.key("mode").string(mode);
  w.key("state").string(state);
  w.key("updatedAt").string(updated_at);
  w.key("turns").uint(turns);
  w.key("summary");
  if (summary) {
    w.string(*summary);
  } else {
    w.null();
  }
  w.key("sources");
  SourceRefs::serialize(w, sources);
  w.key("live").boolean(live);
  w.end_object();
}

std::string DiscussionSummary::serialize() const {
  base::JsonWriter w;
  serialize(w);
  return w.take();
}

bool is_known_mode(std::string_view mode) {
  if (mode == "chat" || mode == "audit" || mode == "research" || mode == "reverse-outline") return true;
  constexpr std::string_view kCustom = "custom:";
  // The prefix is cut off before the name check: "custom:Critic" tests "Critic", and a bare
  // "custom:" tests an empty name.
  return mode.starts_with(kCustom) && modes::is_valid_mode_name(mode.substr(kCustom.size()));
}

bool is_known_state(std::string_view state) { return state == "open" || state == "distilled" || state == "discarded"; }

std::expected<DiscussionSummary, ipc::V2CommandError> check_discussion_record(DiscussionSummary summary) {
  if (is_known_mode(summary.mode) && is_known_state(summary.state)) return summary;
  return std::unexpected(
      ipc::V2CommandError::with_detail("invalid-target", "discussion contains an unsupported mode or state"));
}

ipc::CommandAnswer<std::string> reply_discussion_summary(std::expected<DiscussionSummary, ipc::V2CommandError> result) {
  // The error is wrapped as a command failure, with its code and detail untouched.
  if (!result) return std::unexpected(ipc::CommandFailure{std::move(result.error())});
  return result->serialize();
}

}  // namespace scrivlane::discussions
