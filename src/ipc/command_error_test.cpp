/*
 * Compares exact texts for three helpers: the JSON of a command error, the message taken from a
 * caught exception, and a pane instance written into an open JSON object.
 */
#include "ipc/command_error.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "ipc/pane_instance_wire.h"
#include "ipc/panic_message.h"

namespace scrivlane::ipc {
namespace {

TEST(CommandErrorToJson, PresentMembersInKeyOrder) {
  EXPECT_EQ(base::compact_json(command_error_to_json(V2CommandError::stale_client())), R"({"code":"stale-client"})");
  // A default nlohmann::json is null, so `data` is present here and must be written, unlike the
  // absent `detail`.
  EXPECT_EQ(base::compact_json(command_error_to_json(V2CommandError{"x-y", std::nullopt, nlohmann::json()})),
            R"({"code":"x-y","data":null})");
  V2CommandError full{"operation-id-conflict", "detail \"q\"", nlohmann::json{{"b", 1}, {"a", {1, 2}}}};
  EXPECT_EQ(base::compact_json(command_error_to_json(full)),
            R"({"code":"operation-id-conflict","data":{"a":[1,2],"b":1},"detail":"detail \"q\""})");
  EXPECT_EQ(base::compact_json(command_error_to_json(V2CommandError::with_detail("read-failed", ""))),
            R"({"code":"read-failed","detail":""})");
}

// `n` counts units, not bytes, so a multi-byte character repeated 300 times is 300 characters.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(unit);
  return out;
}

// The limit counts characters: 300 pass unchanged, 301 become 300 plus an ellipsis. An invalid
// byte is replaced by U+FFFD.
TEST(PanicMessage, ClipsAtThreeHundredCharacters) {
  EXPECT_EQ(clip_panic_text(repeat("a", 300)), repeat("a", 300));
  EXPECT_EQ(clip_panic_text(repeat("a", 301)), repeat("a", 300) + "\u2026");
  EXPECT_EQ(clip_panic_text(repeat("中", 300)), repeat("中", 300));  // 900 bytes, not clipped
  EXPECT_EQ(clip_panic_text(repeat("中", 301)), repeat("中", 300) + "\u2026");
  EXPECT_EQ(clip_panic_text("bad \xff"), "bad \uFFFD");

  // Taking `thrown` by value turns a string literal into a const char*, the type that is then
  // thrown.
  auto caught = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return panic_message(std::current_exception());
    }
  };
  EXPECT_EQ(caught(std::runtime_error("boom")), "boom");
  EXPECT_EQ(caught(std::string(301, 'x')), std::string(300, 'x') + "\u2026");
  EXPECT_EQ(caught("static text"), "static text");
  // Neither an int nor a null exception pointer has a text, so both give the fixed one.
  EXPECT_EQ(caught(42), "non-string panic payload");
  EXPECT_EQ(panic_message(nullptr), "non-string panic payload");
}

// The entry writer leaves the object open, and the caller must close it.
TEST(PaneInstanceEntry, CommaOnlyAfterAMember) {
  const PaneInstanceIdWire pane{"01J0000000000000000000000A:3", 7};
  base::JsonWriter first;
  first.begin_object();
  json_write_pane_instance_entry(first, "originPane", pane);
  first.end_object();
  EXPECT_EQ(first.text(), R"({"originPane":{"clientRun":"01J0000000000000000000000A:3","sequence":7}})");

  base::JsonWriter second;
  second.begin_object().key("kind").string("pane").key("session").uint(2);
  json_write_pane_instance_entry(second, "paneInstance", pane);
  second.end_object();
  EXPECT_EQ(second.text(),
            R"({"kind":"pane","session":2,"paneInstance":{"clientRun":"01J0000000000000000000000A:3","sequence":7}})");
}

}  // namespace
}  // namespace scrivlane::ipc
