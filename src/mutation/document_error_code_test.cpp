/*
 * Checks the error table from outside, first with whole error texts, to pin down how prefix, code
 * and detail are split, and then with bare codes, to pin down which ones pass through unchanged.
 */
#include "mutation/document_error_code.h"

#include <gtest/gtest.h>

namespace scrivlane::mutation {
namespace {

using E = ipc::V2CommandError;

TEST(DocumentErrorCode, MapsPrefixCodeAndDetail) {
  // Exactly one space separates code and detail: "rv:mystery  word" keeps its second space in "
  // word", and "rv:unknown-node " leaves an empty detail, which is dropped. The prefix is matched
  // with its letter case, so "RV:write-failed" counts as plain text and is answered whole.
  const struct {
    std::string_view text;
    E answer;
  } cases[] = {
      {"rv:stale-document", E::of("stale-session")},
      {"rv:stale-document gone", E::with_detail("stale-session", "gone")},
      {"rv:transition-in-progress", E::of("operation-capacity")},
      {"rv:unknown-node 01HX", E::with_detail("unknown-node", "01HX")},
      {"rv:unknown-node ", E::of("unknown-node")},
      {"rv:mystery  word", E::with_detail("invalid-target", " word")},
      {"rv:", E::with_detail("invalid-target", "rv:")},
      {"rv: more text", E::with_detail("invalid-target", "rv: more text")},
      {"", E::with_detail("invalid-target", "")},
      {"rv", E::with_detail("invalid-target", "rv")},
      {"model revision exhausted", E::with_detail("invalid-target", "model revision exhausted")},
      {"rv:embed-cycle A → B → A", E::with_detail("embed-cycle", "A → B → A")},
      {"rv:write-failed /d/x at rename: boom", E::with_detail("write-failed", "/d/x at rename: boom")},
      {"RV:write-failed", E::with_detail("invalid-target", "RV:write-failed")},
  };
  for (const auto& c : cases) EXPECT_EQ(document_error_code(base::Error(std::string(c.text))), c.answer) << c.text;
}

TEST(DocumentErrorCode, KeepsTheTwentyFourCodesAndNoOthers) {
  // Written out by hand because the table itself is private to its source file; this copy is what
  // notices a dropped or misspelled code.
  const std::string_view kept[] = {
      "write-failed",      "conflict-held",   "external-change",      "role-node-fixed",         "conflict-not-held",
      "unknown-node",      "root-fixed",      "root-no-siblings",     "root-title-is-file",      "too-deep",
      "already-top-level", "no-next-sibling", "into-own-subtree",     "already-first",           "already-last",
      "already-in-place",  "aside-boundary",  "already-in-graveyard", "purge-outside-graveyard", "nothing-to-undo",
      "nothing-to-redo",   "embed-cycle",     "verb-invariant",       "split-conflict"};
  for (std::string_view code : kept) {
    EXPECT_EQ(document_error_code(base::Error::rv(code)), E::of(code)) << code;
  }
  // Names that are valid answers, such as "stale-session", are not kept when they arrive as inner
  // codes, and "Unknown-node" shows that letter case matters. The detail "d" survives in each
  // case.
  for (std::string_view other : {"invalid-target", "stale-session", "operation-capacity", "internal-panic",
                                 "stale-client", "export-failed", "Unknown-node"}) {
    EXPECT_EQ(document_error_code(base::Error::rv(other, "d")), E::with_detail("invalid-target", "d")) << other;
  }
}

}  // namespace
}  // namespace scrivlane::mutation
