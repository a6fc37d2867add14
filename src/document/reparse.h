// Re-reading an edited model through its own text.
//
// An edited model is never trusted directly: reparse_model renders it, makes sure only the
// rightful heading carries each node id and each special role, and parses the text again with the
// ids kept. The outline of the result is the one the heading levels imply, exactly as if the user
// had typed the change into the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/id_source.h"
#include "document/model.h"

namespace scrivlane::document {

// Given only by the body capture: the captured node and a byte offset into its (new) body. Headings
// typed into the body from that offset on win ids and roles that no section holds yet, over
// copies elsewhere in the text.
struct CaptureHint {
  std::string node;
  size_t offset = 0;
};

// The document that `model`'s text describes:
// 1. children lists are put in order_aside_children order (aside sections follow their ordinary
//    siblings);
// 2. the model is rendered; each node id is owned by the heading line of the node holding it in the
//    model, each role by its carrier's heading line (with a hint, also by headings in the hinted
//    region for ids and roles without an owner);
// 3. a heading line elsewhere carrying an owned id gets a fresh id from `ids`, and loses every role
//    token of an owned role;
// 4. the text is parsed with normalisation off and `root_title`.
// Every node of the result that reads the same as the node of that id in `model` is that node,
// shared; of the others, each body and heading line that reads the same is shared, and every other
// text has a buffer of its own (nothing keeps the rendered text alive).
// Never fails; callers judge the result with Document::validate.
// With `as_loaded`, the parse normalises headings as the load does (setext and indented headings
// become "#" lines), for text typed outside the load whose read can open or close a block around
// text that followed it; the result's `rewritten` flag is then left false.
Document reparse_model(const Document& model, std::string_view root_title,
                       const std::optional<CaptureHint>& hint = std::nullopt, const base::IdSource& ids = {},
                       bool as_loaded = false);

// The whole re-read of `edited` without reading the whole text, where that is provably the same:
// `edited` is `before` after an edit, and `before` is a model that reads back as it is (a parse or
// a re-read; every body but the last ends outside any open block and with a line break: every
// model the document store installs is one, an undo or redo step included, which re-reads a model
// whose carried bodies would break it). Only the
// sections whose heading line or body changed, and the last sections of `before` and of `edited`,
// are read again; every other section keeps its texts and fields and only takes the parent and
// children its levels give. On true, `edited` has become exactly reparse_model(edited,
// root_title), every node of it kept under the parent its levels imply, and only the nodes whose
// fields changed were written (the others stay shared with the copies they were shared with). On
// false `edited` is unchanged and the caller re-reads the whole text: a re-read section would leave a block open
// before the next heading, would hold a heading of its own, carries a marker that is not its own
// or role tokens it does not hold, a role would be repaired, or the root or the outline's end
// changed in a way only the whole read decides.
bool reparse_edited_in_place(const Document& before, Document& edited, std::string_view root_title);

// Switches the shortcut above off (it then always answers false) or back on, process-wide, so that
// tests can compare every verb with the whole re-read. A test that switches it off switches it on.
void set_reparse_shortcut_for_testing(bool on);

}  // namespace scrivlane::document
