/*
 * Feeds error texts through the update mapping and compares the code and detail of each command
 * error, and checks that it carries no data.
 */
#include "update/update_error.h"

#include <gtest/gtest.h>

namespace scrivlane::update {
namespace {

// A missing detail and an empty one are different results here, which is why the expected detail
// is optional.
TEST(UpdateError, TextsBecomeCommandErrors) {
  struct Case {
    std::string text;
    std::string code;
    std::optional<std::string> detail;
  };
  // "rv:update-gh-failed " has only a blank after its code and so gives no detail. An unknown code
  // is dropped but its detail stays: "rv:weird-code some detail" keeps "some detail". With no code
  // after "rv:", the whole text is the detail, and even the empty text gives a detail that is set
  // but empty.
  for (const Case& c : std::vector<Case>{
           {"rv:update-none", "update-none", std::nullopt},
           {"rv:update-manifest expected 0.17.0, got 0.17.1", "update-manifest", "expected 0.17.0, got 0.17.1"},
           {"rv:update-gh-failed ", "update-gh-failed", std::nullopt},
           {"rv:update-gh-failed no answer after 15s", "update-gh-failed", "no answer after 15s"},
           {"rv:update-gh-missing", "update-gh-missing", std::nullopt},
           {"rv:update-parse syntax error at line 1 column 1", "update-parse", "syntax error at line 1 column 1"},
           {"rv:update-no-tag", "update-no-tag", std::nullopt},
           {"rv:update-builder bad header", "update-builder", "bad header"},
           {"rv:update-install install task was cancelled", "update-install", "install task was cancelled"},
           {"rv:weird-code some detail", "update-install", "some detail"},
           {"rv:weird-code", "update-install", std::nullopt},
           {"rv:", "update-install", "rv:"},
           {"rv: something", "update-install", "rv: something"},
           {"plain failure", "update-install", "plain failure"},
           {"", "update-install", ""},
           {"rv", "update-install", "rv"},
       }) {
    ipc::V2CommandError error = update_error_from_text(base::Error(c.text));
    EXPECT_EQ(error.code, c.code) << c.text;
    EXPECT_EQ(error.detail, c.detail) << c.text;
    EXPECT_FALSE(error.data.has_value());
  }
}

}  // namespace
}  // namespace scrivlane::update
