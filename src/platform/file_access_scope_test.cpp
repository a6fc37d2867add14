#include "platform/file_access_scope.h"

#include <gtest/gtest.h>

namespace scrivlane::platform {
namespace {

TEST(FileAccessScope, AFolderPatternAllowsWhatLiesBelowItAndPatternsOnlyAccumulate) {
  FileAccessScope scope;
  EXPECT_FALSE(scope.allows("/docs/a.png"));
  ASSERT_TRUE(scope.allow("/docs/**").has_value());
  ASSERT_TRUE(scope.allow("/one/file.png").has_value());
  ASSERT_TRUE(scope.allow("/docs/**").has_value());
  EXPECT_EQ(scope.patterns(), (std::vector<std::string>{"/docs/**", "/one/file.png"}));
  EXPECT_TRUE(scope.allows("/docs/a.png"));
  EXPECT_TRUE(scope.allows("/docs/img/b.png"));
  EXPECT_FALSE(scope.allows("/docs"));
  EXPECT_FALSE(scope.allows("/docs2/a.png"));
  EXPECT_TRUE(scope.allows("/one/file.png"));
  EXPECT_FALSE(scope.allows("/one/other.png"));

  EXPECT_EQ(scope.allow("docs/**").error().text(), "invalid file-access pattern docs/**");
  EXPECT_FALSE(scope.allow(std::string_view("/a\0b", 4)).has_value());
  EXPECT_EQ(scope.patterns().size(), 2u);
}

}  // namespace
}  // namespace scrivlane::platform
