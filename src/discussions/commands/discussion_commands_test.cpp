/*
 * Drives the list and get commands through a command world with a shell, an open document and a
 * folder on disk, and compares their JSON answers. The fixture registers the commands, writes
 * record files, binds panes in the pane registry and plants engines in the engine registry. Disk
 * state and memory state are set up apart, so a test can tell which of the two an answer came
 * from. The tests cover the order of the guards, what a list holds and how it is sorted, the live
 * flag, and get's choice between a live record and the file.
 */
#include "discussions/commands/discussion_commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "client/testing/command_world.h"
#include "discussions/commands/get_discussion.h"
#include "discussions/commands/list_discussions.h"
#include "discussions/discussion_store.h"
#include "discussions/pane_registry.h"
#include "engines/discuss_state.h"
#include "engines/discussion_runtime.h"
#include "engines/testing/sleeping_engines.h"
#include "platform/durable_file.h"
#include "platform/shell/testing/invocation.h"

namespace scrivlane::discussions::commands {
namespace {

using json = nlohmann::json;
using record::DiscussionFile;

class DiscussionCommands : public ::testing::Test {
 protected:
  // The member initializers have already run when this body starts, so the shell is given the same
  // registries that the tests later change through panes and engines.
  DiscussionCommands() {
    world.shell.states().manage(panes);
    world.shell.states().manage(engines);
    world.add(register_discussion_commands);
    // The folder is derived from the path of the open document. One test removes it again to see
    // the answer when there is none.
    folder = *discussions_dir(world.source());
    std::filesystem::create_directories(folder);
  }

  // Only the id and the time of the last save vary. An empty updated_at gives a record that sorts
  // behind every dated one.
  DiscussionFile record_of(const std::string& id, const std::string& updated_at = "2026-01-01T00:00:00Z") {
    DiscussionFile file{
        .id = id, .anchor = "01HZZZZZZZZZZZZZZZZZZZZZ0B", .anchor_title = "One", .mode = "chat", .state = "open"};
    file.created_at = "2026-01-01T00:00:00Z";
    file.updated_at = updated_at;
    return file;
  }
  // A name of its own lets a record lie under a file name that does not match its id, such as the
  // id "other" in mismatch.json. Without one, "d1" goes to d1.json.
  void place(const DiscussionFile& file, std::string name = {}) {
    if (name.empty()) name = file.id + ".json";
    // The write takes a path below the world's directory, so the folder is first made relative to
    // it.
    world.dir.write(std::filesystem::relative(folder, world.dir.path()).string() + "/" + name, file.serialize());
  }

  // An engine of `file` for `document`, launched by the pane `sequence` of `session` of this
  // client run (no child).
  std::shared_ptr<engines::EngineProcess> run_engine(const DiscussionFile& file, std::string document, uint64_t session,
                                                     uint64_t sequence) {
    // The path is the one place() uses by default for this id, so the engine and the file stand
    // for the same discussion even when their contents differ.
    auto live =
        std::make_shared<engines::LiveDiscussion>(discussion_file_path(folder, file.id), std::move(document), file);
    auto engine = std::make_shared<engines::EngineProcess>(
        live, sequence, engines::V2OriginWire{world.client_run(), sequence, session});
    // The insert works on the map behind the lock, which is held until this function returns.
    auto map = engines->registry.lock();
    engines::EngineRegistry::insert(*map, file.id, engine);
    return engine;
  }

  PaneKey pane(uint64_t sequence) const { return PaneKey{world.client_run(), sequence, world.session()}; }
  // Makes the pane the holder of the discussion, which get asks for before it answers: a pane that
  // was never bound gets "stale-pane".
  void bind(uint64_t sequence, const std::string& id) {
    panes->swap_lease(pane(sequence), std::make_shared<PaneEntry>(PaneState{PaneStateKind::Bound, id}));
  }

