/*
 * Drives the publish and clear commands by name with JSON payloads, then compares the answer and
 * the served context with what is expected. The fixture supplies callers and payloads that agree,
 * and tests that need a mismatch or a malformed payload build the call themselves. Several tests
 * change the document state between calls, so their steps depend on the order in which they stand.
 */
#include "bridge/commands/context_commands.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/commands/inject_commands.h"
#include "client/testing/command_world.h"
#include "store/issued_document_registry.h"

namespace scrivlane::bridge::commands {
namespace {

using client::testing::CapturedAnswer;
using nlohmann::json;

// The publish and clear helpers put the same session or document in the caller's resource and in
// the payload, so a refusal they get doesn't come from a mismatch between the two.
struct ContextWorld : client::testing::CommandWorld {
  ContextWorld() { add(register_inject_commands); }

  CapturedAnswer publish(uint64_t revision, json context, std::optional<std::string> run = std::nullopt) {
    const json caller =
        client::testing::ui_caller(run.value_or(client_run()), {{"kind", "document-current"}, {"session", session()}});
    return call(kInjectPublishContext, caller, {{"session", session()}, {"revision", revision}, {"context", context}});
  }
  CapturedAnswer clear(const std::string& document, uint64_t clear_session) {
    return call(kInjectClearContext, caller({{"kind", "document-explicit"}, {"document", document}}),
                {{"document", document}, {"session", clear_session}});
  }
  // Returns a copy made while the temporary lock is held, so a test can keep it and compare it
  // after later calls.
  json served() { return shared->lock()->served; }
  // A null node leaves the key out, as the command does; an explicit null would not compare equal.
  json with_node(const char* node) const {
    json v{{"doc", source()}};
    if (node != nullptr) v["node"] = node;
    return v;
  }
};

// The whole answer is compared with this object, so a match also shows that no detail came with
// the code.
json code(const char* c) { return json{{"code", c}}; }

// The steps share one world and build on each other. Revision 2 with B stays recorded through the
// next four steps, revision 5 then drops the node, and the last step stores revision 1 over 5
// because its client run differs.
TEST(PublishContext, FollowsTheRevisionRule) {
  ContextWorld world;
  EXPECT_EQ(world.served(), json({{"doc", nullptr}}));
  struct Step {
    const char* name;
    uint64_t revision;
    json context;
    bool other_run;
    std::optional<json> refusal;
    const char* served_node;  // null: no node
  } steps[] = {
      {"first", 1, {{"node", "A"}}, false, std::nullopt, "A"},
      {"higher", 2, {{"node", "B"}}, false, std::nullopt, "B"},
      {"lower changes nothing", 1, {{"node", "C"}}, false, std::nullopt, "B"},
      {"identical changes nothing", 2, {{"node", "B"}}, false, std::nullopt, "B"},
      {"same revision, other node", 2, {{"node", "C"}}, false, code("context-revision-conflict"), "B"},
      {"same revision, no node", 2, json::array(), false, code("context-revision-conflict"), "B"},
      {"no node", 5, json::object(), false, std::nullopt, nullptr},
      {"a new page replaces a higher revision", 1, json::array({"D"}), true, std::nullopt, "D"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.other_run) client::testing::make_active_client(*world.registry, "run-of-the-new-page");
    auto answer = world.publish(step.revision, step.context,
                                step.other_run ? std::optional<std::string>("run-of-the-new-page") : std::nullopt);
    if (step.refusal) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, *step.refusal);
    } else {
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      EXPECT_EQ(answer.value, json(nullptr));
    }
    // Checked after refusals too, so a conflict that still changed the served context would fail
    // here.
    EXPECT_EQ(world.served(), world.with_node(step.served_node));
  }
}

TEST(PublishContext, TheReaderRefusesMalformedPayloads) {
  ContextWorld world;
  const json caller = world.session_caller();
  const uint64_t s = world.session();
  // The large revision is 2^53, one above the highest accepted value. The last row shows that a
  // null node is refused, although leaving the node out is allowed.
  struct Row {
    json payload;
    std::string reason;
  } rows[] = {
      {{{"session", s}, {"revision", 0}, {"context", json::object()}}, "revision must be a positive safe integer"},
      {{{"session", s}, {"revision", 9007199254740992ULL}, {"context", json::object()}},
       "revision must be a positive safe integer"},
      {{{"session", s}, {"revision", 1}, {"context", {{"node", ""}}}}, "context node must not be empty"},
      {json::array({s, 1}), "invalid length 2, expected struct PublishContextPayload with 3 elements"},
      {{{"session", s}, {"revision", 1}, {"context", {{"node", nullptr}}}}, "invalid type: null, expected a string"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload.dump());
    auto answer = world.call(kInjectPublishContext, caller, row.payload);
    EXPECT_FALSE(answer.ok);
    // A payload that can't be read is answered with a plain string, not with a code object.
    EXPECT_EQ(answer.value, "invalid args `envelope` for command `v2_inject_publish_context`: " + row.reason);
  }
  // The caller names a session where clear needs a document, yet the answer is about the payload's
  // length: reading the payload fails before the resource is judged.
  auto clear = world.call(kInjectClearContext, caller, json::array({world.source()}));
  EXPECT_EQ(clear.value,
            "invalid args `envelope` for command `v2_inject_clear_context`: invalid length 1, expected struct "
            "ClearContextPayload with 2 elements");
  // The array form of all three payloads reads.
  EXPECT_TRUE(world.call(kInjectPublishContext, caller, json::array({s, 1, json::array({"N"})})).ok);
  // Revision 1 could be stored here because the refused rows above recorded nothing.
  EXPECT_EQ(world.served(), world.with_node("N"));
}

