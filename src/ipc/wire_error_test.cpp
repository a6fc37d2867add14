#include "ipc/wire_error.h"

#include <gtest/gtest.h>

namespace scrivlane::ipc {
namespace {

using E = V2CommandError;

TEST(WireError, KeptRenamedUnknownAndPlainTexts) {
  static constexpr std::string_view kKept[] = {"write-failed", "external-change"};
  static constexpr WireCodes::Renamed kRenamed[] = {{"stale-document", "stale-session"},
                                                    {"transition-in-progress", "operation-capacity"}};
  static constexpr WireCodes kCodes{kKept, kRenamed, "invalid-target"};
  const struct {
    base::Error inner;
    E wire;
  } cases[] = {
      {base::Error::rv("write-failed"), E::of("write-failed")},
      {base::Error::rv("external-change", "the file changed"), E::with_detail("external-change", "the file changed")},
      {base::Error::rv("stale-document", "gone"), E::with_detail("stale-session", "gone")},
      {base::Error::rv("transition-in-progress"), E::of("operation-capacity")},
      {base::Error::rv("mystery", "secret detail"), E::with_detail("invalid-target", "secret detail")},
      {base::Error::rv("mystery"), E::of("invalid-target")},
      // A code the table renames to is not itself kept.
      {base::Error::rv("stale-session", "d"), E::with_detail("invalid-target", "d")},
      {base::Error("plain words"), E::with_detail("invalid-target", "plain words")},
      {base::Error(""), E::with_detail("invalid-target", "")},
      {base::Error("RV:write-failed"), E::with_detail("invalid-target", "RV:write-failed")},
      // "rv:" with an empty code is a plain text, kept whole.
      {base::Error("rv:"), E::with_detail("invalid-target", "rv:")},
      {base::Error("rv: more text"), E::with_detail("invalid-target", "rv: more text")},
      // The detail after the first blank, its own blanks kept; an empty one is absent.
      {base::Error("rv:write-failed  two  blanks "), E::with_detail("write-failed", " two  blanks ")},
      {base::Error("rv:write-failed "), E::of("write-failed")},
  };
  for (const auto& c : cases) {
    E got = wire_error(c.inner, kCodes);
    EXPECT_EQ(got, c.wire) << c.inner.text();
    EXPECT_FALSE(got.data.has_value()) << c.inner.text();
  }
}

}  // namespace
}  // namespace scrivlane::ipc
