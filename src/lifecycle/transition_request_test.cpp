/*
 * Feeds JSON values to the request readers and compares each outcome with an exact error text, or
 * with success when the row has no text. The request rows derive from one well-formed object
 * through small copying helpers, so a row differs from a readable request only where its name
 * says. The payload and held-recovery tests build their values in place and also check that
 * different spellings of the same content read as equal. Texts are compared whole, so a change of
 * wording in a reader fails the rows that carry it.
 */
#include "lifecycle/transition_request.h"

#include <gtest/gtest.h>

namespace scrivlane::lifecycle {
namespace {

using nlohmann::json;

// All seven members are present, because a missing `expectedSession` or `conflictResolution` is
// refused even though null is accepted for both. A row that changes one member therefore fails on
// account of that member.
json valid_request() {
  return json::parse(R"({"operation":{"clientRun":"1:x","sequence":1},"expectedSession":null,
    "target":{"kind":"open","path":"/a.md"},"policy":{"kind":"preserve"},"recoveryMaterials":[],
    "recoveryPayloadDigest":"sha256:d","conflictResolution":null})");
}

// Takes `base` by value, so the caller's object stays as it was and calls can be nested:
// with(with(r, "policy", 5), "target", 5) carries both changes. An existing member is overwritten
// and a missing one is added.
json with(json base, const std::string& member, json value) {
  base[member] = std::move(value);
  return base;
}

// Erasing a name that is not there changes nothing, so a misspelt member leaves a readable request
// and its row fails for want of an error.
json without(json base, const std::string& member) {
  base.erase(member);
  return base;
}

struct Case {
  const char* name;
  json value;
  // Must not be null, since the loop looks at its first character to tell the two kinds of row
  // apart.
  const char* error;  // empty: reads
};

// Rows with two faults pin which one is reported. With policy and target both 5 the policy error
// wins, which follows the name order nlohmann::json keeps object members in, not the declaration
// order. A bad operation is likewise reported ahead of a missing target.
TEST(TransitionRequestTest, RequestTable) {
  // Being const, `r` is only read by the [] lookups in the array rows, so the members they name
  // must exist in valid_request().
  const json r = valid_request();
  // The session rows separate type from range: -1 and 1.5 fail as not being u64, while 0 and
  // 9007199254740992 are valid u64 values and get the range text. In the array form of a target
  // the reported length leaves out the kind, so ["open"] has length 0 and ["open", "/x", "/y"] has
  // length 2. Close tolerates a stray `path` in object form but refuses the extra element in array
  // form, and take-disk tolerates a stray `target`.
  const Case cases[] = {
      {"valid", r, ""},
      {"no conflictResolution", without(r, "conflictResolution"), "missing field `conflictResolution`"},
      {"no expectedSession", without(r, "expectedSession"), "missing field `expectedSession`"},
      {"session 0", with(r, "expectedSession", 0), "session must be an integer in 1..=9007199254740991, got 0"},
      {"session 2^53", with(r, "expectedSession", 9007199254740992ull),
       "session must be an integer in 1..=9007199254740991, got 9007199254740992"},
      {"session 1.5", with(r, "expectedSession", 1.5), "invalid type: floating point `1.5`, expected u64"},
      {"session -1", with(r, "expectedSession", -1), "invalid value: integer `-1`, expected u64"},
      {"session max", with(r, "expectedSession", 9007199254740991ull), ""},
      {"policy before target", with(with(r, "policy", 5), "target", 5),
       "invalid type: integer `5`, expected internally tagged enum TransitionPolicy"},
      {"bad operation before missing target", with(without(r, "target"), "operation", 1),
       "invalid type: integer `1`, expected struct OperationId"},
      {"empty digest", with(r, "recoveryPayloadDigest", ""), "value must not be empty"},
      {"null digest", with(r, "recoveryPayloadDigest", nullptr), "invalid type: null, expected a string"},
      {"null materials", with(r, "recoveryMaterials", nullptr), "invalid type: null, expected a sequence"},
      {"close with path", with(r, "target", {{"kind", "close"}, {"path", "/x"}}), ""},
      {"close array with path", with(r, "target", json::array({"close", "/x"})),
       "invalid length 1, expected 0 elements in sequence"},
      {"open without path", with(r, "target", {{"kind", "open"}}), "missing field `path`"},
      {"open empty path", with(r, "target", {{"kind", "open"}, {"path", ""}}), "value must not be empty"},
      {"open with intent", with(r, "target", {{"kind", "open"}, {"intent", "chosen"}, {"path", "/x"}}),
       "unknown field `intent`, expected `path`"},
      {"open array", with(r, "target", json::array({"open", "/x"})), ""},
      {"open array short", with(r, "target", json::array({"open"})),
       "invalid length 0, expected struct variant TransitionTarget::Open with 1 element"},
      {"open array long", with(r, "target", json::array({"open", "/x", "/y"})),
       "invalid length 2, expected 1 element in sequence"},
      {"upper case kind", with(r, "target", {{"kind", "Open"}}),
       "unknown variant `Open`, expected one of `open`, `create`, `reload`, `close`, `exit-normal`, `restart-update`"},
      {"intent chosen", with(r, "target", {{"kind", "reload"}, {"intent", "chosen"}}), ""},
      {"intent map null", with(r, "target", {{"kind", "reload"}, {"intent", {{"chosen", nullptr}}}}), ""},
      {"intent map {}", with(r, "target", {{"kind", "reload"}, {"intent", {{"automatic", json::object()}}}}), ""},
      {"intent map 1", with(r, "target", {{"kind", "reload"}, {"intent", {{"chosen", 1}}}}),
       "invalid type: integer `1`, expected unit"},
      {"intent empty map", with(r, "target", {{"kind", "reload"}, {"intent", json::object()}}),
       "invalid value: map, expected map with a single key"},
      {"intent 1", with(r, "target", {{"kind", "reload"}, {"intent", 1}}),
       "invalid type: integer `1`, expected string or map"},
      {"replace without target", with(r, "policy", {{"kind", "replace-current-path"}}), "missing field `target`"},
      {"take-disk with target", with(r, "policy", {{"kind", "take-disk"}, {"target", "/x"}}), ""},
      {"resolution empty decision",
       with(r, "conflictResolution", {{"session", 1}, {"conflict", "c"}, {"observedHash", "h"}, {"decision", ""}}),
       "value must not be empty"},
      {"resolution session 0",
       with(r, "conflictResolution", {{"session", 0}, {"conflict", "c"}, {"observedHash", "h"}, {"decision", "d"}}),
       "session must be an integer in 1..=9007199254740991, got 0"},
      {"resolution fifth member",
       with(r, "conflictResolution",
            {{"session", 1}, {"conflict", "c"}, {"observedHash", "h"}, {"decision", "d"}, {"extra", 1}}),
       "unknown field `extra`, expected one of `session`, `conflict`, `observedHash`, `decision`"},
      {"array of six", json::array({r["operation"], nullptr, r["target"], r["policy"], json::array(), "sha256:d"}),
       "invalid length 6, expected struct TransitionRequest with 7 elements"},
      {"array of seven",
       json::array({r["operation"], nullptr, r["target"], r["policy"], json::array(), "sha256:d", nullptr}), ""},
  };
  for (const Case& c : cases) {
    auto read = read_transition_request(c.value);
    if (*c.error == '\0') {
      // The streamed part is evaluated only when the expectation fails, so error() is not asked of
      // a successful read.
      EXPECT_TRUE(read.has_value()) << c.name << ": " << read.error().text();
    } else {
      // Leaves the test at once on an unexpected success, because the next line needs an error to
      // compare; the rows after it are then not tried.
      ASSERT_FALSE(read.has_value()) << c.name;
      EXPECT_EQ(read.error().text(), c.error) << c.name;
    }
  }
}

TEST(TransitionRequestTest, PayloadTable) {
  const json r = valid_request();
  auto object = read_transition_payload(json{{"request", r}});
  auto array = read_transition_payload(json::array({r}));
  // Both results are dereferenced below, so the test stops here unless both hold a value.
  ASSERT_TRUE(object.has_value() && array.has_value());
  EXPECT_EQ(*object, *array);
  // Too few and too many elements have different texts: the short array names the struct and its
  // size, the long one only asks for fewer elements.
  const std::pair<json, const char*> cases[] = {
      {json{{"request", r}, {"extra", 1}}, "unknown field `extra`, expected `request`"},
      {json::array(), "invalid length 0, expected struct TransitionPayload with 1 element"},
      {json::array({r, r}), "invalid length 2, expected fewer elements in array"},
  };
  for (const auto& [value, error] : cases) {
    auto read = read_transition_payload(value);
    ASSERT_FALSE(read.has_value()) << value.dump();
    EXPECT_EQ(read.error().text(), error);
  }
  // The other two members are well formed, so the empty fingerprint is what gets refused.
  EXPECT_EQ(read_transition_cancel_payload(
                json{{"clientRun", "r"}, {"operation", {{"clientRun", "r"}, {"sequence", 1}}}, {"fingerprint", ""}})
                .error()
                .text(),
            "value must not be empty");
  // The array also lacks its second element, yet the empty run id is reported, so an element is
  // checked before the next one is found missing.
  EXPECT_EQ(read_transition_status_payload(json::array({""})).error().text(),
            "client run id must be a non-empty string");
}

TEST(TransitionRequestTest, HeldRecoveryTable) {
  // An empty `value` is readable, as the title-only material shows, whereas an empty `valueHash`
  // is refused in the table below.
  const json datum = {{"value", ""}, {"revision", 1}, {"valueHash", "sha256:x"}};
  auto held = read_held_recovery(json{{"session", 1}, {"materials", json::array()}, {"payloadDigest", "x"}});
  ASSERT_TRUE(held.has_value());
  // Only the title held, in array form.
  auto title_only = read_rescue_material(json::array({"m1", json::array({nullptr, datum})}));
  // Position selects the field here: the null leaves the note not held, the datum becomes the
  // title, and leaving off the third element is no error.
  ASSERT_TRUE(title_only.has_value());
  EXPECT_FALSE(title_only->fields.note.has_value());
  EXPECT_TRUE(title_only->fields.title.has_value());
  // After reading, a null note cannot be told apart from a note that was never sent.
  EXPECT_EQ(*read_rescue_material(json{{"id", "m"}, {"fields", {{"note", nullptr}}}}),
            *read_rescue_material(json{{"id", "m"}, {"fields", json::object()}}));
  // Failures deep inside a material come out with the plain text and no hint of where they arose.
  // Session 1.0 is refused for its type although its value is in range, and revision 0 gets the
  // general range text, not the session one. A null `fields` is refused even though each field
  // inside it may be null.
  const std::pair<json, const char*> cases[] = {
      {json{{"session", 0}, {"materials", json::array()}, {"payloadDigest", "x"}},
       "session must be an integer in 1..=9007199254740991, got 0"},
      {json{{"session", 1.0}, {"materials", json::array()}, {"payloadDigest", "x"}},
       "invalid type: floating point `1.0`, expected u64"},
      {json::array({1, json::array()}), "invalid length 2, expected struct HeldRecovery with 3 elements"},
      {json{{"session", 1},
            {"materials",
             json::array(
                 {{{"id", "m"}, {"fields", {{"note", {{"value", "v"}, {"revision", 0}, {"valueHash", "h"}}}}}}})},
            {"payloadDigest", "x"}},
       "value must be in 1..=9007199254740991"},
      {json{
           {"session", 1},
           {"materials",
            json::array({{{"id", "m"}, {"fields", {{"note", {{"value", "v"}, {"revision", 1}, {"valueHash", ""}}}}}}})},
           {"payloadDigest", "x"}},
       "value must not be empty"},
      {json{{"session", 1},
            {"materials",
             json::array({{{"id", "m"},
                           {"fields", {{"note", {{"value", "v"}, {"revision", 1}, {"valueHash", "h"}, {"x", 1}}}}}}})},
            {"payloadDigest", "x"}},
       "unknown field `x`, expected one of `value`, `revision`, `valueHash`"},
      {json{
           {"session", 1}, {"materials", json::array({json::array({"m", json::object(), 3})})}, {"payloadDigest", "x"}},
       "invalid length 3, expected fewer elements in array"},
      {json{{"session", 1}, {"materials", json::array({{{"id", "m"}, {"fields", nullptr}}})}, {"payloadDigest", "x"}},
       "invalid type: null, expected struct RescueMaterialFields"},
  };
  for (const auto& [value, error] : cases) {
    auto read = read_held_recovery(value);
    // These rows have no name, so the dumped value identifies the one that read unexpectedly.
    ASSERT_FALSE(read.has_value()) << value.dump();
    EXPECT_EQ(read.error().text(), error);
  }
}

}  // namespace
}  // namespace scrivlane::lifecycle