// The refused publishes use revision 9 against a recorded 1. The revision rule alone would store
// them, so an unchanged context shows that the earlier checks stopped them.
TEST(PublishContext, RefusesWithoutTheOpenSessionAndChangesNothing) {
  ContextWorld world;
  ASSERT_TRUE(world.publish(1, {{"node", "A"}}).ok);
  const json before = world.served();

  // A session the caller names consistently but that is not the open one.
  const uint64_t other = world.session() + 1000;
  auto stale = world.call(kInjectPublishContext, world.caller({{"kind", "document-current"}, {"session", other}}),
                          {{"session", other}, {"revision", 9}, {"context", json::object()}});
  EXPECT_EQ(stale.value, code("stale-session"));
  // The caller's resource not meeting the payload's session.
  auto invalid = world.call(kInjectPublishContext, world.session_caller(),
                            {{"session", other}, {"revision", 9}, {"context", json::object()}});
  EXPECT_EQ(invalid.value, code("invalid-resource"));

  {
    // The block releases the state lock before publish needs to take it.
    auto slot = world.doc_state->lock();
    ASSERT_TRUE(slot->mark_transition(3).has_value());
  }
  EXPECT_EQ(world.publish(9, json::object()).value,
            (json{{"code", "operation-capacity"}, {"detail", "rv:transition-in-progress"}}));
  // The command looks for an open document before it looks for a transition, so an emptied slot
  // answers stale-session.
  world.doc_state->lock()->set_empty();
  EXPECT_EQ(world.publish(9, json::object()).value, code("stale-session"));

  // The exception unwinds through the held lock, which marks the state as poisoned for the next
  // one to lock it.
  try {
    auto slot = world.doc_state->lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(world.publish(9, json::object()).value,
            (json{{"code", "write-failed"}, {"detail", "state lock poisoned"}}));
  world.doc_state->clear_poison();
  EXPECT_EQ(world.served(), before);
}

TEST(ClearContext, WithdrawsOnlyADisplacedMatchingPublication) {
  ContextWorld world;
  // A reference this process never issued.
  auto unissued = world.clear(world.source(), world.session());
  EXPECT_EQ(unissued.value,
            (json{{"code", "stale-document"}, {"detail", "document reference was not issued by this backend"}}));

  store::IssuedDocumentRegistry::global().issue(world.source());
  ASSERT_TRUE(world.publish(1, {{"node", "A"}}).ok);
  // Still open in that session.
  EXPECT_EQ(world.clear(world.source(), world.session()).value, code("context-session-not-displaced"));
  EXPECT_EQ(world.served(), world.with_node("A"));

  // With the slot empty, both clears below pass the displaced check, and only the session of the
  // publication tells them apart.
  world.doc_state->lock()->set_empty();
  // Another session: nothing changes.
  auto other = world.clear(world.source(), world.session() + 1);
  EXPECT_TRUE(other.ok) << other.value.dump();
  EXPECT_EQ(world.served(), world.with_node("A"));
  // The matching one withdraws.
  auto matching = world.clear(world.source(), world.session());
  EXPECT_TRUE(matching.ok) << matching.value.dump();
  EXPECT_EQ(matching.value, json(nullptr));
  EXPECT_EQ(world.served(), json({{"doc", nullptr}}));
  // The record goes along with the served JSON, so a later publish at any revision would count as
  // a first one.
  EXPECT_FALSE(world.shared->lock()->publication.has_value());

  // The caller's resource must name the payload's document.
  auto invalid = world.call(kInjectClearContext, world.session_caller(),
                            {{"document", world.source()}, {"session", world.session()}});
  // The document is issued, the slot is empty and nothing is published, so a matching caller would
  // get null; the resource mismatch alone causes this refusal.
  EXPECT_EQ(invalid.value, code("invalid-resource"));
}

}  // namespace
}  // namespace scrivlane::bridge::commands