  json list_payload() const { return {{"session", world.session()}}; }
  json get_payload(const std::string& id, uint64_t sequence = 1) const {
    return {{"session", world.session()},
            {"paneInstance", {{"clientRun", world.client_run()}, {"sequence", sequence}}},
            {"discussion", id}};
  }
  client::testing::CapturedAnswer list() {
    return world.call(kListDiscussionsCommand, world.session_caller(), list_payload());
  }
  // Sequence 1 is the pane that most tests bind; another number sends the same request from a
  // different pane of the same client run.
  client::testing::CapturedAnswer get(const std::string& id, uint64_t sequence = 1) {
    return world.call(kGetDiscussionCommand, world.session_caller(), get_payload(id, sequence));
  }
  // The answer's JSON text as the command wrote it (resolved calls only).
  std::string raw(std::string_view command, const json& payload) {
    // Returns the text itself because a parsed nlohmann object sorts its keys, which would hide
    // the order in which the command wrote its members. The callback writes to these locals by
    // reference, so the answer must arrive before this function returns, which holds for commands
    // that run synchronously. If no answer came, ok would stay false and the expectation below
    // would fail.
    std::string text;
    bool ok = false;
    platform::Invocation inv = platform::testing::make_invocation(
        std::string(command), {{"envelope", {{"caller", world.session_caller()}, {"payload", payload}}}},
        [&](platform::InvokeAnswer a) {
          ok = a.ok;
          text = a.json;
        });
    world.table.find(command)->handler(std::move(inv), world.shell);
    EXPECT_TRUE(ok) << text;
    return text;
  }
  // Keeps the order of the answer, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::string> listed_ids() {
    auto answer = list();
    EXPECT_TRUE(answer.ok) << answer.value;
    std::vector<std::string> ids;
    for (const auto& summary : answer.value) ids.push_back(summary["id"]);
    return ids;
  }

