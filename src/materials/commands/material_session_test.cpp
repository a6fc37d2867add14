/*
 * Runs every material command against every refusal of the shared session frame and checks that
 * nothing on disk changed. kCommands supplies a valid payload for each command, guard_cases the
 * ways a call can be refused, and the single test crosses the two. As the payloads are otherwise
 * acceptable, a refusal must come from the guards and not from a command's own checks.
 */
#include "materials/commands/material_session.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "client/guarded_call.h"
#include "materials/commands/import_file_command.h"
#include "materials/commands/testing/material_world.h"

namespace scrivlane::materials::commands {
namespace {

using testing::json;
using testing::MaterialWorld;

// A complete record, so that get, update, reanchor and delete would all find their target if a
// guard let them through.
constexpr std::string_view kQuote = R"({"id":"m1","anchor":"01HZZZZZZZZZZZZZZZZZZZZZ0B","kind":"quote","text":"t"})";

// Every material command with a payload its body would accept for `session` in the world `w`; a
// new command adds its row here. The import runs as the asynchronous task it is, its answer
// awaited.
const struct CommandRow {
  std::string_view name;
  json (*payload)(const MaterialWorld& w, uint64_t session);
} kCommands[] = {
    {"v2_material_list_materials",
     [](const MaterialWorld&, uint64_t s) {
       return json{{"session", s}};
     }},
    {"v2_material_get_material",
     [](const MaterialWorld&, uint64_t s) {
       return json{{"session", s}, {"material", "m1"}};
     }},
    {"v2_material_collect_material",
     [](const MaterialWorld&, uint64_t s) {
       return json{{"session", s}, {"input", {{"kind", "quote"}, {"anchor", testing::kNodeOne}, {"text", "q"}}}};
     }},
    {"v2_material_update_material_fields",
     [](const MaterialWorld&, uint64_t s) {
       return json{{"session", s}, {"material", "m1"}, {"fields", {{"note", "n"}}}, {"revision", 1}};
     }},
    {"v2_material_reanchor_material",
     [](const MaterialWorld&, uint64_t s) {
       return json{{"session", s}, {"material", "m1"}, {"anchor", testing::kNodeTwo}};
     }},
    {"v2_material_delete_material",
     [](const MaterialWorld&, uint64_t s) {
       return json{{"session", s}, {"material", "m1"}};
     }},
    {kImportFileCommand,
     [](const MaterialWorld& w, uint64_t s) {
       // The import needs a real source file; without one it could fail for that reason and hide a
       // guard that did not hold.
       const std::filesystem::path source = w.world.dir / "Notes.txt";
       testing::write_text(source, "notes");
       return json{{"session", s}, {"path", source.string()}, {"anchor", testing::kNodeOne}};
     }},
};

// A refusal without "detail"; since answers are compared whole, an unexpected detail fails the
// test.
json code(std::string_view c) { return {{"code", c}}; }

// One refused call: who calls and from which web view, the session its payload names, an optional
// step run just before the call, and the whole error value expected.
struct GuardCase {
  const char* what;
  json caller;
  std::string webview;
  uint64_t payload_session;
  std::function<void()> arrange;
  json answer;
};

// The refusals of the frame, first failing check first, in the world `w`.
std::vector<GuardCase> guard_cases(MaterialWorld& w) {
  const uint64_t session = w.session();
  const std::string run = w.world.client_run();
  // Throws while the slot guard is held, which leaves the `DocState` lock poisoned once the
  // exception is caught.
  auto poison = [&w] {
    try {
      auto slot = w.world.doc_state->lock();
      throw std::runtime_error("panic");
    } catch (const std::runtime_error&) {
    }
  };
  // Two session cases look alike but test different checks. With the open session at 5, a caller
  // on 6 and a payload on 5 disagree with each other: "invalid-resource". Caller and payload both
  // on 6 agree, and only the comparison with the open document fails: "stale-session".
  return {
      {"another web view", w.world.session_caller(), "Main", session, {}, code("stale-client")},
      {"a pure caller", json{{"kind", "pure"}}, "main", session, {}, code("stale-client")},
      {"a client stale before the lock",
       client::testing::ui_caller("2:01J00000000000000000000000", {{"kind", "document-current"}, {"session", session}}),
       "main",
       session,
       {},
       code("stale-client")},
      {"an app resource",
       client::testing::ui_caller(run, {{"kind", "app"}}),
       "main",
       session,
       {},
       code("invalid-resource")},
      {"a resource of another session than the payload's",
       client::testing::ui_caller(run, {{"kind", "document-current"}, {"session", session + 1}}),
       "main",
       session,
       {},
       code("invalid-resource")},
      {"another session than the open one",
       client::testing::ui_caller(run, {{"kind", "document-current"}, {"session", session + 1}}),
       "main",
       session + 1,
       {},
       code("stale-session")},
      {"a client retired while waiting for the lock", w.world.session_caller(), "main", session,
       [&w] { client::set_guarded_call_wait_hook_for_testing([&w] { w.world.page_load(); }); }, code("stale-client")},
      {"a transition", w.world.session_caller(), "main", session,
       [&w] { ASSERT_TRUE(w.world.doc_state->lock()->mark_transition(7)); },
       json{{"code", "operation-capacity"}, {"detail", "rv:transition-in-progress"}}},
      {"no document", w.world.session_caller(), "main", session, [&w] { w.world.doc_state->lock()->set_empty(); },
       code("stale-session")},
      {"the poisoned lock, before the empty slot", w.world.session_caller(), "main", session,
       [&w, poison] {
         // Empties the slot first, then poisons the lock, so both faults are present at once. The
         // answer "write-failed" instead of "stale-session" proves that the poison is checked
         // first.
         w.world.doc_state->lock()->set_empty();
         poison();
       },
       json{{"code", "write-failed"}, {"detail", "state lock poisoned"}}},
  };
}

TEST(MaterialGuards, EachRefusalInItsOrderChangesNothing) {
  // Only the number of cases is wanted here, but guard_cases needs a world to build them, so a
  // throwaway one is used.
  const size_t case_count = [] {
    MaterialWorld probe;
    return guard_cases(probe).size();
  }();
  for (const auto& row : kCommands) {
    for (size_t i = 0; i < case_count; ++i) {
      // A fresh world for every pair, because cases retire the client, empty the slot or poison
      // the lock, and none of that is undone.
      MaterialWorld w;
      w.plant("m1", kQuote);
      // The cases are built again for this world, since their `arrange` steps hold references to
      // the world they were made from; sharing them between iterations would leave those dangling.
      const GuardCase c = guard_cases(w)[i];
      if (c.arrange) c.arrange();
      testing::CapturedAnswer answer = w.call(row.name, row.payload(w, c.payload_session), c.caller, c.webview);
      // Removed before the next iteration, as the hook refers to this iteration's world; it is
      // harmless when the case installed none.
      client::set_guarded_call_wait_hook_for_testing({});
      EXPECT_FALSE(answer.ok) << c.what << " " << row.name;
      EXPECT_EQ(answer.value, c.answer) << c.what << " " << row.name;
      // The folder still holds just the one record, its bytes are as planted and the journal is
      // empty: together these rule out an added, deleted or rewritten record and a journalled
      // event.
      EXPECT_EQ(w.material_names(), std::vector<std::string>{"m1.json"}) << c.what << " " << row.name;
      EXPECT_EQ(testing::read_text(w.record_path("m1")), kQuote) << c.what << " " << row.name;
      EXPECT_TRUE(w.journal_lines().empty()) << c.what << " " << row.name;
    }
  }
}

}  // namespace
}  // namespace scrivlane::materials::commands
