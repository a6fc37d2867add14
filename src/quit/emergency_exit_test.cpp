/*
 * Drives the emergency exit command through its registered handler and compares the exact reply
 * text with what the store did to the document on disk. The fixture opens a document in a command
 * world, binds the real coordinator to its shell and points the app folder into the test's own
 * directory. Promises, fault rules and the wait hook then hold the detached save thread at a
 * chosen point, which makes the timing cases deterministic. Hooks set here are process-wide, so a
 * blocked thread has to be released before its hook is replaced. The last test checks the report
 * builder and the deadline split without a thread.
 */
#include "quit/emergency_exit.h"

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/named_thread.h"
#include "base/sha256.h"
#include "client/testing/command_world.h"
#include "document/renderer.h"
#include "files/observation_registry.h"
#include "lifecycle/request_fingerprint.h"
#include "platform/app_folder.h"
#include "platform/fault_plan.h"
#include "platform/shell/testing/invocation.h"

namespace scrivlane::quit {
namespace {

using nlohmann::json;

constexpr std::string_view kOne = "01HZZZZZZZZZZZZZZZZZZZZZ0B";
constexpr uint64_t kMaxSafe = 9007199254740991ull;

// The reply text of one call, as the page receives it.
struct RawAnswer {
  bool ok = false;
  std::string text;
};

// The hash is computed from the value itself, so the two agree for whatever text a test passes.
json datum(const std::string& value, uint64_t revision = 3) {
  return {{"value", value}, {"revision", revision}, {"valueHash", base::sha256_text(value)}};
}

// A held recovery of `session` with one material holding a note, its digest as the page computes
// it (or `digest` when given).
json held_recovery(uint64_t session, std::optional<std::string> digest = std::nullopt) {
  // The digest covers the normalised materials, so they are first read with the placeholder digest
  // "x" and normalised from the result. This works because the reader does not verify the digest;
  // held_rescue_of does that later.
  json materials = json::array({{{"id", "m1"}, {"fields", {{"note", datum("held note")}}}}});
  if (!digest) {
    auto read = lifecycle::read_held_recovery({{"session", session}, {"materials", materials}, {"payloadDigest", "x"}});
    digest = *lifecycle::normalize_recovery_payload(read->materials);
  }
  return {{"session", session}, {"materials", materials}, {"payloadDigest", *digest}};
}

json forced(uint64_t deadline_ms) { return {{"kind", "forced-exit"}, {"deadlineMs", deadline_ms}}; }

std::string report(std::initializer_list<std::string_view> attempted,
                   std::initializer_list<std::string_view> unfinished) {
  auto list = [](std::initializer_list<std::string_view> words) {
    json a = json::array();
    for (auto w : words) a.push_back(w);
    return a.dump();
  };
  // The object is joined by hand because nlohmann's default object sorts its keys and would put
  // "attempted" before "tag", while the reply is compared byte for byte.
  return R"({"tag":"forced-risk","attempted":)" + list(attempted) + R"(,"unfinished":)" + list(unfinished) + "}";
}

class EmergencyExitTest : public ::testing::Test {
 protected:
  EmergencyExitTest() {
    // The file as loaded is this process's witness, so a save in place finds no foreign change.
    files::record_written_witness(world.source(), client::testing::CommandWorld::kDefaultDocument);
    // The command finds its coordinator among the shell's managed states, so a call needs both
    // this registration and the managed state below.
    world.add(register_emergency_commands);
    world.shell.states().manage(EmergencyExitCoordinator::bound_to(world.shell));
    previous_resolver_ = platform::set_app_folder_resolver_for_testing(
        [folder = world.dir / "app"] { return base::Result<std::string>(folder); });
  }
  // Runs before the world member is destroyed, and restores the process-wide hooks even when an
  // assertion ended the test early.
  ~EmergencyExitTest() override {
    platform::set_app_folder_resolver_for_testing(std::move(previous_resolver_));
    set_emergency_wait_hook_for_testing(nullptr);
  }

  // A null caller stands for the application caller. The callback writes to a local by reference,
  // so the handler has to answer before it returns; it does, as the command blocks the calling
  // thread during its wait.
  RawAnswer call(const json& payload, json caller = nullptr) {
    if (caller.is_null()) caller = world.app_caller();
    RawAnswer answer;
    auto inv = platform::testing::make_invocation(std::string(kEmergencyExitCommand),
                                                  {{"envelope", {{"caller", caller}, {"payload", payload}}}},
                                                  [&answer](platform::InvokeAnswer a) {
                                                    answer.ok = a.ok;
                                                    answer.text = std::move(a.json);
                                                  });
    world.table.find(kEmergencyExitCommand)->handler(std::move(inv), world.shell);
    return answer;
  }
  // The long default deadline is only an upper bound: the wait ends with the signal, so a normal
  // call returns as soon as the save is done.
  RawAnswer emergency_exit(json held = nullptr, uint64_t deadline_ms = 60'000) {
    return call({{"policy", forced(deadline_ms)}, {"heldRecovery", std::move(held)}});
  }

