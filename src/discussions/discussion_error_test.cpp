/*
 * Runs the error mapping over a table of texts and compares each resulting wire error with the
 * expected one. Ordinary texts stand beside near misses, such as a missing trailing space or an
 * added full stop, so that swapping an exact match for a prefix match, or the reverse, makes a row
 * fail.
 */
#include "discussions/discussion_error.h"

#include <gtest/gtest.h>

namespace scrivlane::discussions {
namespace {

// The rows are written out by hand rather than derived from the mapping's own tables, so a code or
// prefix added there stays uncovered until it gets a row here.
TEST(DiscussionErrorToWire, MapsEveryKindOfText) {
  struct Case {
    const char* text;
    const char* code;
    // None means no detail at all, which differs from an empty one: "rv:read-failed " expects
    // none, while the empty plain text expects a detail of zero length.
    std::optional<std::string> detail;
  } cases[] = {
      {"rv:read-failed", "read-failed", std::nullopt},
      {"rv:read-failed ", "read-failed", std::nullopt},
      {"rv:read-failed disk gone", "read-failed", "disk gone"},
      {"rv:write-failed No space", "write-failed", "No space"},
      {"rv:discussion-cli-missing x", "discussion-cli-missing", "x"},
      {"rv:discussion-key-missing", "discussion-key-missing", std::nullopt},
      {"rv:discussion-spawn-failed y", "discussion-spawn-failed", "y"},
      {"rv:discussion-engine-stopped", "discussion-engine-stopped", std::nullopt},
      {"rv:discussion-web-unsupported z", "discussion-web-unsupported", "z"},
      {"rv:transition-in-progress", "discussion-failed", "rv:transition-in-progress"},
      {"rv:", "discussion-failed", "rv:"},
      {"discussion is owned by another pane", "stale-pane", "discussion is owned by another pane"},
      {"discussion is owned by another pane.", "invalid-target", "discussion is owned by another pane."},
      {"invalid discussion id", "invalid-target", "invalid discussion id"},
      {"unknown node n1", "invalid-target", "unknown node n1"},
      {"unknown", "discussion-failed", "unknown"},
      {"no document open", "invalid-target", "no document open"},
      {"discussion is not live", "invalid-target", "discussion is not live"},
      {"discussion is closing", "invalid-target", "discussion is closing"},
      {"discussion belongs to another document", "invalid-target", "discussion belongs to another document"},
      {"cannot read discussion: gone", "invalid-target", "cannot read discussion: gone"},
      {"bad discussion file: x", "invalid-target", "bad discussion file: x"},
      {"discussion id mismatch (file does not match its name)", "invalid-target",
       "discussion id mismatch (file does not match its name)"},
      {"the anchor node no longer exists", "invalid-target", "the anchor node no longer exists"},
      {"document has no parent directory", "discussion-failed", "document has no parent directory"},
      {"discussion registry poisoned", "discussion-failed", "discussion registry poisoned"},
      {"ab", "discussion-failed", "ab"},
      {"", "discussion-failed", ""},
  };
  for (const Case& c : cases) {
    // The last member is expected to be empty in every row. EXPECT_EQ does not end the test, so
    // later rows still run, and the streamed text tells which row failed.
    EXPECT_EQ(discussion_error_to_wire(base::Error(c.text)), (ipc::V2CommandError{c.code, c.detail, std::nullopt}))
        << c.text;
  }
}

}  // namespace
}  // namespace scrivlane::discussions
