#include "base/text_buffer_pool.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"

namespace scrivlane::base {
namespace {

TEST(TextBufferPool, KeepsLargeBuffersAndHandsTheSmallestFittingOneOut) {
  // Whatever earlier tests left in the pool is taken out first.
  for (int i = 0; i < 8; ++i) (void)take_text_buffer(1);

  std::string large;
  large.reserve(size_t{1} << 20);
  large = "text";
  const char* large_memory = large.data();
  std::string medium(kPooledTextBytes * 2, 'x');
  const char* medium_memory = medium.data();
  std::string small(kPooledTextBytes / 2, 'x');
  give_back_text_buffer(std::move(large));
  give_back_text_buffer(std::move(medium));
  give_back_text_buffer(std::move(small));
  EXPECT_TRUE(large.empty());

  std::string first = take_text_buffer(kPooledTextBytes);
  EXPECT_EQ(first.data(), medium_memory);
  EXPECT_TRUE(first.empty());
  std::string second = take_text_buffer(kPooledTextBytes);
  EXPECT_EQ(second.data(), large_memory);
  EXPECT_TRUE(second.empty());
  // The small one was not kept: a new buffer of the asked size.
  std::string third = take_text_buffer(kPooledTextBytes * 3);
  EXPECT_GE(third.capacity(), kPooledTextBytes * 3);

  // A long text written by the JSON writer goes into a kept buffer, and is written as usual.
  give_back_text_buffer(std::move(second));
  JsonWriter w;
  w.begin_array();
  const std::string piece(1000, 'a');
  for (int i = 0; i < 100; ++i) w.string(piece);
  w.end_array();
  std::string text = w.take();
  EXPECT_EQ(text.data(), large_memory);
  EXPECT_EQ(text.size(), 2 + 100 * 1002 + 99);
  EXPECT_EQ(text.substr(0, 4), "[\"aa");
  EXPECT_EQ(text.substr(text.size() - 4), "aa\"]");
}

}  // namespace
}  // namespace scrivlane::base
