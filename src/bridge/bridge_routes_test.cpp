/*
 * Calls the route handler directly, without a socket, against a fake shell, a document on disk and
 * a recording emitter, and checks status, JSON, events and file contents. Each test builds a
 * RouteWorld, opens the document if it needs one, and sends requests through it. The fixture
 * shortens the inject deadline around each test, because a cursor delivery here runs until its
 * wait is over. Answers are compared with their exact messages, so a reworded error fails a row.
 */
#include "bridge/bridge_routes.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/inbox_inject.h"
#include "bridge/inject_delivery.h"
#include "ipc/testing/recording_emitter.h"
#include "platform/fault_plan.h"
#include "platform/shell/testing/fake_shell.h"
#include "store/doc_state.h"
#include "store/snapshot_delivery.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::bridge {
namespace {

// A bridge over a fake shell whose DocState holds `Book.md` on disk (or nothing), and whose
// events are recorded.
struct RouteWorld {
  // The shell's managed states and the bridge get the same objects the test holds, so a test can
  // change the document or count events behind the handler. No document is open yet, and an inbox
  // request answers 409 until open_book has run.
  RouteWorld() {
    shell.states().manage(doc_state);
    shell.states().manage(delivery);
    bridge.app = &shell;
    bridge.events = events;
    bridge.context = std::make_shared<client::PublishedContext>();
    path = dir / "Book.md";
  }

  void open_book() {
    doc_state->lock()->set_open(store::testing::open_on_disk(path, store::testing::sample_document_text()));
  }

  BridgeReply call(std::string method, std::string target, std::string body) {
    return handle_bridge_request(bridge, BridgeRequest{std::move(method), std::move(target), std::move(body)});
  }

  // Counts what went through the bridge's own emitter. A snapshot sent through the shell is found
  // in shell.emitted() instead.
  size_t snapshot_events() const {
    size_t n = 0;
    for (const auto& e : events->events()) n += e.name == "v2-document-snapshot-changed" ? 1 : 0;
    return n;
  }

  store::testing::TempDir dir;
  std::string path;
  platform::testing::FakeShell shell;
  std::shared_ptr<store::DocState> doc_state = std::make_shared<store::DocState>();
  std::shared_ptr<store::DocumentSnapshotDeliveryState> delivery =
      std::make_shared<store::DocumentSnapshotDeliveryState>();
  std::shared_ptr<ipc::testing::RecordingEmitter> events = std::make_shared<ipc::testing::RecordingEmitter>();
  // Holds a plain pointer to `shell` above and leaves `keep` null, so the world has to outlive its
  // calls and must not be moved or copied.
  BridgeContext bridge;
};

// Deliveries of these tests are answered by nobody: a 1 ms wait keeps them short.
class BridgeRoutes : public ::testing::Test {
 protected:
  // The setter returns the value it replaced; TearDown puts it back so that the short wait does
  // not reach other tests of the process.
  void SetUp() override { previous_ = set_inject_deadline_for_testing(std::chrono::milliseconds(1)); }
  void TearDown() override { set_inject_deadline_for_testing(previous_); }

