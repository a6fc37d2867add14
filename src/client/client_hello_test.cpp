/*
 * Exercises the hello against real registry, document and context objects inside a fake shell,
 * with emitted events recorded. Page loads are simulated through on_page_load, which puts a client
 * run id in the registry; a test then sends that id in a hello and inspects both the reply and the
 * shared objects. One test goes through the command table with JSON envelopes instead, and the
 * last checks only a payload reader. Bootstrap revisions and event sequence numbers are
 * process-wide, so tests that expect exact numbers set them first.
 */
#include "client/client_hello.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "client/client_commands.h"
#include "client/page_load.h"
#include "client/testing/command_world.h"
#include "ipc/caller_scope.h"
#include "ipc/event_frame.h"
#include "ipc/testing/recording_emitter.h"

namespace scrivlane::client {
namespace {

using nlohmann::json;
using testing::ui_caller;

const ClientKey kMain{"main", "main"};
const json kApp = {{"kind", "app"}};
constexpr std::string_view kHome = "scrivlane://localhost/";
// The second heading carries the id that the published-context test names as its node.
constexpr std::string_view kBook =
    "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
    "Intro.\n"
    "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
    "First body.\n";

// An emitter that runs `hook` (if set) after recording each event, outside every lock.
class HookedEmitter : public ipc::testing::RecordingEmitter {
 public:
  // The hook runs before emit returns, so a test can change the document between an emission and
  // the reading that follows it. It runs for a failed emission too, and the recorder's result is
  // returned as it was.
  base::Result<void> emit(std::string_view name, std::string payload) override {
    auto sent = RecordingEmitter::emit(name, std::move(payload));
    if (hook) hook();
    return sent;
  }
  std::function<void()> hook;
};

// The states of one application, its main web view and the hello's helpers.
struct HelloWorld {
  // The hello gets these objects as arguments, but on_page_load is given only the shell, so they
  // have to be managed there before the first page load.
  HelloWorld() {
    shell.states().manage(registry);
    shell.states().manage(pending);
    shell.states().manage(doc_state);
    shell.states().manage(shared);
  }

  // A trusted page load of the main web view; returns the delivered candidate.
  std::string page_load() {
    shell.set_url("main", std::string(kHome));
    on_page_load(shell, {"main", "main", platform::PageLoadKind::Started, std::string(kHome)});
    on_page_load(shell, {"main", "main", platform::PageLoadKind::Finished, std::string(kHome)});
    auto clients = registry->clients.lock();
    return clients->entries.at(kMain).client_run;
  }

  // The caller and the payload carry their run ids separately so that a test can make them differ.
  // The window label stays "main"; only the web view label varies.
  std::expected<std::string, ipc::V2CommandError> hello(const json& caller, const std::string& payload_run,
                                                        std::string_view webview = "main") {
    auto scope = ipc::read_caller_scope(caller);
    // EXPECT and not ASSERT, because gtest's fatal assertions can be used only in functions
    // returning void.
    EXPECT_TRUE(scope) << caller.dump();
    return client_hello(*registry, *doc_state, *shared, emitter, "main", webview, *scope,
                        ClientHelloPayload{payload_run});
  }
  std::expected<std::string, ipc::V2CommandError> hello(const std::string& run) {
    return hello(ui_caller(run, kApp), run);
  }

  ClientEntryState state() { return registry->clients.lock()->entries.at(kMain).state; }

  // The hold and its observation are set independently, so a test can build a hold without an
  // observation, which the replay refuses.
  void open_book(bool conflict_held = false, std::optional<files::ExternalObservation> observation = {}) {
    auto loaded = *store::load_document_model("/books/Book.md", "/books/Book.md", kBook);
    loaded.doc.conflict_held = conflict_held;
    loaded.doc.held_observation = std::move(observation);
    // Must be read before the document is moved away on the next line.
    session = loaded.doc.session;
    doc_state->lock()->set_open(std::move(loaded.doc));
  }

