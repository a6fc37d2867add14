// The texts that tell an engine what it needs to know: who it is (the persona), where in the
// document the discussion is anchored (the passage context), and, for an engine that lost its
// session, the replay of the archived turns. Pure text builders: they take no lock and cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discussions/record/discussion_file.h"
#include "document/model.h"

namespace scrivlane::engines {

// The closing request (215 bytes): the last words of a recovery prompt that closes, and the text
// the distill and discard commands send to a live engine.
inline constexpr std::string_view kClosingRequest =
    "The writer is closing this discussion. For the archive, summarize it in at most 5 bullets of key claims "
    "and decisions, followed by a `Sources:` list of URLs if any were used. Reply in the language of the "
    "discussion.";

// The last words of a recovery prompt that continues (138 bytes).
inline constexpr std::string_view kContinuingRequest =
    "Continue the discussion naturally. If the last message is from the writer, respond to it; otherwise "
    "briefly confirm you are back and wait.";

// The custom persona's preamble followed by the setup's persona when the record has a custom setup;
// otherwise the text of the mode "audit", "reverse-outline" or "research" (compared exactly), and
// the chat text for every other mode.
std::string persona_prompt(const discussions::record::DiscussionFile& record);

// " (rel=R, epi=E)" with the items the section has (an empty rel or epi still counts); empty
// without either.
std::string node_marks(const document::Node& node);

// The entries of the anchored section's siblings, in the parent's order: each title with its marks,
// the anchored one preceded by "▶ ". Empty without a parent in the document; missing ids skipped.
std::vector<std::string> sibling_entries(const document::Document& doc, const document::Node& anchored);

// The entries of the section's children, in order, each title with its marks; missing ids skipped.
std::vector<std::string> child_entries(const document::Document& doc, const document::Node& node);

// Where the discussion is anchored: the mode, the path of non-empty titles from the outermost
// section to the anchored one, its heading with marks and body, the rel=but note, its siblings
// and children, and the passage quoted line by line when it holds more than white space. Begins
// with two line feeds, so that it follows the persona directly. The anchored node must be in the
// document (an unknown id gives an empty text).
std::string passage_context(const document::Document& doc, std::string_view anchor, std::string_view mode,
                            std::optional<std::string_view> passage);

// passage_context of the record's anchor with its mode and no passage; empty when the anchor is
// not in the document.
std::string recovery_context(const document::Document& doc, const discussions::record::DiscussionFile& record);

// The replay for an engine that lost its session: the header, the error-free turns (all when
// their texts hold at most 16,000 characters together, else the summary block when the record
// has a summary and the last six), a line feed and the closing or the continuing request.
std::string recovery_prompt(const discussions::record::DiscussionFile& record, bool closing);

}  // namespace scrivlane::engines