 private:
  std::chrono::milliseconds previous_{};
};

// Rows with two mistakes show which check comes first: target "Inbox" with source "BAD" is refused
// for its target, and source "BAD" with kind "BAD" for its source.
TEST_F(BridgeRoutes, AnswersEachRouteAndRefusalInCheckOrder) {
  // A refused source is echoed after its underscores became hyphens, so "typed_SELF" comes back as
  // "typed-SELF"; a refused kind is echoed as sent, as "que_stion" shows.
  struct Row {
    const char* method;
    const char* target;
    std::string body;
    uint16_t status;
    std::string answer;
  } rows[] = {
      {"GET", "/context?x=1", "ignored", 200, R"({"doc":null})"},
      {"GET", "/policy", "", 200, R"({"session_active":false})"},
      {"POST", "/context", "", 404, R"({"error":"not found"})"},
      {"GET", "/inject", "", 404, R"({"error":"not found"})"},
      {"GET", "/context/", "", 404, R"({"error":"not found"})"},
      {"GET", "/Context", "", 404, R"({"error":"not found"})"},
      {"get", "/context", "", 404, R"({"error":"not found"})"},
      {"PUT", "/inject", "{}", 404, R"({"error":"not found"})"},
      {"POST", "/mask", "", 400, R"({"error":"invalid json"})"},
      {"POST", "/mask", R"({"masked":"yes"})", 400, R"({"error":"masked (bool) required"})"},
      {"POST", "/mask", R"([true])", 400, R"({"error":"masked (bool) required"})"},
      {"POST", "/mask?q", R"({"masked":true,"x":1})", 200, R"({"ok":true})"},
      {"POST", "/inject", "{", 400, R"({"error":"invalid json"})"},
      {"POST", "/inject", R"(["a"])", 400, R"({"error":"text required"})"},
      {"POST", "/inject", R"({"text":"","target":"inbox"})", 400, R"({"error":"text required"})"},
      {"POST", "/inject", R"({"text":7,"target":"inbox"})", 400, R"({"error":"text required"})"},
      {"POST", "/inject", R"({"text":"a"})", 400, R"({"error":"target must be cursor or inbox"})"},
      {"POST", "/inject", R"({"text":"a","target":"Inbox","source":"BAD"})", 400,
       R"({"error":"target must be cursor or inbox"})"},
      {"POST", "/inject", R"({"text":"a","target":"inbox","source":"Dictated-Self"})", 400,
       R"({"error":"非法 source: Dictated-Self"})"},
      {"POST", "/inject", R"({"text":"a","target":"inbox","source":"typed_SELF"})", 400,
       R"({"error":"非法 source: typed-SELF"})"},
      {"POST", "/inject", R"({"text":"a","target":"inbox","source":"ai-generated"})", 400,
       R"({"error":"非法 source: ai-generated"})"},
      {"POST", "/inject", R"({"text":"a","target":"inbox","source":""})", 400, R"({"error":"非法 source: "})"},
      {"POST", "/inject", R"({"text":"a","target":"cursor","source":"BAD","kind":"BAD"})", 400,
       R"({"error":"非法 source: BAD"})"},
      {"POST", "/inject", R"({"text":"a","target":"inbox","kind":"Idea"})", 400, R"({"error":"非法 kind: Idea"})"},
      {"POST", "/inject", R"({"text":"a","target":"inbox","kind":"que_stion"})", 400,
       R"({"error":"非法 kind: que_stion"})"},
      {"POST", "/inject", R"({"text":"a","target":"inbox"})", 409, R"({"error":"no document open"})"},
      {"POST", "/inject", R"({"text":"a","target":"cursor"})", 503, R"({"error":"the window did not answer"})"},
  };
  // One world serves all rows. It has no open document, so the valid inbox row ends in 409, and
  // nobody answers deliveries, so the valid cursor row ends in 503.
  RouteWorld world;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.target + " " + row.body);
    const BridgeReply reply = world.call(row.method, row.target, row.body);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.value.dump(), row.answer);
  }
}

// The reply of each call is ignored: nobody answers the delivery, and what counts is the event it
// emitted.
TEST_F(BridgeRoutes, PassesTheNormalisedSourceAndTheDefaultsToThePage) {
  // Short names are widened ("external" becomes "pasted-external"), and a member of the wrong type
  // counts as absent: source 3 gives "dictated-self", kind 4 or null gives "idea".
  struct Row {
    std::string members;
    const char* source;
    const char* kind;
  } rows[] = {
      {R"("source":"pasted_ai")", "pasted-ai", "idea"},
      {R"("source":"external")", "pasted-external", "idea"},
      {R"("source":"reference","kind":"question")", "pasted-reference", "question"},
      {R"("source":"pasted_reference")", "pasted-reference", "idea"},
      {R"("source":3,"kind":4)", "dictated-self", "idea"},
      {R"("source":"typed-self","kind":null)", "typed-self", "idea"},
  };
  RouteWorld world;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.members);
    const size_t before = world.events->count();
    world.call("POST", "/inject", R"({"text":"Hallo","target":"cursor",)" + row.members + "}");
    // Stops the test unless this request added exactly one event; otherwise back() below could be
    // the event of an earlier row.
    ASSERT_EQ(world.events->count(), before + 1);
    const nlohmann::json payload = world.events->events().back().json()["payload"];
    EXPECT_EQ(payload["text"], "Hallo");
    EXPECT_EQ(payload["source"], row.source);
    EXPECT_EQ(payload["kind"], row.kind);
  }
}

