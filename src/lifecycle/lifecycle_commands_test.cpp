/*
 * Sends lifecycle commands through the command table to real files in a temporary folder and
 * compares the answers word for word. Each test builds its own world, usually opens Book.md as
 * operation 1 and names the session it got back in the next request. The store tests look at what
 * a transition does to the document and the disk, the admission tests at replay, waiting, limits
 * and leases of the operation journal, and the last group at the guards and the conflict hold.
 * Sequence numbers grow within a test, because an id used twice is taken as a replay or refused.
 */
#include "lifecycle/lifecycle_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/canonical_json.h"
#include "base/sha256.h"
#include "client/testing/command_world.h"
#include "files/sidecar.h"
#include "lifecycle/conflict_hold_command.h"
#include "lifecycle/operation_admission.h"
#include "lifecycle/request_fingerprint.h"
#include "lifecycle/transition_backend.h"
#include "lifecycle/transition_wire.h"
#include "store/recovery_bundle.h"
#include "store/testing/store_fixture.h"

namespace scrivlane::lifecycle {
namespace {

using nlohmann::json;

// Digest of a request without materials. It must be right even then, since admission compares it
// with the payload.
const std::string kEmptyDigest = base::canonical_json_digest(json::array());

// Restores an environment variable at the end of a test.
class ScopedEnv {
 public:
  // A null value removes the variable for the length of the test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, because the pointer from getenv may not survive
    // setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was absent before is removed again and not left behind as an empty one.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The command world with the lifecycle family and its coordinator, the slot emptied so that every
// document is opened by a transition (which records this process's version of the file).
class LifecycleWorld {
 public:
  // The step given here runs in place of the plain store step. Tests use it to throw or to wait
  // before they hand on to the real one.
  explicit LifecycleWorld(StorePreparation prepare = {})
      : coordinator(
            std::make_shared<LifecycleCoordinator>(std::make_shared<CompletingEffectAdapter>(), std::move(prepare))) {
    // The commands alone: no effect is planned or run.
    coordinator->effects_for_testing = [](const ipc::OperationId&, const TransitionCommit&) {
      return EffectBatchOutcome{};
    };
    // The commands look the coordinator up among the shell's states, so it has to be there before
    // the first call.
    world.shell.states().manage(coordinator);
    world.add(register_lifecycle_commands);
    world.doc_state->lock()->set_empty();
    // Links in the temporary path are resolved once, so that the tests use a single spelling of
    // each path.
    dir = std::filesystem::canonical(world.dir.path()).string();
    path = dir + "/Book.md";
  }

  // Builds a complete request. An expected session of nullopt becomes JSON null, which is what the
  // first open sends while no document is open.
  json request(uint64_t sequence, std::optional<uint64_t> expected, json target, json policy = {{"kind", "preserve"}},
               json materials = json::array(), json resolution = nullptr) {
    // Worked out before the return statement moves the materials away. With materials it is taken
    // over their normalized form, as a digest that differs from that is refused with
    // "recovery-failed".
    std::string digest = kEmptyDigest;
    if (!materials.empty()) {
      std::vector<RescueMaterial> read;
      for (const auto& m : materials) read.push_back(*read_rescue_material(m));
      digest = *normalize_recovery_payload(read);
    }
    return {{"operation", {{"clientRun", world.client_run()}, {"sequence", sequence}}},
            {"expectedSession", expected ? json(*expected) : json(nullptr)},
            {"target", std::move(target)},
            {"policy", std::move(policy)},
            {"recoveryMaterials", std::move(materials)},
            {"recoveryPayloadDigest", digest},
            {"conflictResolution", std::move(resolution)}};
  }
  // Gives the raw answer, so that tests can look at refusals and aborts too.
  client::testing::CapturedAnswer transition(const json& request) {
    return world.call(kTransitionCommand, world.app_caller(), {{"request", request}});
  }
  // For steps that must commit. A failure is recorded but does not stop the test, since a function
  // with a return value cannot use ASSERT.
  json committed(const json& request) {
    auto answer = transition(request);
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["tag"], "committed") << answer.value.dump();
    return answer.value;
  }
  // Returns the new session number, which the next request has to name as its expected session.
  uint64_t open_book(uint64_t sequence) {
    json out = committed(request(sequence, std::nullopt, {{"kind", "open"}, {"path", path}}));
    return out["current"].get<uint64_t>();
  }
  json op(uint64_t sequence) const { return {{"clientRun", world.client_run()}, {"sequence", sequence}}; }
  // The run is sent twice: once to be compared with the caller and once as part of the operation
  // id.
  client::testing::CapturedAnswer status(uint64_t sequence) {
    return world.call(kTransitionStatusCommand, world.app_caller(),
                      {{"clientRun", world.client_run()}, {"operation", op(sequence)}});
  }
  client::testing::CapturedAnswer ack(uint64_t sequence) {
    return world.call(kTransitionAckCommand, world.app_caller(),
                      {{"clientRun", world.client_run()}, {"operation", op(sequence)}});
  }
  // The fingerprint may be made up when the operation has not arrived yet; it is then the one the
  // record keeps.
  client::testing::CapturedAnswer cancel(uint64_t sequence, const std::string& fingerprint) {
    return world.call(kTransitionCancelCommand, world.app_caller(),
                      {{"clientRun", world.client_run()}, {"operation", op(sequence)}, {"fingerprint", fingerprint}});
  }
  // The lock ends with this call, so the pointer is meant for moments when no command is running.
  const store::OpenDocument* open_document() { return world.doc_state->lock()->open(); }

