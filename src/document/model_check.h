// Judging the re-read of an edited model, and creating the special sections through it.
//
// Every operation that edits a model (a verb, a merge, the inbox capture, the creation of a
// special section) ends by re-reading it through its own text (reparse_model). A body that ends
// inside an open fenced code block, HTML block or comment takes in every line after it on that
// read, so a heading the edit put after such a body would vanish into it. The check here compares
// the edited model with its re-read and refuses such a result before anything is installed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/id_source.h"
#include "document/model.h"

namespace scrivlane::document {

// Passes when `reread` (reparse_model of `edited`) kept the outline that `edited` asks for: every
// node of `edited`'s outline is in `reread`, under the parent the heading levels of `edited`
// imply in its text order (children in order_aside_children order; a node's parent is the nearest
// earlier node of a smaller level, or the root). `edited` is the model right before its re-read:
// the nodes the operation deleted or absorbed are gone from it and those it created are in it.
// `what` names the operation ("status", "the captured note", "the inbox", ...); `created`, when
// given, is the section the operation created.
// The first broken node in outline order decides the refusal, "rv:verb-invariant" with:
// - the created section missing: "{what}: would land inside a fence, comment or raw block left
//   open{location}", the location " in 「{title}」" naming the first section (outline order of
//   `reread`) whose body holds "rv:{id}", or empty when none does;
// - another section missing: "「{host}」 ends inside an open code block: {what} would hide
//   「{title}」" ("HTML block", "comment" or "front matter" for the other open blocks), the host
//   found as above; "{what} would lose 「{title}」" when no body holds its marker;
// - a section under another parent: "{what} would move 「{title}」".
// The open block `body` leaves behind when read on its own (after a heading line, where every
// block is closed): "code block", "HTML block", "comment" or "front matter"; empty when it leaves
// none that would take in a heading line.
std::string_view open_block_at_end(std::string_view body);

// Whether `body` may stand before another section's heading line and read back as it is: it is
// empty or ends with a line feed, and leaves no block open.
bool body_closes_its_blocks(std::string_view body);

base::Result<void> check_model_invariants(const Document& edited, const Document& reread, std::string_view what,
                                          std::optional<std::string_view> created = std::nullopt);

// The special section of `role`: its id and an unchanged copy of `model` when one exists (created
// false); otherwise a new aside section titled `title` appended as the last child of the title
// node (at the level of that node's last child, or one deeper than the title node, at most 6),
// the copy reparsed with `root_title` and checked with check_model_invariants ("the inbox" or
// "the graveyard"). Never changes `model`.
struct SpecialNode {
  std::string id;
  Document model;
  bool created = false;
};
base::Result<SpecialNode> ensure_special_nodes(const Document& model, NodeRole role, std::string_view title,
                                               std::string_view root_title, const base::IdSource& ids = {});

}  // namespace scrivlane::document
