/*
 * Checks the mapping from material error texts to command errors with a table of texts and
 * expected errors run through one loop, then the optional text for a transition under way. The
 * table holds exact matches, prefix matches and texts that only resemble them, which must end in
 * the fallback code.
 */
#include "materials/material_error.h"

#include <gtest/gtest.h>

namespace scrivlane::materials {
namespace {

using E = ipc::V2CommandError;

TEST(MaterialError, MapsTextsInOrder) {
  // Near misses mark the edges of the rules: "cannot write material:" with nothing after it still
  // matches its prefix, "cannot write materia" stops short of the final letter and colon, and a
  // capital "C" fails because the comparison respects case. The empty text begins with none of the
  // prefixes and takes the fallback with an empty detail.
  struct Case {
    std::string text;
    E error;
  } cases[] = {
      {"rv:stale-document", E::of("stale-session")},
      {"rv:transition-in-progress", E::with_detail("operation-capacity", "rv:transition-in-progress")},
      // Only the exact texts: with a detail they fall through to the last rule.
      {"rv:stale-document x", E::with_detail("invalid-target", "rv:stale-document x")},
      {"rv:transition-in-progress x", E::with_detail("invalid-target", "rv:transition-in-progress x")},
      {"cannot create materials dir: Permission denied (os error 13)",
       E::with_detail("write-failed", "cannot create materials dir: Permission denied (os error 13)")},
      {"cannot create blobs dir: x", E::with_detail("write-failed", "cannot create blobs dir: x")},
      {"cannot copy file: x", E::with_detail("write-failed", "cannot copy file: x")},
      {"cannot place file: x", E::with_detail("write-failed", "cannot place file: x")},
      {"cannot write material: x", E::with_detail("write-failed", "cannot write material: x")},
      {"cannot delete material: x", E::with_detail("write-failed", "cannot delete material: x")},
      {"state lock poisoned", E::with_detail("write-failed", "state lock poisoned")},
      {"cannot write material:", E::with_detail("write-failed", "cannot write material:")},
      {"cannot write materia", E::with_detail("invalid-target", "cannot write materia")},
      {"Cannot write material: x", E::with_detail("invalid-target", "Cannot write material: x")},
      {"invalid material id", E::with_detail("invalid-target", "invalid material id")},
      {"cannot read material: x", E::with_detail("invalid-target", "cannot read material: x")},
      {"bad material file: x", E::with_detail("invalid-target", "bad material file: x")},
      {"material id mismatch (file does not match its name)",
       E::with_detail("invalid-target", "material id mismatch (file does not match its name)")},
      {"the anchor node no longer exists", E::with_detail("invalid-target", "the anchor node no longer exists")},
      {"document has no parent directory", E::with_detail("invalid-target", "document has no parent directory")},
      {"", E::with_detail("invalid-target", "")},
  };
  for (const Case& c : cases) {
    E got = map_material_error(c.text);
    // The input is printed on a mismatch, since one assertion serves the whole table.
    EXPECT_EQ(got, c.error) << c.text;
    EXPECT_FALSE(got.data.has_value());
  }
}

TEST(MaterialError, TransitionInProgress) {
  EXPECT_EQ(transition_in_progress_error(true), "rv:transition-in-progress");
  // No transition must give an absent value, not an empty string.
  EXPECT_EQ(transition_in_progress_error(false), std::nullopt);
}

}  // namespace
}  // namespace scrivlane::materials