  client::testing::CommandWorld world;
  std::shared_ptr<LifecycleCoordinator> coordinator;
  std::string dir;
  std::string path;
};

// A material with one field, "note", at revision 1, whose hash is taken from the same text.
json material(const std::string& id, const std::string& note) {
  return {{"id", id},
          {"fields", {{"note", {{"value", note}, {"revision", 1}, {"valueHash", base::value_hash(note)}}}}}};
}

TEST(LifecycleStoreTest, OpenOverADirtyDocumentSavesItToItsSource) {
  LifecycleWorld w;
  const uint64_t first = w.open_book(1);
  {
    auto slot = w.world.doc_state->lock();
    store::OpenDocument* doc = slot->open();
    // The edit goes straight into the model, so the dirty mark and the revision have to be set by
    // hand as an edit would leave them.
    doc->model.node("01HZZZZZZZZZZZZZZZZZZZZZ0B")->body = "Edited body.\n";
    doc->dirty = true;
    ASSERT_TRUE(store::bump_revision(*doc).has_value());
  }
  // Must exist before the request, because opening a missing file aborts in "prepare-incoming".
  std::ofstream(w.dir + "/Other.md") << "# Other\n";
  json out = w.committed(w.request(2, first, {{"kind", "open"}, {"path", w.dir + "/Other.md"}}));
  const json& receipt = out["disposition"]["receipt"];
  EXPECT_EQ(out["disposition"]["kind"], "preserved");
  EXPECT_EQ(receipt["document"]["sink"], "source");
  EXPECT_EQ(receipt["document"]["session"], first);
  // One bump after the open makes this 2, which shows that the edited state was saved and not the
  // one first read.
  EXPECT_EQ(receipt["document"]["modelRevision"], 2);
  // The receipt's hash is checked against the file itself, so it has to describe what is really on
  // disk.
  EXPECT_EQ(receipt["document"]["contentHash"], base::sha256_text(store::testing::read_text(w.path)));
  EXPECT_NE(store::testing::read_text(w.path).find("Edited body."), std::string::npos);
  // The source took the text, so no recovery copy was needed.
  EXPECT_EQ(receipt["recoveryBundle"], nullptr);
}

TEST(LifecycleStoreTest, ForeignChangeAbortsTheCloseAndTheSecondCloseKeepsABundle) {
  LifecycleWorld w;
  const uint64_t session = w.open_book(1);
  // Written behind the program's back, so the file no longer matches the version recorded when it
  // was opened.
  store::testing::write_foreign_in_place(w.path, "# Theirs <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n");
  auto refused = w.transition(w.request(2, session, {{"kind", "close"}}));
  // The command succeeded although the transition aborted: an abort is an outcome and not a
  // command error.
  ASSERT_TRUE(refused.ok);
  EXPECT_EQ(refused.value, (json{{"tag", "aborted"},
                                 {"stage", "prepare-outgoing"},
                                 {"outgoing", session},
                                 {"error", {{"code", "external-change"}, {"detail", "rv:external-change"}}}}));
  {
    auto slot = w.world.doc_state->lock();
    ASSERT_NE(slot->open(), nullptr);  // open, not marked
    // The refused close leaves the conflict held, and that is what lets the next close go through.
    EXPECT_TRUE(slot->open()->conflict_held);
  }
  // The same session under a new sequence. With the conflict held, document and material go to a
  // recovery bundle, and the foreign text in the source is not overwritten.
  json kept = w.committed(
      w.request(3, session, {{"kind", "close"}}, {{"kind", "preserve"}}, json::array({material("m1", "held note")})));
  EXPECT_EQ(kept["current"], nullptr);
  const json& receipt = kept["disposition"]["receipt"];
  EXPECT_EQ(receipt["document"]["sink"], "verified-recovery");
  EXPECT_EQ(receipt["materials"],
            (json::array({{{"subject", {{"kind", "material"}, {"id", "m1"}, {"field", "note"}, {"revision", 1}}},
                           {"sink", "verified-recovery"}}})));
  const std::string bundle = receipt["recoveryBundle"]["documentPath"].get<std::string>();
  EXPECT_NE(bundle.find("/discarded/"), std::string::npos) << bundle;
  // The note is looked for in the written file, so a receipt alone would not pass.
  EXPECT_NE(store::testing::read_text(receipt["recoveryBundle"]["materialsPath"].get<std::string>()).find("held note"),
            std::string::npos);
  EXPECT_TRUE(w.world.doc_state->lock()->is_empty());
}

TEST(LifecycleStoreTest, ReloadsFollowOrTakeTheDisk) {
  LifecycleWorld w;
  uint64_t session = w.open_book(1);
  // A held foreign version followed by an automatic reload.
  store::testing::write_foreign_in_place(w.path, "# Theirs <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n");
  // A close that aborts on the foreign change is the test's way of getting that version held.
  ASSERT_EQ(w.transition(w.request(2, session, {{"kind", "close"}})).value["tag"], "aborted");
  json followed =
      w.committed(w.request(3, session, {{"kind", "reload"}, {"intent", "automatic"}}, {{"kind", "follow-disk"}}));
  EXPECT_EQ(followed["disposition"]["kind"], "followed-disk");
  EXPECT_EQ(followed["disposition"]["outgoing"], session);
  // The reload made a new session, and the requests below would be stale with the old number.
  session = followed["current"].get<uint64_t>();

  // A take-disk reload carries the held material forward to the successor.
  store::testing::write_foreign_in_place(w.path, "# Newer <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n");
  ASSERT_EQ(w.transition(w.request(4, session, {{"kind", "close"}})).value["tag"], "aborted");
  // Taken as a copy, because the reload below replaces the document it belongs to.
  files::ExternalObservation held = *w.open_document()->held_observation;
  // The decision names the session, the held observation and the hash that was seen, so it applies
  // to this one version of the file.
  json resolution = {
      {"session", session}, {"conflict", held.id}, {"observedHash", held.observed_hash}, {"decision", "take-disk"}};
  json taken = w.committed(w.request(5, session, {{"kind", "reload"}, {"intent", "chosen"}}, {{"kind", "take-disk"}},
                                     json::array({material("m1", "kept")}), resolution));
  const json& d = taken["disposition"];
  EXPECT_EQ(d["kind"], "authorized-discard");
  EXPECT_EQ(d["authority"], "take-disk");
  // The note is not lost with the old document: it is handed from the outgoing session to the new
  // current one, with value and revision unchanged.
  EXPECT_EQ(d["carriedForward"], (json::array({{{"materialId", "m1"},
                                                {"field", "note"},
                                                {"value", "kept"},
                                                {"revision", 1},
                                                {"valueHash", base::value_hash("kept")},
                                                {"from", session},
                                                {"to", taken["current"]}}})));
  // Only the key is checked here; whether it holds a bundle or null is left open.
  EXPECT_TRUE(d.contains("recoveryBundle"));
}

TEST(LifecycleStoreTest, ReplaceCurrentPathDiscardsTheOpenDocument) {
  LifecycleWorld w;
  const uint64_t session = w.open_book(1);
  // The path stands in the target and again in the policy. The two must agree, as the legality
  // table below shows with /a.md and /b.md.
  json out = w.committed(w.request(2, session, {{"kind", "create"}, {"path", w.path}},
                                   {{"kind", "replace-current-path"}, {"target", w.path}}));
  // The whole disposition is compared, so an extra receipt would fail the test as well.
  EXPECT_EQ(
      out["disposition"],
      (json{{"kind", "authorized-discard"}, {"authority", "replace-current-path"}, {"carriedForward", json::array()}}));
  // The path is the same, but the document is a new session.
  EXPECT_NE(out["current"], session);
}

TEST(LifecycleStoreTest, AFifoAsTheNewestDiscardedBundleHangsNothing) {
  LifecycleWorld w;
  const uint64_t session = w.open_book(1);
  store::testing::write_foreign_in_place(w.path, "# Theirs <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n");
  // Holds the conflict, so that the close further down takes the recovery path and looks at the
  // folder prepared here.
  ASSERT_EQ(w.transition(w.request(2, session, {{"kind", "close"}})).value["tag"], "aborted");
  auto sidecar = files::sidecar_dir(w.path);
  ASSERT_TRUE(sidecar.has_value());
  const std::string discarded = *sidecar + "/discarded";
  std::filesystem::create_directories(discarded);
  // Depends on the open document, so it is read before the close. Sharing the prefix makes the
  // pipe look like a bundle of this document.
  const std::string prefix = store::recovery_bundle_prefix(*w.open_document());
  // Opening a pipe for reading blocks until someone writes, and here nobody does. The row of Z
  // sorts after other names of capitals and digits, which puts this entry last.
  ASSERT_EQ(mkfifo((discarded + "/" + prefix + "ZZZZZZZZZZZZZZZZZZZZZZZZZZ.md").c_str(), 0600), 0);
  // Runs on its own thread, so that a blocked read shows up as a failed wait of 20 seconds.
  auto done = std::async(std::launch::async, [&] { return w.transition(w.request(3, session, {{"kind", "close"}})); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get().value["tag"], "committed");
}

TEST(LifecycleStoreTest, AThrowingStoreStepLeavesTheDocumentOpenAndEditable) {
  // Declared before the world, because the store step refers to it for as long as the world lives.
  bool armed = false;
  LifecycleWorld w([&armed](store::StoreTransitionRequest r) {
    if (armed) throw std::runtime_error("boom");
    return store::execute_store_transition(std::move(r));
  });
  const uint64_t session = w.open_book(1);
  // Switched on only now: opening the book passes through the same step and has to succeed.
  armed = true;
  auto out = w.transition(w.request(2, session, {{"kind", "close"}}));
  // The exception becomes an ordinary abort with a fixed detail, and its own text, "boom", does
  // not reach the page.
  EXPECT_EQ(out.value,
            (json{{"tag", "aborted"},
                  {"stage", "prepare-outgoing"},
                  {"outgoing", session},
                  {"error", {{"code", "write-failed"}, {"detail", "document transition preparation panicked"}}}}));
  // The document must be back in the slot and open for edits; one still marked as in transition
  // would give an error here.
  auto slot = w.world.doc_state->lock();
  EXPECT_TRUE(store::editable_document(*slot, "rv:stale-document").has_value());
}

TEST(LifecycleStoreTest, RunsWithoutAnApplicationFolder) {
  // Both variables go before the world is built, and they come back after it is gone, since locals
  // are destroyed in reverse order.
  ScopedEnv home("HOME", nullptr);
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  LifecycleWorld w;
  EXPECT_GT(w.open_book(1), 0u);
}

// A store step that waits until the test lets it go.
struct Latch {
  // Set by the store step once it is running.
  std::promise<void> entered;
  // Set by the test to let the store step go on.
  std::promise<void> release;
  // Must stay below release, because members are initialised in the order of their declaration and
  // this one takes its future from there.
  std::shared_future<void> released = release.get_future().share();
};

TEST(LifecycleAdmissionTest, ATwinWaitsAndGetsTheFirstOutcomeWhileOthersSeeTheTransition) {
  auto latch = std::make_shared<Latch>();
  // Starts as false, so that the first open passes without waiting.
  std::atomic<bool> hold{false};
  LifecycleWorld w([latch, &hold](store::StoreTransitionRequest r) {
    // The exchange lets exactly one store step wait. A later step finds false and runs through,
    // and the promise is not set twice.
    if (hold.exchange(false)) {
      latch->entered.set_value();
      latch->released.wait();
    }
    return store::execute_store_transition(std::move(r));
  });
  const uint64_t session = w.open_book(1);
  hold = true;
  const json close = w.request(2, session, {{"kind", "close"}});
  // Parsed once and given to both threads, so that the two calls carry the same operation and the
  // same fingerprint.
  TransitionRequest parsed = *read_transition_request(close);
  const OperationCaller caller{{"main", "main"}, w.world.client_run()};
  auto first = std::async(std::launch::async, [&] {
    // Calls the admission directly from the thread, without the command table in between.
    return journal_transition(*w.world.registry, *w.coordinator, *w.world.doc_state, caller, parsed, std::nullopt);
  });
  // Returns only when the store step is inside, so the checks below need no sleep to meet the
  // transition halfway.
  latch->entered.get_future().wait();
  // While the store step runs: the record is pending, the state read answers the held document,
  // a new operation of this client is refused, and editors see the transition.
  EXPECT_EQ(w.status(2).value["tag"], "pending");
  auto state = w.world.call(kGetAuthoritativeStateCommand, w.world.app_caller(), json::object());
  EXPECT_EQ(state.value["snapshot"]["epoch"], session);
  EXPECT_EQ(
      w.transition(w.request(3, session, {{"kind", "close"}})).value,
      (json{{"code", "operation-capacity"}, {"detail", "this client already has an active lifecycle operation"}}));
  {
    // The block gives the slot back before the latch is released.
    auto slot = w.world.doc_state->lock();
    EXPECT_EQ(store::editable_document(*slot, "rv:stale-document").error().text(), "rv:transition-in-progress");
  }
  // Nothing makes sure that the twin is already waiting when the latch opens. If it comes late, it
  // finds the finished record, and the outcome has to be the same either way.
  auto twin = std::async(std::launch::async, [&] {
    return journal_transition(*w.world.registry, *w.coordinator, *w.world.doc_state, caller, parsed, std::nullopt);
  });
  latch->release.set_value();
  auto a = first.get();
  auto b = twin.get();
  ASSERT_TRUE(a.has_value() && b.has_value());
  // Compared as wire text, so the twin gets the full outcome and not just the same tag.
  EXPECT_EQ(transition_outcome_text(*a), transition_outcome_text(*b));
  EXPECT_TRUE(std::holds_alternative<client::TransitionOutcome::Committed>(a->value));
}

TEST(LifecycleAdmissionTest, LegalityTable) {
  LifecycleWorld w;
  const uint64_t session = w.open_book(1);
  // Complete in form but with the decision "keep", so the chosen reload in the first case is
  // refused for its content.
  const json resolution = {{"session", session}, {"conflict", "c"}, {"observedHash", "h"}, {"decision", "keep"}};
  const json chosen = {{"kind", "reload"}, {"intent", "chosen"}};
  struct Case {
    json target;
    json policy;
    json resolution;
    const char* detail;
  };
  // In the third case the answer names the illegal pair and not the resolution sent along with it,
  // so the pair is what gets reported first.
  const Case cases[] = {
      {chosen,
       {{"kind", "take-disk"}},
       resolution,
       "chosen reload resolution must match the expected session and take-disk"},
      {chosen, {{"kind", "take-disk"}}, nullptr, "chosen reload requires exact conflict resolution"},
      {{{"kind", "close"}}, {{"kind", "take-disk"}}, resolution, "transition target and policy are not a legal pair"},
      {{{"kind", "close"}},
       {{"kind", "preserve"}},
       resolution,
       "this transition policy does not accept conflict resolution"},
      {chosen, {{"kind", "follow-disk"}}, nullptr, "transition target and policy are not a legal pair"},
      {{{"kind", "create"}, {"path", "/a.md"}},
       {{"kind", "replace-current-path"}, {"target", "/b.md"}},
       nullptr,
       "transition target and policy are not a legal pair"},
  };
  // The six cases take 10 to 15, which leaves 16 for the digest check. Each needs its own number,
  // because aborted records stay in the journal.
  uint64_t sequence = 10;
  for (const Case& c : cases) {
    auto out = w.transition(w.request(sequence, session, c.target, c.policy, json::array(), c.resolution));
    // No case replaces the document, so the same session is the outgoing one throughout.
    EXPECT_EQ(out.value, (json{{"tag", "aborted"},
                               {"stage", "validate"},
                               {"outgoing", session},
                               {"error", {{"code", "invalid-target"}, {"detail", c.detail}}}}));
    // The record is retained until acknowledged.
    EXPECT_EQ(w.status(sequence).value["tag"], "aborted");
    ++sequence;
  }
  json bad_digest = w.request(sequence, session, {{"kind", "close"}});
  // The rest of this request is legal, so the digest alone decides the answer.
  bad_digest["recoveryPayloadDigest"] = "sha256:0";
  EXPECT_EQ(
      w.transition(bad_digest).value["error"],
      (json{{"code", "recovery-failed"}, {"detail", "recovery payload digest does not match the normalized payload"}}));
}

TEST(LifecycleAdmissionTest, FailureCodeTable) {
  using store::TransitionStage;
  // The code is the word after "rv:" up to the first blank, with "stale-document" translated to
  // "stale-session". Without such a word the stage decides: the same plain text is
  // "invalid-target" while the incoming document is prepared and "write-failed" at the commit. A
  // bare "rv:" counts as having no word.
  const std::tuple<const char*, TransitionStage, const char*> cases[] = {
      {"rv:stale-document", TransitionStage::Commit, "stale-session"},
      {"rv:write-failed could not write it", TransitionStage::PrepareOutgoing, "write-failed"},
      {"no prefix here", TransitionStage::PrepareIncoming, "invalid-target"},
      {"no prefix here", TransitionStage::Commit, "write-failed"},
      {"rv:", TransitionStage::Validate, "write-failed"},
      {"rv: ", TransitionStage::Validate, "write-failed"},
      {"rv:external-change", TransitionStage::PrepareOutgoing, "external-change"},
  };
  for (const auto& [text, stage, code] : cases) EXPECT_EQ(backend_failure_code(text, stage), code) << text;
}

TEST(LifecycleAdmissionTest, JournalLimitsRetirementAndReplays) {
  LifecycleWorld w;
  const json open = w.request(1, std::nullopt, {{"kind", "open"}, {"path", w.path}});
  const json first = w.committed(open);
  // The repeated request gets the stored outcome, session number included; a second run would have
  // made a new session.
  EXPECT_EQ(w.transition(open).value, first);
  // The same id with another path has another fingerprint, so it is refused and not answered with
  // the first outcome.
  json other = open;
  other["target"]["path"] = w.dir + "/Other.md";
  EXPECT_EQ(w.transition(other).value["detail"], "operation id was reused with a different request fingerprint");
  // A request of another client run is refused before admission.
  json foreign = open;
  foreign["operation"]["clientRun"] = "9:other";
  EXPECT_EQ(w.transition(foreign).value, (json{{"code", "stale-client"}}));

  ASSERT_TRUE(w.ack(1).ok);
  // Acknowledging twice is allowed, so a page that missed the first answer can simply repeat it.
  ASSERT_TRUE(w.ack(1).ok);
  EXPECT_EQ(w.status(1).value, (json{{"tag", "unknown"}}));
  // The record is gone, but its number stays used up: even a different request cannot take
  // sequence 1 again.
  EXPECT_EQ(w.transition(w.request(1, std::nullopt, {{"kind", "close"}})).value["detail"],
            "operation sequence has already been retired");
  // Sequence 4 was not used so far, which is told apart from one already retired.
  EXPECT_EQ(w.ack(4).value, (json{{"code", "unknown-operation"}}));

  // A cancel before the transition arrives keeps it from ever running.
  const json close = w.request(2, first["current"].get<uint64_t>(), {{"kind", "close"}});
  // Computed from the parsed request, as the cancel has to carry the fingerprint that the late
  // transition will have.
  const std::string fingerprint = request_fingerprint(*read_transition_request(close));
  EXPECT_EQ(w.cancel(2, fingerprint).value,
            (json{{"tag", "cancelled"}, {"operation", w.op(2)}, {"current", first["current"]}}));
  // The cancel left a record, and the transition that comes after it is stopped by that record.
  // The document stays open.
  EXPECT_EQ(w.transition(close).value["detail"], "operation was cancelled before transition execution");
  // Even a cancelled id stays bound to its fingerprint.
  EXPECT_EQ(w.cancel(2, "sha256:g").value["detail"], "operation id was cancelled with a different fingerprint");
  // Cancels fill the journal; the 33rd record is refused until one is acknowledged.
  for (uint64_t s = 3; s < 34; ++s) ASSERT_EQ(w.cancel(s, "sha256:f").value["tag"], "cancelled") << s;
  // Sequences 2 to 33 make 32 retained records; sequence 1 was acknowledged and no longer counts.
  EXPECT_EQ(w.cancel(34, "sha256:f").value["detail"], "operation journal reached its retained-record capacity");
  ASSERT_TRUE(w.ack(33).ok);
  // One acknowledgement frees one place. The session is still the first one, as none of the
  // cancelled operations ran.
  EXPECT_EQ(w.cancel(34, "sha256:f").value["current"], first["current"]);
}

TEST(LifecycleAdmissionTest, AcknowledgedRestartIsRetainedFromTheStatusItRetires) {
  LifecycleWorld w;
  const uint64_t session = w.open_book(1);
  // Operation 1 is still unacknowledged at this point, so the journal holds a plain open and a
  // restart side by side.
  w.committed(w.request(2, session, {{"kind", "restart-update"}}));
  EXPECT_EQ(w.ack(1).ok, true);
  // Acknowledging the plain open leaves nothing behind; only the restart below is remembered.
  EXPECT_FALSE(w.world.registry->takeover.lock()->retained_acknowledgement.has_value());
  ASSERT_TRUE(w.ack(2).ok);
  // The id is kept after its record was retired, so the acknowledgement of a restart can still be
  // found.
  EXPECT_EQ(w.world.registry->takeover.lock()->retained_acknowledgement, (ipc::OperationId{w.world.client_run(), 2}));
}

TEST(LifecycleAdmissionTest, AClaimedLeaseCannotFillTheJournalWithCancels) {
  LifecycleWorld w;
  w.open_book(1);
  // Read before the page load, after which the world reports the new run.
  const std::string old_run = w.world.client_run();
  // A reload of the page: the old run's record goes into a lease the next hello claims.
  const std::string next = w.world.page_load();
  ASSERT_TRUE(
      w.world
          .call(client::kClientHelloCommand, client::testing::ui_caller(next, {{"kind", "app"}}), {{"clientRun", next}})
          .ok);
  const json caller = client::testing::ui_caller(next, {{"kind", "app"}});
  // The first operation of the new run. The number 1 is free again, because the run is part of the
  // id.
  const json own = {{"clientRun", next}, {"sequence", 1}};
  // A cancel would also add a record, so it is held back like a transition until the lease is
  // settled.
  auto refused =
      w.world.call(kTransitionCancelCommand, caller, {{"clientRun", next}, {"operation", own}, {"fingerprint", "f"}});
  EXPECT_EQ(refused.value, (json{{"code", "operation-capacity"},
                                 {"detail", "a displaced transition must be reconciled before a new transition"}}));
  // The displaced operation can be read and acknowledged through the lease only.
  const json displaced = {{"clientRun", old_run}, {"sequence", 1}};
  EXPECT_EQ(
      w.world.call(kTransitionStatusCommand, caller, {{"clientRun", next}, {"operation", displaced}}).value["tag"],
      "committed-complete");
  // The status of the displaced operation may be read, but its acknowledgement has to go through
  // the lease as a whole.
  EXPECT_EQ(
      w.world.call(kTransitionAckCommand, caller, {{"clientRun", next}, {"operation", displaced}}).value["detail"],
      "displaced operations must be acknowledged by takeover lease");
  // Taken from the registry under the caller's key, the same pair that the twin test passes in
  // directly.
  const std::string lease = w.world.registry->takeover.lock()->leases.at({"main", "main"}).id;
  EXPECT_EQ(w.world.call(kClientTakeoverAckCommand, caller, {{"clientRun", next}, {"takeover", "takeover:other"}})
                .value["code"],
            "invalid-takeover");
  auto acked = w.world.call(kClientTakeoverAckCommand, caller, {{"clientRun", next}, {"takeover", lease}});
  EXPECT_TRUE(acked.ok);
  EXPECT_EQ(acked.value, nullptr);
  // A repeated acknowledgement of the settled lease succeeds again, as it does for single
  // operations.
  EXPECT_TRUE(w.world.call(kClientTakeoverAckCommand, caller, {{"clientRun", next}, {"takeover", lease}}).ok);
  // With the lease settled the new page has no claim on the old run, and the read that worked
  // above is now refused.
  EXPECT_EQ(
      w.world.call(kTransitionStatusCommand, caller, {{"clientRun", next}, {"operation", displaced}}).value["code"],
      "stale-client");
}

TEST(LifecycleCommandsTest, GuardsAndTheStateRead) {
  LifecycleWorld w;
  // A caller bound to a document session, while these commands require the application resource.
  const json session_caller = w.world.caller({{"kind", "document-current"}, {"session", 1}});
  for (auto command : {kTransitionStatusCommand, kTransitionAckCommand}) {
    EXPECT_EQ(
        w.world.call(command, session_caller, {{"clientRun", w.world.client_run()}, {"operation", w.op(1)}}).value,
        (json{{"code", "invalid-resource"}}));
  }
  // The caller itself is in order here; only the run in the payload is wrong.
  EXPECT_EQ(
      w.world.call(kTransitionStatusCommand, w.world.app_caller(), {{"clientRun", "other"}, {"operation", w.op(1)}})
          .value,
      (json{{"code", "stale-client"}}));
  EXPECT_EQ(w.world.call(kGetAuthoritativeStateCommand, w.world.app_caller(), json::object()).value,
            (json{{"tag", "closed"}}));
  // The payload reader takes an empty object or list, and null is neither.
  EXPECT_FALSE(w.world.call(kGetAuthoritativeStateCommand, w.world.app_caller(), nullptr).ok);
  // An operation nobody sent is an answer with its own tag and not an error.
  EXPECT_EQ(w.status(1).value, (json{{"tag", "unknown"}}));
  // The file is missing, so the abort comes from reading the incoming document, after validation
  // has passed.
  EXPECT_EQ(
      w.transition(w.request(1, std::nullopt, {{"kind", "open"}, {"path", w.dir + "/Missing.md"}})).value["stage"],
      "prepare-incoming");
}

TEST(LifecycleCommandsTest, ConflictHoldErrorTable) {
  // The first word picks the code and the rest becomes the detail, so "rv:write-failed disk full"
  // gives "disk full" and a lone trailing blank gives none. An unknown word is dropped, but its
  // reason is kept. Where no word follows the prefix, or there is no prefix, the whole text is the
  // detail.
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"rv:write-failed disk full", "write-failed", "disk full"},
      {"rv:conflict-held", "conflict-held", std::nullopt},
      {"rv:stale-document", "stale-session", std::nullopt},
      {"rv:external-change ", "external-change", std::nullopt},
      {"rv:transition-in-progress", "operation-capacity", std::nullopt},
      {"rv:unknown-word why", "invalid-target", "why"},
      {"rv:", "invalid-target", "rv:"},
      {"rv: x", "invalid-target", "rv: x"},
      {"plain text", "invalid-target", "plain text"},
  };
  for (const auto& [text, code, detail] : cases) {
    ipc::V2CommandError e = conflict_hold_error_to_wire(base::Error(text));
    EXPECT_EQ(e.code, code) << text;
    EXPECT_EQ(e.detail, detail) << text;
  }
}

TEST(LifecycleCommandsTest, ConflictHoldHoldsTheForeignVersionOnce) {
  LifecycleWorld w;
  const uint64_t session = w.open_book(1);
  // This command is sent for a document session and not for the application, and the payload names
  // the same session again.
  const json caller = w.world.caller({{"kind", "document-current"}, {"session", session}});
  auto hold = [&](bool held) {
    return w.world.call(kSetConflictHoldCommand, caller, {{"session", session}, {"held", held}});
  };
  // The file is still as it was opened, so there is no foreign version to hold.
  EXPECT_EQ(hold(true).value,
            (json{{"code", "invalid-target"}, {"detail", "conflict acknowledgement has no external observation"}}));
  // A refused hold must leave no mark on the document.
  EXPECT_FALSE(w.open_document()->conflict_held);
  // The flag cannot be cleared by this command; only a committed resolution ends a conflict.
  EXPECT_EQ(hold(false).value, (json{{"code", "invalid-target"},
                                     {"detail", "conflict hold release requires a committed exact resolution"}}));
  store::testing::write_foreign_in_place(w.path, "# Theirs <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n");
  auto first = hold(true);
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_TRUE(first.value["conflict"].get<std::string>().starts_with("conflict-observation:"));
  store::testing::write_foreign_in_place(w.path, "# Newer <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n");
  EXPECT_EQ(hold(true).value, first.value);  // the held observation, the file not read again
  EXPECT_TRUE(w.open_document()->conflict_held);
  // Caller and payload agree on a session that is not open, so the refusal comes from comparing it
  // with the document.
  const json other = w.world.caller({{"kind", "document-current"}, {"session", session + 100}});
  EXPECT_EQ(w.world.call(kSetConflictHoldCommand, other, {{"session", session + 100}, {"held", true}}).value,
            (json{{"code", "stale-session"}}));
}

}  // namespace
}  // namespace scrivlane::lifecycle
