/*
 * Checks which JSON forms of a pane instance are read and how the others are refused, then the
 * mapping from key names to fields. Refusals are matched by the start of their message, which
 * tells the failing rule apart without fixing the whole text.
 */
#include "ipc/pane_instance_wire.h"

#include <gtest/gtest.h>

namespace scrivlane::ipc {
namespace {

TEST(PaneInstanceIdWire, ReadsObjectsAndPairs) {
  const PaneInstanceIdWire pane{"run-1", 3};
  // The members are given in reverse order here to show that the object form goes by name, while
  // the pair below goes by position.
  EXPECT_EQ(*PaneInstanceIdWire::deserialize(base::Json::parse(R"({"sequence": 3, "clientRun": "run-1"})")), pane);
  EXPECT_EQ(*PaneInstanceIdWire::deserialize(base::Json::parse(R"(["run-1", 3])")), pane);
  // The upper bound itself is accepted; the refused list holds the next integer, 9007199254740992.
  EXPECT_TRUE(PaneInstanceIdWire::deserialize(base::Json::parse(R"(["r", 9007199254740991])")));

  // `starts` is a prefix: "invalid length 1" leaves whatever follows in the message unchecked.
  struct Case {
    const char* json;
    const char* starts;
  } refused[] = {
      {R"(["r", 0])", "paneInstance.sequence must be an integer in 1..=9007199254740991, got 0"},
      {R"(["r", 9007199254740992])",
       "paneInstance.sequence must be an integer in 1..=9007199254740991, got 9007199254740992"},
      {R"(["r", -1])", "invalid value: integer `-1`"},
      {R"(["", 1])", "client run id must be a non-empty string"},
      {R"(["r"])", "invalid length 1"},
      {R"(["r", 1, 2])", "invalid length 3"},
      {R"({"clientRun": "r"})", "missing field `sequence`"},
      {R"({"clientRun": "r", "sequence": 1, "x": 1})", "unknown field `x`"},
      {R"("r")", "invalid type: string"},
  };
  for (const Case& c : refused) {
    auto read = PaneInstanceIdWire::deserialize(base::Json::parse(c.json));
    // Stops before error() is called on a result that holds a value.
    ASSERT_FALSE(read) << c.json;
    EXPECT_TRUE(read.error().text().starts_with(c.starts)) << c.json << " -> " << read.error().text();
  }

  EXPECT_EQ(*PaneInstanceIdWire::field_from_key("clientRun"), PaneInstanceIdWire::Field::ClientRun);
  EXPECT_EQ(*PaneInstanceIdWire::field_from_key("sequence"), PaneInstanceIdWire::Field::Sequence);
  EXPECT_EQ(PaneInstanceIdWire::field_from_key("session").error().text(),
            "unknown field `session`, expected `clientRun` or `sequence`");
}

}  // namespace
}  // namespace scrivlane::ipc
