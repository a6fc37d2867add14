/*
 * Feeds JSON values straight to the payload readers and compares the exact text of their refusals,
 * then checks how a focus reply is written. The readers take an object with named fields or an
 * array with the values in field order, and both forms are covered. Tables of cases go through
 * outcome(), which reduces a reading to one string, and separate assertions look at the values
 * that were read. No command table or open document is needed.
 */
#include <gtest/gtest.h>

#include "mutation/focus_reply.h"
#include "mutation/graveyard.h"
#include "mutation/history.h"
#include "mutation/save_source_command.h"
#include "mutation/verb_transaction.h"

namespace scrivlane::mutation {
namespace {

using nlohmann::json;

// The text of a refused reading, or "ok".
template <class R>
std::string outcome(const R& read) {
  // Drops the value that was read, so "ok" proves only acceptance. Being a template, it serves
  // readers with different payload types.
  return read ? "ok" : read.error().text();
}

// The upper bound is 2^53 - 1, the largest safe integer of a JavaScript number. The text ends in
// "got " so that a case can append the refused number, as in "got 0".
constexpr std::string_view kSessionRange = "session must be an integer in 1..=9007199254740991, got ";

TEST(MutationPayloads, GraveyardPayloadReadsBothFormsAndRefusesTheRest) {
  // The type is checked before the range: -1 and 1.5 fail as "expected u64", while 0 and 2^53 are
  // valid u64 values and get the range message. An array that is too short is told the struct's
  // length, and one that is too long is told "fewer elements". json::array is spelled out because
  // nlohmann reads a brace list of pairs that start with a string as an object.
  const struct {
    json value;
    std::string text;
  } cases[] = {
      {{{"session", 3}, {"node", "n"}}, "ok"},
      {json::array({3, "n"}), "ok"},
      {{{"session", 3}, {"node", "n"}, {"extra", 1}}, "unknown field `extra`, expected `session` or `node`"},
      {{{"session", 3}}, "missing field `node`"},
      {json::array({3}), "invalid length 1, expected struct MoveToGraveyardPayload with 2 elements"},
      {json::array({3, "n", 4}), "invalid length 3, expected fewer elements in array"},
      {{{"session", 0}, {"node", "n"}}, std::string(kSessionRange) + "0"},
      {{{"session", 9007199254740992ULL}, {"node", "n"}}, std::string(kSessionRange) + "9007199254740992"},
      {{{"session", -1}, {"node", "n"}}, "invalid value: integer `-1`, expected u64"},
      {{{"session", 1.5}, {"node", "n"}}, "invalid type: floating point `1.5`, expected u64"},
      {{{"session", 3}, {"node", 4}}, "invalid type: integer `4`, expected a string"},
  };
  // Prints the JSON value on failure, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(outcome(MoveToGraveyardPayload::deserialize(c.value)), c.text) << c.value;
  // The largest accepted session, one below the refused 9007199254740992 in the table, must come
  // through without losing a digit.
  auto read = MoveToGraveyardPayload::deserialize(json::array({9007199254740991ULL, "x"}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->session, 9007199254740991ULL);
  EXPECT_EQ(read->node, "x");
}

TEST(MutationPayloads, VerbAndHistoryPayloadsHaveTheirLengths) {
  const json move = {{"kind", "move_up"}, {"node", "n"}};
  EXPECT_EQ(outcome(read_apply_verb_payload({{"session", 2}, {"verb", move}})), "ok");
  EXPECT_EQ(outcome(read_apply_verb_payload(json::array({2, move}))), "ok");
  EXPECT_EQ(outcome(read_apply_verb_payload(json::array({2}))),
            "invalid length 1, expected struct ApplyVerbPayload with 2 elements");
  EXPECT_EQ(outcome(read_apply_verb_payload({{"session", 2}, {"verb", move}, {"x", 1}})),
            "unknown field `x`, expected `session` or `verb`");
  // The first 23 characters end just after the comma and space, so the test does not depend on how
  // the rest of the message goes on.
  EXPECT_EQ(
      outcome(read_apply_verb_payload({{"session", 2}, {"verb", {{"kind", "fly"}, {"node", "n"}}}})).substr(0, 23),
      "unknown variant `fly`, ");
  auto verb = read_apply_verb_payload(json::array({2, move}));
  EXPECT_EQ(verb->verb.tag(), "move_up");

  EXPECT_EQ(outcome(read_history_payload({{"session", 2}})), "ok");
  EXPECT_EQ(outcome(read_history_payload(json::array({2}))), "ok");
  // With one field the message ends in the singular "1 element", unlike the "2 elements" of the
  // verb payload.
  EXPECT_EQ(outcome(read_history_payload(json::array())),
            "invalid length 0, expected struct HistoryPayload with 1 element");
  EXPECT_EQ(outcome(read_history_payload(json::array({2, 3}))), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(outcome(read_history_payload({{"session", 2}, {"node", "x"}})), "unknown field `node`, expected `session`");
}

TEST(MutationPayloads, SaveAndAcknowledgementPayloads) {
  const json keep = {{"session", 2}, {"conflict", "c"}, {"decision", "keep"}, {"observedHash", "missing"}};
  // An explicit null and an absent third element both read as no conflict resolution, so [2, true]
  // is accepted although the struct has three fields.
  auto with_null = read_save_source_payload({{"session", 2}, {"force", false}, {"conflictResolution", nullptr}});
  ASSERT_TRUE(with_null);
  EXPECT_FALSE(with_null->conflict_resolution);
  auto missing = read_save_source_payload(json::array({2, true}));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->force);
  EXPECT_FALSE(missing->conflict_resolution);
  // The nested payload may be positional too. Here "missing" is an ordinary string value of
  // observedHash and does not stand for an absent field.
  auto kept = read_save_source_payload(json::array({2, true, json::array({2, "c", "keep", "missing"})}));
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept->conflict_resolution);
  EXPECT_EQ(kept->conflict_resolution->observed_hash, "missing");
  EXPECT_EQ(outcome(read_save_source_payload({{"session", 2}, {"force", true}, {"conflictResolution", keep}})), "ok");

  // [2] is refused for lacking `force`, yet its message names all 3 elements, the optional one
  // included. Errors of the nested payload come out unchanged, with nothing to say they arose
  // inside conflictResolution.
  const struct {
    json value;
    std::string text;
  } refused[] = {
      {json::array({2}), "invalid length 1, expected struct SaveSourcePayload with 3 elements"},
      {json::array({2, true, nullptr, 4}), "invalid length 4, expected fewer elements in array"},
      {{{"session", 2}}, "missing field `force`"},
      {{{"session", 2}, {"force", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {json::array({2, true, json::array({2, "c", "keep"})}),
       "invalid length 3, expected struct ConflictResolutionPayload with 4 elements"},
      {{{"session", 2}, {"force", true}, {"conflictResolution", {{"session", 2}}}}, "missing field `conflict`"},
  };
  for (const auto& c : refused) EXPECT_EQ(outcome(read_save_source_payload(c.value)), c.text) << c.value;

  // A revision has the same upper bound as a session, but its range message does not repeat the
  // number: 0 and 2^53 give the same text. Again -1 and 1.5 fail earlier, as not being u64.
  const struct {
    json value;
    std::string text;
  } acks[] = {
      {{{"session", 2}, {"revision", 1}}, "ok"},
      {json::array({2, 9007199254740991ULL}), "ok"},
      {json::array({2, 0}), "revision must be a positive safe integer"},
      {json::array({2, 9007199254740992ULL}), "revision must be a positive safe integer"},
      {json::array({2, -1}), "invalid value: integer `-1`, expected u64"},
      {json::array({2, 1.5}), "invalid type: floating point `1.5`, expected u64"},
      {json::array({2}), "invalid length 1, expected struct AcknowledgeSnapshotPayload with 2 elements"},
  };
  for (const auto& c : acks) EXPECT_EQ(outcome(read_acknowledge_snapshot_payload(c.value)), c.text) << c.value;
}

TEST(FocusReply, WritesFocusThenSnapshotAndPassesErrorsOn) {
  auto snapshot = std::make_shared<store::DocumentSnapshot>();
  snapshot->path = "/d/B.md";
  FocusReply reply{"root", snapshot};
  const std::string text = reply.serialize();
  // Comparing raw text fixes the field order, which a comparison of parsed JSON would not notice.
  // The next check requires the snapshot part to be exactly what to_json() writes.
  EXPECT_TRUE(text.starts_with("{\"focus\":\"root\",\"snapshot\":{\"path\":\"/d/B.md\"")) << text;
  EXPECT_EQ(text, "{\"focus\":\"root\",\"snapshot\":" + snapshot->to_json() + "}");
  EXPECT_EQ(reply_with_focus(reply).value(), text);
  // The error must arrive as the same V2CommandError; std::get throws if the reply's error variant
  // holds another alternative.
  auto refused = reply_with_focus(std::unexpected(ipc::V2CommandError::of("unknown-node")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<ipc::V2CommandError>(refused.error()), ipc::V2CommandError::of("unknown-node"));
}

}  // namespace
}  // namespace scrivlane::mutation