  // Edits the open document without saving it; answers the text a save writes.
  std::string make_dirty() {
    // The lock is released on return. It must not be held across emergency_exit, because the save
    // thread only tries it and would report a busy store.
    auto slot = world.doc_state->lock();
    store::OpenDocument* doc = slot->open();
    doc->model.node(kOne)->body = "Unsaved words.\n";
    doc->dirty = true;
    return document::render_document_text(doc->model);
  }
  void hold_conflict() { world.doc_state->lock()->open()->conflict_held = true; }
  std::string on_disk() { return platform::testing::read_text(world.source()); }

  client::testing::CommandWorld world;

 private:
  std::function<base::Result<std::string>()> previous_resolver_;
};

TEST_F(EmergencyExitTest, ReportsWhatTheStoreDidInTime) {
  // A dirty document saved in place; then the same with held values.
  std::string unsaved = make_dirty();
  RawAnswer saved = emergency_exit();
  ASSERT_TRUE(saved.ok);
  EXPECT_EQ(saved.text, report({"core-model-save"}, {"flush-body", "deadline-exit"}));
  EXPECT_EQ(on_disk(), unsaved);

  unsaved = make_dirty();
  // A step can stand in both lists: the held values were attempted, but saving in place wrote no
  // bundle for them, so they stay at risk although the document itself was saved.
  EXPECT_EQ(
      emergency_exit(held_recovery(world.session())).text,
      report({"rescue-held-materials", "core-model-save"}, {"flush-body", "rescue-held-materials", "deadline-exit"}));
  EXPECT_EQ(on_disk(), unsaved);

  // Clean without conflict: only the held step, never finished.
  EXPECT_EQ(emergency_exit(held_recovery(world.session())).text,
            report({"rescue-held-materials"}, {"flush-body", "rescue-held-materials", "deadline-exit"}));
  // Covers the calls above as well: without a conflict none of them created the rescue folder.
  EXPECT_FALSE(std::filesystem::exists(world.dir / "app/rescued"));

  // No document open: the held step only when given, never the model step.
  world.doc_state->lock()->set_empty();
  // Nothing was attempted, yet the signal came, so the two store steps are not added to the
  // unfinished list. The same empty list without a signal gives all four steps.
  EXPECT_EQ(emergency_exit().text, report({}, {"flush-body", "deadline-exit"}));
  EXPECT_EQ(emergency_exit(held_recovery(world.session())).text,
            report({"rescue-held-materials"}, {"flush-body", "rescue-held-materials", "deadline-exit"}));
}

TEST_F(EmergencyExitTest, AConflictKeepsTheHeldValuesInABundleOnlyAVerifiedDigestFinishes) {
  make_dirty();
  hold_conflict();
  const std::string before = on_disk();
  // A digest that does not match is no refusal: the bundle is written, the step stays open.
  EXPECT_EQ(emergency_exit(held_recovery(world.session(), "sha256:0000")).text,
            report({"rescue-held-materials"}, {"flush-body", "rescue-held-materials", "deadline-exit"}));
  make_dirty();
  EXPECT_EQ(emergency_exit(held_recovery(world.session())).text,
            report({"rescue-held-materials"}, {"flush-body", "deadline-exit"}));
  EXPECT_EQ(on_disk(), before);  // never saved in place over the conflict
  // Taken only after the last call, since holding the slot earlier would turn that call into the
  // busy case.
  auto slot = world.doc_state->lock();
  ASSERT_TRUE(slot->open()->recovery_checkpoint.has_value());
  EXPECT_EQ(slot->open()->recovery_checkpoint->materials,
            (std::vector<store::RescueEntry>{{"m1", "held note", std::nullopt, std::nullopt}}));
}

TEST_F(EmergencyExitTest, ABusyStoreIsReportedAtOnce) {
  make_dirty();
  // Held until the test ends, so the try fails and the store records both steps as attempted and
  // unfinished. They come from the store's own lists here, not from the no-signal rule, which
  // needs an empty attempted list.
  auto guard = world.doc_state->lock();  // the save thread only tries the lock
  EXPECT_EQ(emergency_exit(held_recovery(world.session())).text,
            report({"rescue-held-materials", "core-model-save"},
                   {"flush-body", "rescue-held-materials", "core-model-save", "deadline-exit"}));
}

TEST_F(EmergencyExitTest, NothingRecordedWithoutASignalPutsEveryStepAtRisk) {
  const std::string all_four = report({}, {"flush-body", "rescue-held-materials", "core-model-save", "deadline-exit"});
  // The thread cannot start.
  base::set_thread_start_failure_for_testing(EAGAIN);
  RawAnswer unstarted = emergency_exit();
  base::set_thread_start_failure_for_testing(0);
  EXPECT_EQ(unstarted.text, all_four);

  // The body throws before the store starts a step.
  platform::set_app_folder_resolver_for_testing(
      []() -> base::Result<std::string> { throw std::runtime_error("no folder today"); });
  EXPECT_EQ(emergency_exit().text, all_four);

  // The deadline passes before the store starts a step; the save then runs on its own.
  auto release = std::make_shared<std::promise<void>>();
  // The future is shared because std::function requires a copyable callable and a plain future can
  // only be moved.
  platform::set_app_folder_resolver_for_testing([gate = release->get_future().share()] {
    gate.wait();
    return base::Result<std::string>(std::string("/nonexistent/app"));
  });
  // One millisecond is enough whatever the scheduling: the resolver runs before the store's save
  // and stays blocked until the release below, so no step can be recorded in time.
  EXPECT_EQ(emergency_exit(nullptr, 1).text, all_four);
  // Has to come before the resolver is replaced. Replacing it waits for the blocked thread, which
  // waits for this value, so the reverse order would deadlock.
  release->set_value();
  // Replacing the resolver waits for the thread to leave it.
  platform::set_app_folder_resolver_for_testing(nullptr);
}

TEST_F(EmergencyExitTest, ASaveHeldPastTheDeadlineStillCompletes) {
  const std::string unsaved = make_dirty();
  auto entered = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  platform::ScopedFaultPlan plan;
  // The rule injects no error, it only pauses the rename. Firing once matters, because a second
  // set_value on the same promise would throw.
  plan.add(platform::FaultRule{.op = platform::FileOp::Rename,
                               .path_part = "Book.md",
                               .error = 0,
                               .times = 1,
                               .on_fire = [entered, gate = release->get_future().share()] {
                                 entered->set_value();
                                 gate.wait();
                               }});
  // The wait begins only once the save is inside its rename, so the deadline surely passes first.
  set_emergency_wait_hook_for_testing([seen = entered->get_future().share()] { seen.wait(); });
  // The store records the model step as attempted before it reaches the rename, so the report
  // shows it as begun and still at risk. With a non-empty attempted list, the held step is not
  // added.
  EXPECT_EQ(emergency_exit(nullptr, 1).text,
            report({"core-model-save"}, {"flush-body", "core-model-save", "deadline-exit"}));
  // The paused save still owns the document lock, so releasing it must precede the lock below or
  // both threads would wait forever.
  release->set_value();
  auto slot = world.doc_state->lock();  // held by the save until it is done
  // A cleared flag shows that the save went on to its end after the command had already answered.
  EXPECT_FALSE(slot->open()->dirty);
  EXPECT_EQ(on_disk(), unsaved);
}

TEST_F(EmergencyExitTest, ASaveThatThrowsEndsWithoutItsSignal) {
  make_dirty();
  platform::ScopedFaultPlan plan;
  plan.add(platform::FaultRule{.op = platform::FileOp::Rename, .path_part = "Book.md", .error = 0, .on_fire = [] {
                                 throw std::runtime_error("disk gone");
                               }});
  // The exception skips the signal, but the step recorded before it survives in the shared steps.
  // That is why only the model step is listed here and not all four as in the throwing resolver
  // case.
  EXPECT_EQ(emergency_exit().text, report({"core-model-save"}, {"flush-body", "core-model-save", "deadline-exit"}));
}

TEST_F(EmergencyExitTest, TheCallerMustBeTheActiveClientWithTheApplicationResource) {
  // Shows that the fixture's own caller is accepted, so the refusals below are due to the changed
  // caller alone.
  EXPECT_EQ(emergency_exit().text, report({}, {"flush-body", "deadline-exit"}));
  const json payload = {{"policy", forced(10)}, {"heldRecovery", nullptr}};
  // The resource is the right one here and only the client differs; the next call reverses this,
  // with the active client holding a session resource.
  EXPECT_EQ(call(payload, client::testing::ui_caller("9:other", {{"kind", "app"}})).text, R"({"code":"stale-client"})");
  EXPECT_EQ(call(payload, world.session_caller()).text, R"({"code":"invalid-resource"})");
}

TEST_F(EmergencyExitTest, PayloadsAreRefusedWithTheReaderTexts) {
  const json p = forced(10);
  struct Case {
    json payload;
    std::string reason;
  } cases[] = {
      {json::object(), "missing field `policy`"},
      {{{"policy", p}}, "missing field `heldRecovery`"},
      {{{"policy", p}, {"heldRecovery", nullptr}, {"extra", 1}},
       "unknown field `extra`, expected `policy` or `heldRecovery`"},
      {json::array(), "invalid length 0, expected struct EmergencyExitPayload with 2 elements"},
      {json::array({p}), "invalid length 1, expected struct EmergencyExitPayload with 2 elements"},
      {json::array({p, nullptr, 1}), "invalid length 3, expected fewer elements in array"},
      {"x", "invalid type: string \"x\", expected struct EmergencyExitPayload"},
      {{{"policy", json::object()}, {"heldRecovery", nullptr}}, "missing field `kind`"},
      {{{"policy", json::array()}, {"heldRecovery", nullptr}}, "missing field `kind`"},
      {{{"policy", {{"kind", 1}}}, {"heldRecovery", nullptr}},
       "invalid type: integer `1`, expected variant identifier"},
      {{{"policy", {{"kind", "graceful"}}}, {"heldRecovery", nullptr}},
       "unknown variant `graceful`, expected `forced-exit`"},
      {{{"policy", {{"kind", "forced-exit"}}}, {"heldRecovery", nullptr}}, "missing field `deadlineMs`"},
      {{{"policy", {{"kind", "forced-exit"}, {"deadlineMs", 1}, {"x", 2}}}, {"heldRecovery", nullptr}},
       "unknown field `x`, expected `deadlineMs`"},
      {{{"policy", forced(0)}, {"heldRecovery", nullptr}}, "value must be in 1..=9007199254740991"},
      {{{"policy", forced(kMaxSafe + 1)}, {"heldRecovery", nullptr}}, "value must be in 1..=9007199254740991"},
      {{{"policy", {{"kind", "forced-exit"}, {"deadlineMs", -1}}}, {"heldRecovery", nullptr}},
       "invalid value: integer `-1`, expected u64"},
      {{{"policy", {{"kind", "forced-exit"}, {"deadlineMs", 1.5}}}, {"heldRecovery", nullptr}},
       "invalid type: floating point `1.5`, expected u64"},
      {{{"policy", "forced-exit"}, {"heldRecovery", nullptr}},
       "invalid type: string \"forced-exit\", expected internally tagged enum EmergencyExitPolicy"},
      {{{"policy", json::array({"forced-exit"})}, {"heldRecovery", nullptr}},
       "invalid length 0, expected struct variant EmergencyExitPolicy::ForcedExit with 1 element"},
      {{{"policy", p}, {"heldRecovery", {{"session", 0}, {"materials", json::array()}, {"payloadDigest", "x"}}}},
       "session must be an integer in 1..=9007199254740991, got 0"},
      {{{"policy", p}, {"heldRecovery", json::array({1, json::array()})}},
       "invalid length 2, expected struct HeldRecovery with 3 elements"},
  };
  for (const Case& c : cases) {
    RawAnswer answer = call(c.payload);
    EXPECT_FALSE(answer.ok);
    // A payload refusal is a bare JSON string, not an object with a code, so the text is parsed
    // before it is compared.
    EXPECT_EQ(json::parse(answer.text),
              "invalid args `envelope` for command `v2_lifecycle_emergency_exit`: " + c.reason)
        << c.payload.dump();
  }
  // Both forms of an accepted payload; the largest deadline waits without a practical bound.
  EXPECT_EQ(call(json::array({json::array({"forced-exit", kMaxSafe}), nullptr})).text,
            report({}, {"flush-body", "deadline-exit"}));
  // The digest "sha256:x" cannot match, yet the payload is accepted: the reader checks form only,
  // and a failed verification merely drops the digest.
  EXPECT_TRUE(call({{"policy", forced(1000)}, {"heldRecovery", json::array({1, json::array(), "sha256:x"})}}).ok);
}

TEST(EmergencyReport, ReducesAdjacentRepeatsAndRefusesAStepTwice) {
  using S = store::EmergencyStep;
  auto ok = build_emergency_report({S::CoreModelSave, S::CoreModelSave}, {}, false);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->to_json(), report({"core-model-save"}, {"flush-body", "deadline-exit"}));
  // Only neighbours are merged. Here the two model saves are separated by the held step, so both
  // survive the reduction and the report is refused.
  auto twice = build_emergency_report({S::CoreModelSave, S::RescueHeldMaterials, S::CoreModelSave}, {}, false);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(),
            ipc::V2CommandError::with_detail("write-failed", "emergency report contains a duplicate step"));
  // The no-signal steps join only when nothing was attempted.
  EXPECT_EQ(build_emergency_report({S::RescueHeldMaterials}, {}, true)->to_json(),
            report({"rescue-held-materials"}, {"flush-body", "deadline-exit"}));
  // 9007199254740991 ms divides into 9007199254740 s with 991 ms left over, which is 991,000,000
  // ns.
  EXPECT_EQ(EmergencyWait::from_millis(kMaxSafe), (EmergencyWait{9007199254740ull, 991'000'000}));
}

}  // namespace
}  // namespace scrivlane::quit
