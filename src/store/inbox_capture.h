// Capturing a text as a new note at the end of the document's inbox ("收集箱").
//
// Unlike edits of the writing surface a capture is saved at once; when that save fails the
// capture is undone completely. A capture never changes the outline around it: a text that would
// swallow later headings (an unclosed fence, comment or raw block) or whose own headings would
// move existing sections is refused and changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/doc_state.h"
#include "store/snapshot.h"

namespace scrivlane::store {

inline constexpr std::string_view kQuestionKind = "question";
inline constexpr std::string_view kInboxTooDeep = "inbox nested too deep";

struct CaptureResult {
  std::string id;  // the new note
  DocumentSnapshot snapshot;
};

// Needs: the caller holds DocState for the whole call (save and journal append included) and
// has answered an Empty slot and a wrong session; it queues or returns the snapshot only after
// releasing DocState.
//
// The text is trimmed; its first line (split at CR/LF, pieces trimmed and joined with one blank)
// is the title, prefixed with U+FF1F when `kind` is exactly "question"; the rest, trimmed, plus
// one line feed is the body (empty when there is no rest). The note is the inbox's last child, at
// the level of the inbox's last child, or one deeper than a childless inbox; the inbox is created
// when missing. A "capture" event {kind, chars (UTF-16 length of the body), src when `source` is
// given} is appended to the journal best-effort after the save.
//
// Refusals, all leaving the record unchanged: "rv:transition-in-progress", "rv:conflict-held",
// "inbox nested too deep" (a childless inbox at level 6), "rv:verb-invariant {detail}" (the re-read
// would lose or move a section, document::check_model_invariants, or the note would not land in
// the inbox), "model revision exhausted". A failed save answers the save's text
// ("rv:external-change", "rv:write-failed ...") with model, histories, revision and dirty rolled
// back; a conflict the save found stays held.
base::Result<CaptureResult> capture_to_inbox(DocumentSlot& slot, std::string_view text, std::string_view kind,
                                             std::optional<std::string_view> source, const base::IdSource& ids = {});

// The title and body a captured text gives (see above).
struct CapturedNote {
  std::string title;
  std::string body;
};
CapturedNote split_captured_text(std::string_view text, std::string_view kind);

}  // namespace scrivlane::store