  client::testing::CommandWorld world;
  std::shared_ptr<DiscussionPaneRegistry> panes = std::make_shared<DiscussionPaneRegistry>();
  std::shared_ptr<engines::DiscussState> engines = std::make_shared<engines::DiscussState>();
  std::string folder;
};

// Both commands run the guards in one order, before the body reads anything.
TEST_F(DiscussionCommands, GuardOrderOfListAndGet) {
  // The pane is bound and the record exists, so the refusals in the table come from the caller or
  // the web view and not from missing data.
  bind(1, "d1");
  place(record_of("d1"));
  // The caller's resource names the next session while the payload keeps the current one, so the
  // two disagree.
  const json other_session = world.caller({{"kind", "document-current"}, {"session", world.session() + 1}});
  auto other_pane = get_payload("d1");
  other_pane["paneInstance"]["clientRun"] = "run-other";
  // Each case changes only who calls or from which web view. The whole answer is compared, so a
  // "detail" member beside the code would fail the case.
  struct Case {
    const char* name;
    std::function<client::testing::CapturedAnswer(std::string_view, const json&)> call;
    json expected;
  } cases[] = {
      {"another web view",
       [&](auto command, const json& payload) { return world.call(command, world.session_caller(), payload, "side"); },
       {{"code", "stale-client"}}},
      {"a pure caller",
       [&](auto command, const json& payload) {
         return world.call(command, {{"kind", "pure"}}, payload);
       },
       {{"code", "stale-client"}}},
      {"a retired client run",
       [&](auto command, const json& payload) {
         return world.call(
             command, client::testing::ui_caller("run-x", {{"kind", "document-current"}, {"session", world.session()}}),
             payload);
       },
       {{"code", "stale-client"}}},
      {"the resource of another session",
       [&](auto command, const json& payload) { return world.call(command, other_session, payload); },
       {{"code", "invalid-resource"}}},
      {"the application as resource",
       [&](auto command, const json& payload) { return world.call(command, world.app_caller(), payload); },
       {{"code", "invalid-resource"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(kListDiscussionsCommand, list_payload()).value, c.expected) << "list: " << c.name;
    EXPECT_EQ(c.call(kGetDiscussionCommand, get_payload("d1")).value, c.expected) << "get: " << c.name;
  }
  // Pane 1 is bound in this client run, but the payload names another run. That is reported as
  // "stale-client", before the pane is looked up; an unbound pane of the right run is
  // "stale-pane".
  EXPECT_EQ(world.call(kGetDiscussionCommand, world.session_caller(), other_pane).value,
            json({{"code", "stale-client"}}));
  EXPECT_EQ(get("d1", 2).value, json({{"code", "stale-pane"}}));  // never spawned here

  // The payload is refused by the shell before any guard.
  auto four = world.call(kGetDiscussionCommand, json{{"kind", "pure"}},
                         json::array({world.session(), json::array({"r", 1}), "d1", "x"}));
  // A pure caller with a good payload was refused as "stale-client" above. Here the same caller
  // sends four elements where three are taken and gets a plain string about the arguments, which
  // shows that the payload is read first.
  EXPECT_TRUE(four.value.is_string() &&
              four.value.get<std::string>().starts_with("invalid args `envelope` for command"))
      << four.value;
  // Zero lies just below the allowed range, and the refusal names the member by its path in the
  // payload.
  auto sequence0 = get_payload("d1");
  sequence0["paneInstance"]["sequence"] = 0;
  EXPECT_NE(world.call(kGetDiscussionCommand, world.session_caller(), sequence0)
                .value.get<std::string>()
                .find("paneInstance.sequence must be an integer in 1..=9007199254740991, got 0"),
            std::string::npos);
  auto empty_id = get_payload("");
  EXPECT_NE(world.call(kGetDiscussionCommand, world.session_caller(), empty_id)
                .value.get<std::string>()
                .find("value must not be empty"),
            std::string::npos);
  // The first payload has a session outside the range; the second has a valid session but a member
  // the payload does not know.
  EXPECT_TRUE(world.call(kListDiscussionsCommand, world.session_caller(), json{{"session", 0}}).value.is_string());
  EXPECT_TRUE(world.call(kListDiscussionsCommand, world.session_caller(), json{{"session", world.session()}, {"x", 1}})
                  .value.is_string());

  // Under the document lock: a transition, no document, a poisoned lock.
  {
    // The block releases the document lock before the commands are called, since they take the
    // same lock themselves.
    auto slot = world.doc_state->lock();
    ASSERT_TRUE(slot->mark_transition(77));
  }
  const json busy = {{"code", "operation-capacity"}, {"detail", "rv:transition-in-progress"}};
  EXPECT_EQ(list().value, busy);
  EXPECT_EQ(get("d1").value, busy);
  // With the mark gone the same request succeeds, so the busy answer came from the transition
  // alone.
  world.doc_state->lock()->clear_mark();
  EXPECT_TRUE(get("d1").ok);
  engines::testing::poison(*world.doc_state);
  const json poisoned = {{"code", "write-failed"}, {"detail", "state lock poisoned"}};
  EXPECT_EQ(list().value, poisoned);
  EXPECT_EQ(get("d1").value, poisoned);
  // The poison has to go before the document is emptied, or "state lock poisoned" would hide the
  // "stale-session" answer. Emptying comes last because no later call could find its session.
  world.doc_state->clear_poison();
  world.doc_state->lock()->set_empty();
  EXPECT_EQ(list().value, json({{"code", "stale-session"}}));
  EXPECT_EQ(get("d1").value, json({{"code", "stale-session"}}));
}

TEST_F(DiscussionCommands, ListSkipsWhatIsNoRecordAndOrdersByTheLastSave) {
  EXPECT_EQ(list().value, json::array());  // an empty folder
  std::filesystem::remove(folder);
  EXPECT_EQ(list().value, json::array());  // no folder at all
  std::filesystem::create_directories(folder);

  // These five are listed, latest save first: "new" from February, the two ties from 15 January,
  // "old" from 1 January, and "never" last with its empty time.
  place(record_of("old", "2026-01-01T00:00:00Z"));
  place(record_of("new", "2026-02-01T00:00:00Z"));
  place(record_of("tie-a", "2026-01-15T00:00:00Z"));
  place(record_of("tie-b", "2026-01-15T00:00:00Z"));
  place(record_of("never", ""));
  // From here on nothing is listed: an extension in capitals, a suffix after .json, a name with no
  // stem, an id with a space, a stem that differs from the id inside, a directory and an empty
  // file.
  place(record_of("caps"), "caps.JSON");
  place(record_of("staged"), "staged.json.tmp~");
  place(record_of("dot"), ".json");
  place(record_of("a b"), "a b.json");
  place(record_of("other"), "mismatch.json");
  std::filesystem::create_directory(folder + "/dir.json");
  world.dir.write(std::filesystem::relative(folder, world.dir.path()).string() + "/empty.json", "");

  // Records with equal times keep the order in which the folder lists them. That order depends on
  // the file system, so the expected one is read from the folder instead of written down; the
  // first five characters of "tie-a.json" are the id "tie-a".
  std::vector<std::string> ties;
  const auto names = platform::list_folder(folder);
  ASSERT_TRUE(names);
  for (const std::string& name : *names) {
    if (name.starts_with("tie-")) ties.push_back(name.substr(0, 5));
  }
  const std::vector<std::string> expected = {"new", ties[0], ties[1], "old", "never"};
  EXPECT_EQ(listed_ids(), expected);

  // The first summary is pinned to the byte, including member order and nulls. The text stops
  // inside the second one, because which tie comes there is not fixed.
  const std::string answer = raw(kListDiscussionsCommand, list_payload());
  EXPECT_TRUE(answer.starts_with(R"([{"id":"new","anchor":"01HZZZZZZZZZZZZZZZZZZZZZ0B","anchorTitle":"One",)"
                                 R"("mode":"chat","state":"open","updatedAt":"2026-02-01T00:00:00Z","turns":0,)"
                                 R"("summary":null,"sources":[],"live":false},{"id":")"))
      << answer;

  // One record the commands do not understand fails the whole list.
  DiscussionFile closed = record_of("closed");
  // The file name matches the id and the JSON is well formed, so this record is not skipped like
  // the stray files above; its state is what gets refused.
  closed.state = "closed";
  place(closed);
  EXPECT_EQ(list().value,
            json({{"code", "invalid-target"}, {"detail", "discussion contains an unsupported mode or state"}}));
}

TEST_F(DiscussionCommands, ListMarksLiveOnlyTheEnginesOfThisDocumentAndSession) {
  for (const char* id : {"mine", "other-session", "other-doc", "idle"}) place(record_of(id));
  // Only "mine" matches in both document and session. The next two engines each differ in one of
  // them, and "idle" has no engine at all.
  run_engine(record_of("mine"), world.source(), world.session(), 1);
  run_engine(record_of("other-session"), world.source(), world.session() + 1, 2);
  run_engine(record_of("other-doc"), world.dir / "Other.md", world.session(), 3);
  auto live_of = [&] {
    // All four records carry the same time, so the map drops their order from the comparison.
    std::map<std::string, bool> out;
    for (const auto& summary : list().value) out[summary["id"]] = summary["live"];
    return out;
  };
  EXPECT_EQ(live_of(), (std::map<std::string, bool>{
                           {"idle", false}, {"mine", true}, {"other-doc", false}, {"other-session", false}}));
  // A poisoned registry does not fail the list: the records still come back, with "mine" no longer
  // marked live. Get answers the same condition with an error.
  engines::testing::poison(engines->registry);
  EXPECT_EQ(live_of(), (std::map<std::string, bool>{
                           {"idle", false}, {"mine", false}, {"other-doc", false}, {"other-session", false}}));
  engines->registry.clear_poison();
}

TEST_F(DiscussionCommands, GetAnswersFromMemoryForItsOwnPaneOnly) {
  DiscussionFile saved = record_of("d1");
  place(saved);
  DiscussionFile in_memory = saved;
  // This turn is missing from the file, so finding it in the answer proves that the live record
  // was used.
  in_memory.turns.push_back({.role = "user", .text = "unsaved", .ts = "2026-01-01T00:00:01Z"});
  auto engine = run_engine(in_memory, world.source(), world.session(), 1);
  // The record has no assistant turn, so the 4 in the answer can only come from this counter.
  engine->discussion->committed_turn_revision->store(4);
  *engine->discussion->close.lock() = engines::PendingClose{"distilled", std::nullopt, 1};  // not consulted
  // Both panes hold the discussion, but the engine was launched by pane 1. Pane 2 therefore passes
  // the lease check and is refused for ownership instead.
  bind(1, "d1");
  bind(2, "d1");

  auto mine = get("d1");
  ASSERT_TRUE(mine.ok) << mine.value;
  ASSERT_EQ(mine.value["turns"].size(), 1u);
  EXPECT_EQ(mine.value["turns"][0]["text"], "unsaved");
  EXPECT_EQ(mine.value["committedTurnRevision"], 4);
  EXPECT_EQ(mine.value["state"], "open");

  EXPECT_EQ(get("d1", 2).value, json({{"code", "stale-pane"}, {"detail", "discussion is owned by another pane"}}));
  EXPECT_EQ(panes->admit(pane(1), "d1")->drop(), base::Result<void>());  // the leases were released
}

TEST_F(DiscussionCommands, GetFromTheFile) {
  bind(1, "d1");
  DiscussionFile file = record_of("d1");
  // Three assistant turns, the failed one included, against a counter set to 1: get answers the
  // larger number, 3. With the counter at 9 the same file gives 9.
  file.turns = {{.role = "user", .text = "q", .ts = "t1"},
                {.role = "assistant", .text = "a\n\"b\"", .ts = "t2"},
                {.role = "assistant", .text = "c", .ts = "t3"},
                {.role = "assistant", .text = "failed", .ts = "t4", .error = true}};
  place(file);
  // The runtime is looked up by the record's path, so this is the counter the command itself
  // reads.
  auto counter = engines::discussion_runtime(discussion_file_path(folder, "d1"))->committed_turn_revision;
  counter->store(1);
  EXPECT_EQ(raw(kGetDiscussionCommand, get_payload("d1")),
            R"({"id":"d1","anchor":"01HZZZZZZZZZZZZZZZZZZZZZ0B","anchor_title":"One","mode":"chat",)"
            R"("state":"open","engine":"tovrena-v1","session_id":null,"created_at":"2026-01-01T00:00:00Z",)"
            R"("updated_at":"2026-01-01T00:00:00Z","closed_at":null,"turns":[{"role":"user","text":"q","ts":"t1"},)"
            R"({"role":"assistant","text":"a\n\"b\"","ts":"t2"},{"role":"assistant","text":"c","ts":"t3"},)"
            R"({"role":"assistant","text":"failed","ts":"t4","error":true}],"summary":null,"sources":[],)"
            R"("committedTurnRevision":3})");  // raised to the assistant turns
  counter->store(9);
  EXPECT_EQ(get("d1").value["committedTurnRevision"], 9);  // never lowered

  struct Case {
    const char* name;
    std::function<void(DiscussionFile&)> change;
  } refused[] = {
      {"custom: with an invalid name", [](DiscussionFile& f) { f.mode = "custom:.hidden"; }},
      {"state closed", [](DiscussionFile& f) { f.state = "closed"; }},
      {"a system turn", [](DiscussionFile& f) { f.turns.push_back({.role = "system", .text = "x", .ts = "t"}); }},
      {"a failed user turn",
       [](DiscussionFile& f) { f.turns.push_back({.role = "user", .text = "x", .ts = "t", .error = true}); }},
  };
  // Each case starts from a fresh copy and overwrites d1.json, so the changes do not add up. The
  // failed assistant turn in the base file is accepted; the same flag on a user turn is not.
  for (const Case& c : refused) {
    DiscussionFile changed = file;
    c.change(changed);
    place(changed);
    EXPECT_EQ(get("d1").value, json({{"code", "invalid-target"},
                                     {"detail", "discussion contains an unsupported mode, state, or turn role"}}))
        << c.name;
  }

  // The pane stays bound, so the request gets past the guards and fails on reading. Only the start
  // of the detail is pinned.
  std::filesystem::remove(discussion_file_path(folder, "d1"));
  auto gone = get("d1");
  EXPECT_EQ(gone.value["code"], "invalid-target");
  EXPECT_TRUE(gone.value["detail"].get<std::string>().starts_with("cannot read discussion: ")) << gone.value;
  // A live record still held for the file answers from memory, unless this process deleted it.
  const std::string path = discussion_file_path(folder, "d1");
  // The file is still gone, so the four turns can only come from this live record.
  auto live = std::make_shared<engines::LiveDiscussion>(path, world.source(), file);
  auto runtime = engines::discussion_runtime(path);
  *runtime->live.lock() = live;
  EXPECT_EQ(get("d1").value["turns"].size(), 4u);
  // The deleted mark outweighs the live record. It is reset afterwards because the runtime is
  // shared through the path and the later checks use the same one.
  runtime->io_lock.lock()->deleted = true;
  EXPECT_EQ(get("d1").value["code"], "invalid-target");
  runtime->io_lock.lock()->deleted = false;
  *runtime->live.lock() = {};

  // No engine was planted in this test, yet get still fails when it cannot lock the registry.
  engines::testing::poison(engines->registry);
  EXPECT_EQ(get("d1").value, json({{"code", "discussion-failed"}, {"detail", "discussion registry poisoned"}}));
  engines->registry.clear_poison();

  // A file that is there but holds broken JSON is "read-failed", unlike the missing file, which
  // was "invalid-target".
  world.dir.write(std::filesystem::relative(folder, world.dir.path()).string() + "/d1.json", "{");
  EXPECT_EQ(get("d1").value["code"], "read-failed");
  // The pane is bound to the bad id, so the lease check passes and the id rule is what refuses.
  bind(3, "bad.id");
  EXPECT_EQ(get("bad.id", 3).value, json({{"code", "invalid-target"}, {"detail", "invalid discussion id"}}));
}

}  // namespace
}  // namespace scrivlane::discussions::commands