  // The lease test calls this again with the same id to give an operation a later status.
  void record(const std::string& run, uint64_t sequence, OperationStatus status) {
    insert_operation_record(registry->journal, {run, sequence}, "sha256:00", std::move(status));
  }

  platform::testing::FakeShell shell;
  std::shared_ptr<BootstrapClientRegistry> registry = std::make_shared<BootstrapClientRegistry>();
  std::shared_ptr<TrustedPageLoadState> pending = std::make_shared<TrustedPageLoadState>();
  std::shared_ptr<store::DocState> doc_state = std::make_shared<store::DocState>();
  std::shared_ptr<PublishedContext> shared = std::make_shared<PublishedContext>();
  HookedEmitter emitter;
  uint64_t session = 0;
};

class ClientHelloTest : public ::testing::Test, public HelloWorld {};

TEST_F(ClientHelloTest, FirstHelloActivatesTheCandidateAndAnswersTheClosedState) {
  const std::string run = page_load();
  // Pins the counter, so that the replies below carry 4 and then 5 whatever ran before.
  set_bootstrap_revision_for_testing(4);
  auto reply = hello(run);
  ASSERT_TRUE(reply) << reply.error().code;
  EXPECT_EQ(*reply, R"({"current":{"bootstrapRev":4,"state":{"tag":"ready","projection":{"tag":"closed"}}},)"
                    R"("takeover":null})");
  EXPECT_EQ(state(), ClientEntryState::Active);
  EXPECT_FALSE(operation_client_is_stale(*registry, kMain, run));

  // Sent again: answered in full with a larger revision; still active.
  auto again = hello(run);
  ASSERT_TRUE(again);
  EXPECT_EQ(json::parse(*again)["current"]["bootstrapRev"], 5);
  EXPECT_EQ(state(), ClientEntryState::Active);
}

TEST_F(ClientHelloTest, OpenDocumentIsAnsweredWithItsSnapshot) {
  open_book();
  const std::string run = page_load();
  auto reply = hello(run);
  ASSERT_TRUE(reply);
  json projection = json::parse(*reply)["current"]["state"]["projection"];
  EXPECT_EQ(projection["tag"], "snapshot");
  EXPECT_EQ(projection["snapshot"]["documentRef"], "/books/Book.md");
  EXPECT_EQ(projection["snapshot"]["epoch"], session);
  // Checked on the text, since a parsed json object keeps its keys sorted and would not show that
  // path comes first.
  EXPECT_TRUE(reply->find(R"("state":{"tag":"ready","projection":{"tag":"snapshot","snapshot":{"path":)") !=
              std::string::npos)
      << *reply;
}

TEST_F(ClientHelloTest, GuardsRefuseInTheirOrderAndChangeNothing) {
  // The second load replaces the client of the first, so earlier is a well-formed run id that is
  // no longer current.
  const std::string earlier = page_load();
  const std::string run = page_load();
  const json doc_resource = {{"kind", "document-current"}, {"session", 5}};
  const struct {
    const char* what;
    json caller;
    std::string payload_run;
    std::string_view webview;
    std::string code;
  } cases[] = {
      {"another web view, before the resource", ui_caller(run, doc_resource), run, "Main", "stale-client"},
      {"pure caller", json{{"kind", "pure"}}, run, "main", "stale-client"},
      {"pure caller, array form", json::array({"pure"}), run, "main", "stale-client"},
      {"resource before the client-run comparison", ui_caller(run, doc_resource), earlier, "main", "invalid-resource"},
      {"caller and payload differ, payload current", ui_caller(earlier, kApp), run, "main", "stale-client"},
      {"caller and payload differ, caller current", ui_caller(run, kApp), earlier, "main", "stale-client"},
      {"candidate of an earlier page load", ui_caller(earlier, kApp), earlier, "main", "stale-client"},
  };
  for (const auto& c : cases) {
    auto reply = hello(c.caller, c.payload_run, c.webview);
    ASSERT_FALSE(reply) << c.what;
    EXPECT_EQ(reply.error(), ipc::V2CommandError::of(c.code)) << c.what;
    // Delivered with no claim shows that the refusal came before the hello wrote anything to the
    // entry.
    EXPECT_EQ(state(), ClientEntryState::Delivered) << c.what;
    EXPECT_EQ(registry->clients.lock()->entries.at(kMain).claim, nullptr) << c.what;
  }
  registry->clients.lock()->entries.clear();
  EXPECT_EQ(hello(run).error().code, "stale-client");  // no entry at all
}

TEST_F(ClientHelloTest, LeaseOverInsertedRecordsIsReconciledAndKeptAcrossReloads) {
  const std::string retired = page_load();
  ASSERT_TRUE(hello(retired));
  // One operation that is over and two later ones, of which 2 is pending. The next page load puts
  // all three in a lease; the reply must list all of them but name only 2 for recovery, the first
  // active one.
  record(retired, 1, OperationStatus{OperationStatus::Aborted{}});
  record(retired, 2, OperationStatus{OperationStatus::Pending{{retired, 2}}});
  record(retired, 3, OperationStatus{OperationStatus::CommittedCore{}});

  const std::string run = page_load();
  set_bootstrap_revision_for_testing(4);
  auto reply = hello(run);
  ASSERT_TRUE(reply);
  const std::string lease_id = registry->takeover.lock()->leases.at(kMain).id;
  // dump() yields the id as a quoted JSON string, so it can be pasted into the expected text.
  const std::string r = json(retired).dump();
  EXPECT_EQ(*reply,
            R"({"current":{"bootstrapRev":4,"state":{"tag":"reconciling","recovery":{"operation":{"clientRun":)" + r +
                R"(,"sequence":2}}}},"takeover":{"id":")" + lease_id +
                R"(","recoveryGeneration":1,"displacedRecords":[{"operation":{"clientRun":)" + r +
                R"(,"sequence":1}},{"operation":{"clientRun":)" + r + R"(,"sequence":2}},{"operation":{"clientRun":)" +
                r + R"(,"sequence":3}}]}})");
  EXPECT_EQ(registry->takeover.lock()->leases.at(kMain).claimed_by, run);

  // Reloaded before the lease was acknowledged: the next client gets the same lease.
  const std::string next = page_load();
  // The reload keeps the lease but clears its claimed_by, which the next hello sets again.
  EXPECT_FALSE(registry->takeover.lock()->leases.at(kMain).claimed_by);
  auto offered = hello(next);
  ASSERT_TRUE(offered);
  EXPECT_EQ(json::parse(*offered)["takeover"]["id"], lease_id);
  EXPECT_EQ(json::parse(*offered)["current"]["state"]["tag"], "reconciling");
  EXPECT_EQ(registry->takeover.lock()->leases.at(kMain).claimed_by, next);

  // Once no displaced operation is active, the state is read again, with the lease.
  record(retired, 2, OperationStatus{OperationStatus::CommittedComplete{}});
  record(retired, 3, OperationStatus{OperationStatus::Cancelled{{retired, 3}, std::nullopt}});
  auto settled = hello(next);
  ASSERT_TRUE(settled);
  EXPECT_EQ(json::parse(*settled)["current"]["state"], (json{{"tag", "ready"}, {"projection", {{"tag", "closed"}}}}));
  EXPECT_EQ(json::parse(*settled)["takeover"]["id"], lease_id);
}

TEST_F(ClientHelloTest, PageReloadedWhileTheHelloRunsEndsItStale) {
  const std::string run = page_load();
  std::string next;
  std::expected<std::string, ipc::V2CommandError> reply;
  {
    // The hello stops at the document lock, after its claim and before its activation.
    auto slot = doc_state->lock();
    std::thread t([&] { reply = hello(run); });
    // Waits for up to 2000 steps of at least one millisecond until the other thread has claimed.
    // Once it has, it cannot get past reading the document while this thread holds the document
    // lock.
    for (int i = 0; i < 2000 && state() != ClientEntryState::Claiming; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(state(), ClientEntryState::Claiming);
    // Resets the entry to a new run id with no claim, so the claim the waiting hello holds no
    // longer matches.
    next = page_load();
    // Must come before join(), or both threads would wait for each other.
    slot.unlock();
    t.join();
  }
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "stale-client");
  auto clients = registry->clients.lock();
  const ClientEntry& e = clients->entries.at(kMain);
  EXPECT_EQ(e.client_run, next);
  EXPECT_EQ(e.state, ClientEntryState::Delivered);
  EXPECT_EQ(e.claim, nullptr);
}

TEST_F(ClientHelloTest, HeldConflictIsReplayedOnceBeforeTheReply) {
  open_book(true, files::ExternalObservation{"conflict-observation:000000000000000a", "missing", 10});
  const std::string run = page_load();
  ipc::set_event_sequence_for_testing(41);
  ASSERT_TRUE(hello(run));
  auto events = emitter.events();
  // One event is enough here because nothing changes the hold, so the reading after the first
  // emission matches what was sent.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "v2-document-external-change");
  // Doubled braces are fmt escapes for literal ones; the single pair takes the session.
  EXPECT_EQ(events[0].payload, fmt::format(R"({{"eventSeq":41,"scope":{{"kind":"document","session":{}}},)"
                                           R"("payload":{{"document":"/books/Book.md","observation":)"
                                           R"({{"conflict":"conflict-observation:000000000000000a",)"
                                           R"("observedHash":"missing"}}}}}})",
                                           session));
}

TEST_F(ClientHelloTest, ConflictReplayFailuresAreRecoveryFailedAndLeaveTheClientActive) {
  const files::ExternalObservation seen{"conflict-observation:0000000000000001", "unreadable", 1};
  struct Case {
    const char* reason;
    std::function<void(HelloWorld&)> arrange;
    // Emissions the recorder must have counted, failed ones included.
    size_t events;
  };
  const Case cases[] = {
      {"conflict hold has no exact observation to replay", [](HelloWorld& t) { t.open_book(true); }, 0},
      {"conflict resolved while bootstrap replay was in flight",
       [seen](HelloWorld& t) {
         t.open_book(true, seen);
         // Drops the hold during the first emission, so the second reading finds no conflict.
         t.emitter.hook = [&t] { t.doc_state->lock()->open()->conflict_held = false; };
       },
       1},
      {"unresolved conflict did not stabilize during bootstrap replay",
       [seen](HelloWorld& t) {
         t.open_book(true, seen);
         // Changes the hash on each emission: "unreadable" is sent first, then "unreadablex", and
         // so on, so no reading matches what was just sent and the loop uses up its eight
         // emissions.
         t.emitter.hook = [&t] {
           auto slot = t.doc_state->lock();
           slot->open()->held_observation->observed_hash += "x";
         };
       },
       8},
      {"failed to emit runtime event 7: emit failed",
       [seen](HelloWorld& t) {
         t.open_book(true, seen);
         t.emitter.fail_from_now();
         // The failed emission still takes a number, here 7, which the error text repeats.
         ipc::set_event_sequence_for_testing(7);
       },
       1},
      {"runtime event sequence is exhausted",
       [seen](HelloWorld& t) {
         t.open_book(true, seen);
         // The false marks the sequence as used up, so the refusal comes before anything is
         // recorded.
         ipc::set_event_sequence_for_testing(1, false);
       },
       0},
      {"state lock poisoned",
       [seen](HelloWorld& t) {
         t.open_book(true, seen);
         try {
           // The exception leaves the scope while the lock is held, which poisons it. The replay
           // is the step of the hello that checks for this and answers with the error.
           auto slot = t.doc_state->lock();
           throw 1;
         } catch (int) {
         }
       },
       0},
  };
  for (const auto& c : cases) {
    // Each case gets its own world, because a hook or a poisoned lock would carry over to the
    // next.
    HelloWorld t;
    c.arrange(t);
    const std::string run = t.page_load();
    auto reply = t.hello(run);
    // Put back before the ASSERT, which may leave the test: an exhausted sequence would otherwise
    // stay so for later tests.
    ipc::set_event_sequence_for_testing(1);
    ASSERT_FALSE(reply) << c.reason;
    EXPECT_EQ(reply.error(), ipc::V2CommandError::with_detail(
                                 "recovery-failed", std::string("unresolved conflict replay failed: ") + c.reason));
    EXPECT_EQ(t.emitter.count(), c.events) << c.reason;
    // The replay comes after activation, so its failure does not undo it.
    EXPECT_EQ(t.state(), ClientEntryState::Active) << c.reason;
  }
}

TEST_F(ClientHelloTest, PublishedContextIsKeptOnlyForThisClientRunsPublicationOfTheOpenDocument) {
  const std::string previous = "1:01J00000000000000000000000";
  // The lock is released when the lambda returns, before the hello needs the same data.
  auto publish = [&](std::string doc, std::string run, uint64_t sess) {
    auto data = shared->lock();
    data->publication = ContextPublication{doc, run, "01HZZZZZZZZZZZZZZZZZZZZZ0B", sess, 3};
    data->served = json{{"doc", doc}, {"node", "01HZZZZZZZZZZZZZZZZZZZZZ0B"}};
  };
  const json empty = {{"doc", nullptr}};
  open_book();
  const std::string run = page_load();
  const struct {
    const char* what;
    std::string doc;
    std::string run;
    bool same_session;
    bool kept;
  } cases[] = {
      {"this run, open document and session", "/books/Book.md", run, true, true},
      {"the previous client run", "/books/Book.md", previous, true, false},
      {"another session", "/books/Book.md", run, false, false},
      {"another document", "/books/Other.md", run, true, false},
  };
  for (const auto& c : cases) {
    publish(c.doc, c.run, c.same_session ? session : session + 100);
    ASSERT_TRUE(hello(run)) << c.what;
    auto data = shared->lock();
    EXPECT_EQ(data->publication.has_value(), c.kept) << c.what;
    // The served value must follow the publication: left alone when it is kept, reset to a null
    // doc when it is dropped.
    EXPECT_EQ(data->served == empty, !c.kept) << c.what;
  }
  doc_state->lock()->set_empty();
  // The same publication was kept in the first case above; with no document open it has to be
  // dropped.
  publish("/books/Book.md", run, session);
  ASSERT_TRUE(hello(run));
  EXPECT_EQ(shared->lock()->served, empty);
  EXPECT_FALSE(shared->lock()->publication);
}

TEST(ClientHelloCommand, WrapperReadsTheEnvelopeThenTheBodyFetchesItsStates) {
  testing::CommandWorld world;
  const std::string run = world.page_load();
  auto state = [&] { return world.registry->clients.lock()->entries.at(kMain).state; };
  auto call = [&](json args, std::string webview = "main") {
    return world.call_args(kClientHelloCommand, std::move(args), "main", std::move(webview));
  };
  // A null caller stands for the usual one, this run with the application as its resource.
  auto envelope = [&](json payload, json caller = nullptr) {
    return json{{"envelope", {{"caller", caller.is_null() ? ui_caller(run, kApp) : caller}, {"payload", payload}}}};
  };
  const std::string prefix = "invalid args `envelope` for command `v2_lifecycle_client_hello`: ";
  // These fail while the wrapper reads the arguments, so the answer is a plain text and
  // client_hello is not called.
  const struct {
    json args;
    std::string error;
  } refusals[] = {
      {json::object(), prefix + "command v2_lifecycle_client_hello missing required key envelope"},
      {envelope({{"clientRun", ""}}), prefix + "client run id must be a non-empty string"},
      {envelope({{"clientRun", "x"}, {"other", 1}}), prefix + "unknown field `other`, expected `clientRun`"},
      {envelope(json::array({run, 1})), prefix + "invalid length 2, expected fewer elements in array"},
      {envelope(json::array()), prefix + "invalid length 0, expected struct ClientHelloPayload with 1 element"},
      {envelope({{"clientRun", 7}}), prefix + "invalid type: integer `7`, expected a string"},
      {envelope("x"), prefix + "invalid type: string \"x\", expected struct ClientHelloPayload"},
      {envelope({{"clientRun", run}}, json{{"kind", "ui"}, {"clientRun", ""}, {"resource", kApp}}),
       prefix + "client run id must be a non-empty string"},
  };
  for (const auto& r : refusals) {
    auto answer = call(r.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, r.error) << r.args.dump();
  }
  // A malformed envelope from another web view still gets the argument error.
  EXPECT_EQ(call(envelope(json::array()), "Main").value,
            prefix + "invalid length 0, expected struct ClientHelloPayload with 1 element");
  // With a readable envelope the body runs, and its refusal is an object with a code instead of a
  // text.
  EXPECT_EQ(call(envelope({{"clientRun", run}}), "Main").value, (json{{"code", "stale-client"}}));
  // None of the refused calls above may have moved the entry.
  EXPECT_EQ(state(), ClientEntryState::Delivered);

  auto ok = call(envelope(json::array({run})));
  EXPECT_TRUE(ok.ok) << ok.value.dump();
  EXPECT_EQ(ok.value["takeover"], nullptr);
  EXPECT_EQ(state(), ClientEntryState::Active);

  // Served by a shell whose states were never managed: the body's first state is missing.
  platform::testing::FakeShell bare;
  ipc::CommandTable table;
  ASSERT_TRUE(register_client_commands(table).has_value());
  platform::testing::CapturedAnswer missing;
  // The handler is called directly with the bare shell. The registry is the first state the body
  // asks for, so it is the one named in the error.
  table.find(kClientHelloCommand)
      ->handler(
          platform::testing::make_invocation(std::string(kClientHelloCommand), envelope({{"clientRun", run}}), missing),
          bare);
  EXPECT_EQ(missing.value,
            "state not managed for field `registry` on command `v2_lifecycle_client_hello`. You must call "
            "`.manage()` before using this command");
}

TEST(ClientTakeoverAckPayload, ReadsBothFormsAndRefusesEmptyTexts) {
  // An entry with read set expects that value; one without it expects the error text. Arrays are
  // built with json::array, since a braced list of key and value pairs becomes an object.
  const struct {
    json value;
    std::optional<ClientTakeoverAckPayload> read;
    std::string error;
  } cases[] = {
      {{{"takeover", "takeover:X"}, {"clientRun", "1:a"}}, ClientTakeoverAckPayload{"1:a", "takeover:X"}, ""},
      {json::array({"1:a", "takeover:X"}), ClientTakeoverAckPayload{"1:a", "takeover:X"}, ""},
      {{{"clientRun", "1:a"}, {"takeover", ""}}, std::nullopt, "takeover lease id must be a non-empty string"},
      {{{"clientRun", ""}, {"takeover", "t"}}, std::nullopt, "client run id must be a non-empty string"},
      {{{"clientRun", "1:a"}}, std::nullopt, "missing field `takeover`"},
      {{{"clientRun", "1:a"}, {"takeover", "t"}, {"x", 1}},
       std::nullopt,
       "unknown field `x`, expected `clientRun` or `takeover`"},
      {json::array({"1:a"}), std::nullopt,
       "invalid length 1, expected struct ClientTakeoverAckPayload with 2 elements"},
      {json::array({"1:a", "t", "u"}), std::nullopt, "invalid length 3, expected fewer elements in array"},
      {{{"clientRun", "1:a"}, {"takeover", 1}}, std::nullopt, "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = read_client_takeover_ack_payload(c.value);
    if (c.read) {
      ASSERT_TRUE(read) << c.value.dump() << ": " << read.error().text();
      EXPECT_EQ(*read, *c.read);
    } else {
      ASSERT_FALSE(read) << c.value.dump();
      EXPECT_EQ(read.error().text(), c.error) << c.value.dump();
    }
  }
}

}  // namespace
}  // namespace scrivlane::client
