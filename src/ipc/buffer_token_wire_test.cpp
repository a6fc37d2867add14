/*
 * Feeds JSON texts to read_buffer_token and compares the exact error text, covering the object
 * form, the array form and values at and just past their limits.
 */
#include "ipc/buffer_token_wire.h"

#include <gtest/gtest.h>

namespace scrivlane::ipc {
namespace {

TEST(BufferTokenWireTest, ReadsBothFormsAndRefusesWithTheFieldContracts) {
  struct Case {
    const char* json;
    const char* error;  // null: accepted
  };
  // Each refused row breaks one rule, so its message does not depend on which member is checked
  // first. The accepted array holds the largest session and revision allowed.
  const Case cases[] = {
      {R"({"session":1,"node":"n","revision":0})", nullptr},
      {R"([9007199254740991,"n",9007199254740991])", nullptr},
      {R"({"session":0,"node":"n","revision":0})", "session must be an integer in 1..=9007199254740991, got 0"},
      {R"({"session":1,"node":"","revision":0})", "token.node must not be empty"},
      {R"({"session":1,"node":"n","revision":9007199254740992})",
       "token.revision must be an integer in 0..=9007199254740991, got 9007199254740992"},
      {R"({"session":1,"node":"n","revision":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"session":1,"node":7,"revision":0})", "invalid type: integer `7`, expected a string"},
      {R"({"session":1,"node":"n"})", "missing field `revision`"},
      {R"({"session":1,"node":"n","revision":0,"x":1})",
       "unknown field `x`, expected one of `session`, `node`, `revision`"},
      {R"([1,"n"])", "invalid length 2, expected struct BufferTokenWire with 3 elements"},
      {R"([1,"n",0,0])", "invalid length 4, expected fewer elements in array"},
      {R"("t")", "invalid type: string \"t\", expected struct BufferTokenWire"},
  };
  for (const Case& c : cases) {
    auto read = read_buffer_token(base::Json::parse(c.json));
    if (c.error == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a result that holds a value.
      EXPECT_TRUE(read.has_value()) << c.json << ": " << read.error().text();
    } else {
      ASSERT_FALSE(read.has_value()) << c.json;
      EXPECT_EQ(read.error().text(), c.error) << c.json;
    }
  }
  // Different numbers for session and revision would reveal swapped positions.
  EXPECT_EQ(*read_buffer_token(base::Json::parse(R"([2,"b",3])")), (BufferTokenWire{2, "b", 3}));
}

}  // namespace
}  // namespace scrivlane::ipc