// The file is read as soon as the reply is there, so an answer given before the save would fail.
TEST_F(BridgeRoutes, FilesIntoTheInboxOnDiskBeforeAnswering) {
  RouteWorld world;
  world.open_book();
  const BridgeReply reply =
      world.call("POST", "/inject", R"({"text":"Kapitel drei\nmehr dazu","target":"inbox","kind":"question"})");
  ASSERT_EQ(reply.status, 200) << reply.value.dump();
  EXPECT_EQ(reply.value["ok"], true);
  const std::string id = reply.value["spark_id"];
  EXPECT_EQ(id.size(), 26u);
  const std::string on_disk = platform::testing::read_text(world.path);
  // The first line of a question is written behind a full-width question mark and followed by the
  // id from the reply; the second line of the text is kept as well.
  EXPECT_NE(on_disk.find("？Kapitel drei <!-- rv:" + id), std::string::npos) << on_disk;
  EXPECT_NE(on_disk.find("mehr dazu"), std::string::npos);
  EXPECT_EQ(world.snapshot_events(), 1u);

  // The sweeper's form sends its snapshot through the shell.
  auto swept = capture_inject_into_inbox(world.shell, "Nachgereicht", "idea", "pasted-external");
  ASSERT_TRUE(swept.has_value()) << swept.error().text();
  EXPECT_NE(platform::testing::read_text(world.path).find("Nachgereicht <!-- rv:" + *swept), std::string::npos);
  const auto emitted = world.shell.emitted();
  // One event, not two: the capture made over the bridge went to the recording emitter and does
  // not appear here.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].name, "v2-document-snapshot-changed");
}

// Each row puts the document into a state that refuses captures, then expects 409, the file as it
// was and no snapshot event.
TEST_F(BridgeRoutes, RefusesTheInboxCaptureAndLeavesTheDocumentAsItWas) {
  const std::string body = R"({"text":"Notiz","target":"inbox"})";
  struct Row {
    const char* name;
    void (*arrange)(RouteWorld&);
    std::string error;
  } rows[] = {
      {"conflict before transition",
       [](RouteWorld& w) {
         // Both reasons to refuse hold in this row, so the expected answer shows that the held
         // conflict is looked at before the transition.
         auto slot = w.doc_state->lock();
         slot->present()->conflict_held = true;
         ASSERT_TRUE(slot->mark_transition(7).has_value());
       },
       "rv:conflict-held"},
      {"transition", [](RouteWorld& w) { ASSERT_TRUE(w.doc_state->lock()->mark_transition(7).has_value()); },
       "rv:transition-in-progress"},
      {"poisoned",
       [](RouteWorld& w) {
         // The state is poisoned because the guard is destroyed while an exception unwinds; the
         // plain unlocks in the other rows leave it usable.
         try {
           auto slot = w.doc_state->lock();
           throw std::runtime_error("boom");
         } catch (const std::runtime_error&) {
         }
       },
       "state lock poisoned"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh world for each row, since a held, marked or poisoned state would carry over into the
    // next one.
    RouteWorld world;
    world.open_book();
    row.arrange(world);
    const BridgeReply reply = world.call("POST", "/inject", body);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.value, (nlohmann::json{{"error", row.error}}));
    EXPECT_EQ(platform::testing::read_text(world.path), store::testing::sample_document_text());
    EXPECT_EQ(world.snapshot_events(), 0u);
  }

  // A save that fails: the document is unchanged in memory and on disk.
  RouteWorld world;
  world.open_book();
  uint64_t revision = 0;
  size_t nodes = 0;
  {
    // Read in a block of its own: the handler must be called with no lock held.
    auto slot = world.doc_state->lock();
    revision = slot->present()->revision;
    nodes = slot->present()->model.nodes.size();
  }
  BridgeReply reply;
  {
    // The rename of Book.md fails only while `plan` lives, which covers the one request and none
    // of the checks after it.
    platform::ScopedFaultPlan plan;
    plan.fail(platform::FileOp::Rename, "Book.md");
    reply = world.call("POST", "/inject", body);
  }
  EXPECT_EQ(reply.status, 409);
  EXPECT_TRUE(reply.value["error"].get<std::string>().starts_with("rv:write-failed")) << reply.value.dump();
  // Revision, node count and the dirty flag together show that the note was not left behind in
  // memory after the failed save.
  auto slot = world.doc_state->lock();
  EXPECT_EQ(slot->present()->revision, revision);
  EXPECT_EQ(slot->present()->model.nodes.size(), nodes);
  EXPECT_FALSE(slot->present()->dirty);
  EXPECT_EQ(platform::testing::read_text(world.path), store::testing::sample_document_text());
  EXPECT_EQ(world.snapshot_events(), 0u);
}

}  // namespace
}  // namespace scrivlane::bridge
