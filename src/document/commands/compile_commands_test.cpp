/*
 * Runs the compile commands against a small document in a temporary folder and judges them by
 * their JSON replies and by what is left on disk. Most calls go through the world's command table,
 * so caller guards, payload reading and reply all take part. One test calls the bodies directly,
 * because the states it needs lie behind those guards. The tests after the fixture's own check the
 * payload readers, the error mapping and the range writer as plain functions, without a document.
 */
#include "document/commands/compile_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/time.h"
#include "client/testing/command_world.h"

namespace scrivlane::document::commands {
namespace {

using nlohmann::json;
using platform::testing::TempDir;

const client::ClientKey kMain{"main", "main"};
// Compiles to "写作者\n": three Chinese characters and a line feed, 10 bytes.
constexpr std::string_view kBook = "写作者\n";

// Reads bytes unchanged, so line feeds and UTF-8 compare exactly. A file that cannot be opened
// reads as an empty string, which fails a comparison with expected content instead of throwing.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CompileCommandsTest : public ::testing::Test {
 protected:
  CompileCommandsTest()
      : world(kBook),
        dir(world.dir),
        source(world.source()),
        session(world.session()),
        client_run(world.client_run()),
        registry(world.registry),
        doc_state(world.doc_state) {
    // The commands must be in the world's table before the first call by name.
    world.add(register_compile_commands);
  }

  // A null `caller` stands for the world's own session caller. The web view is a separate
  // argument, so a test can make it disagree with an otherwise unchanged caller.
  client::testing::CapturedAnswer call(std::string_view command, json payload, json caller = nullptr,
                                       std::string webview = "main") {
    if (caller.is_null()) caller = world.session_caller();
    return world.call(command, caller, payload, std::move(webview));
  }
  client::testing::CapturedAnswer compile() { return call("v2_compile_compile_document", {{"session", session}}); }
  client::testing::CapturedAnswer export_to(const std::string& path) {
    return call("v2_compile_export_document", {{"session", session}, {"path", path}});
  }

  // The source is Book.md, so its sidecar folder is Book.rv beside it. This only builds the path;
  // tests that need the folder beforehand create it themselves.
  std::string compile_folder() const { return dir / "Book.rv/compile"; }

  // Must stay the first member: the members below are initialised from it in declaration order,
  // and `dir` refers into it.
  client::testing::CommandWorld world;
  const TempDir& dir;
  const std::string source;
  const uint64_t session;
  const std::string client_run;
  std::shared_ptr<client::BootstrapClientRegistry> registry;
  std::shared_ptr<store::DocState> doc_state;
};

TEST_F(CompileCommandsTest, GuardsBeforeTheLockInTheirOrder) {
  // Wrong in two ways, client run and session, so the code in the answer tells which guard ran
  // first.
  const json stale_other_session =
      client::testing::ui_caller("2:01J00000000000000000000000", {{"kind", "document-current"}, {"session", 99}});
  const json current_other_session =
      client::testing::ui_caller(client_run, {{"kind", "document-current"}, {"session", 99}});
  // "Main" differs from "main" only in case, so the web view name is compared exactly. That row
  // also carries the wrong session, and its "stale-client" shows that the web view is checked
  // before the resource.
  const struct {
    const char* what;
    json caller;
    std::string webview;
    std::string code;
  } cases[] = {
      {"another web view", current_other_session, "Main", "stale-client"},
      {"pure caller", json{{"kind", "pure"}}, "main", "stale-client"},
      {"client run before resource", stale_other_session, "main", "stale-client"},
      {"resource of another session", current_other_session, "main", "invalid-resource"},
      {"application resource", client::testing::ui_caller(client_run, {{"kind", "app"}}), "main", "invalid-resource"},
  };
  for (const auto& c : cases) {
    for (std::string_view command : {"v2_compile_compile_document", "v2_compile_compiled_text"}) {
      auto answer = call(command, {{"session", session}}, c.caller, c.webview);
      EXPECT_FALSE(answer.ok) << c.what;
      // Equality with the whole object also proves that a guard's refusal carries no detail.
      EXPECT_EQ(answer.value, (json{{"code", c.code}})) << c.what << " " << command;
    }
  }
  // An admitted compile would have created the sidecar folder, so its absence shows that each
  // refusal came before any write.
  EXPECT_FALSE(std::filesystem::exists(dir / "Book.rv"));
}

// Calls the bodies without GuardedCall::enter, which would turn the retired client run away before
// the lock is reached. The document state goes from open to in transition, to empty, to poisoned,
// and is never put back, so the steps cannot be reordered. Most calls have two faults at once, and
// the expected code names the check that must come first.
TEST_F(CompileCommandsTest, UnderTheLockPoisonEmptyTransitionClientThenSession) {
  const client::VerifiedCaller current{kMain, client_run,
                                       ipc::ResourceScope{ipc::ResourceScope::DocumentCurrent{session}}};
  client::VerifiedCaller retired = current;
  retired.client_run = "0:retired";
  const ipc::RequiredResource required{ipc::RequiredResource::Session{session}};
  auto run = [&](const client::VerifiedCaller& caller, uint64_t s) {
    return compile_compiled_text(client::GuardedCall(*registry, caller, required), *doc_state, CompilePayload{s});
  };
  using E = ipc::V2CommandError;

  EXPECT_EQ(run(retired, session + 1).error(), E::stale_client());  // the client before the session
  EXPECT_EQ(run(current, session + 1).error(), E::of("stale-session"));
  // The guard returned by lock() is a temporary that ends with this statement, so the lock is free
  // again when the body takes it.
  ASSERT_TRUE(doc_state->lock()->mark_transition(7));
  EXPECT_EQ(run(retired, session).error(), E::of("operation-capacity"));  // the transition before the client
  doc_state->lock()->set_empty();
  EXPECT_EQ(run(retired, session).error(), E::of("stale-session"));  // empty before the client
  // Leaving the scope by an exception while `slot` holds the lock is what poisons it; the guards
  // released normally above did not.
  try {
    auto slot = doc_state->lock();
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(run(retired, session).error(), E::with_detail("write-failed", "state lock poisoned"));
  // Export shares the admission: even a current caller with the right session gets the poison
  // error, and no target is written.
  EXPECT_EQ(compile_export_document(client::GuardedCall(*registry, current, required), *doc_state,
                                    ExportPayload{session, dir / "x.md"})
                .error(),
            E::with_detail("write-failed", "state lock poisoned"));
}

TEST_F(CompileCommandsTest, CompileWritesLatestAndMapAndRecordsItsEvent) {
  // A fixed time gives both events the same "ts", so the journal can be compared as whole text.
  base::ManualClock clock(1700000000123);
  base::ScopedClock fixed(clock);
  auto answer = compile();
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // Range ends count characters, not bytes: three Chinese characters and the line feed give 4,
  // while the text takes 3 * 3 + 1 = 10 bytes.
  EXPECT_EQ(answer.value, (json{{"text", "写作者\n"}, {"ranges", {{{"start", 0}, {"end", 4}, {"node", "root"}}}}}));
  EXPECT_EQ(read_file(compile_folder() + "/latest.md"), kBook);
  EXPECT_EQ(read_file(compile_folder() + "/map.json"), R"([{"start":0,"end":4,"node":"root"}])");

  const std::string out = dir / "out.md";
  ASSERT_TRUE(export_to(out).ok);
  // Comparing the whole file fixes the number of events, their order and their key order; only the
  // export line has "to".
  EXPECT_EQ(read_file(dir / "Book.rv/journal.jsonl"),
            "{\"chars\":4,\"ev\":\"compile\",\"node\":\"root\",\"ts\":1700000000123}\n"
            "{\"chars\":4,\"ev\":\"export\",\"node\":\"root\",\"to\":\"" +
                out + "\",\"ts\":1700000000123}\n");

  // Each call replaces both files whole; the plain text command writes and records nothing.
  std::ofstream(compile_folder() + "/latest.md", std::ios::binary) << "a much longer older compilation\n";
  // The planted text is longer than the new one, so writing without truncation would leave its
  // tail behind.
  ASSERT_TRUE(compile().ok);
  EXPECT_EQ(read_file(compile_folder() + "/latest.md"), kBook);
  // Removed first, so that finding no folder afterwards proves the text command created none. The
  // call also passes its payload in array form.
  std::filesystem::remove_all(dir / "Book.rv");
  auto text = call("v2_compile_compiled_text", json::array({session}));
  EXPECT_EQ(text.value, "写作者\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "Book.rv"));
}

TEST_F(CompileCommandsTest, PlantedLinksAndFifosInTheCompileFolderAreLeftAlone) {
  const std::string victim = dir.write("victim.txt", "keep me");
  std::filesystem::create_directories(compile_folder());
  // Following this link would overwrite the victim, a file outside the sidecar folder.
  std::filesystem::create_symlink(victim, compile_folder() + "/latest.md");
  ASSERT_EQ(::mkfifo((compile_folder() + "/map.json").c_str(), 0600), 0);
  // A reader holds the FIFO open (without blocking), so an open that followed it for writing
  // would succeed.
  const int reader = ::open((compile_folder() + "/map.json").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  auto answer = compile();
  // Neither copy can be written here, yet the reply is a success, since the copies are only a
  // convenience.
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(compile_folder() + "/latest.md"));
  EXPECT_TRUE(std::filesystem::is_fifo(compile_folder() + "/map.json"));
  // The journal lies in the sidecar folder itself, not in "compile", so the planted entries do not
  // stop the event.
  EXPECT_NE(read_file(dir / "Book.rv/journal.jsonl").find("\"ev\":\"compile\""), std::string::npos);
  char byte;
  // The read gives 0 when no writer has the FIFO open and -1 when one has but wrote nothing;
  // either means no byte arrived.
  EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was written into the FIFO
  ::close(reader);

  // The folder itself replaced by a link: nothing is written through it.
  const std::string elsewhere = dir / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // Removes the links themselves and not what they point to, so the victim is still there for the
  // last step.
  std::filesystem::remove_all(compile_folder());
  std::filesystem::create_symlink(elsewhere, compile_folder());
  EXPECT_TRUE(compile().ok);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  // A hard link to another file is not written either.
  std::filesystem::remove(compile_folder());
  std::filesystem::create_directories(compile_folder());
  // A hard link is a regular file, so refusing symbolic links does not catch it; only its link
  // count of 2 gives it away.
  std::filesystem::create_hard_link(victim, compile_folder() + "/latest.md");
  EXPECT_TRUE(compile().ok);
  EXPECT_EQ(read_file(victim), "keep me");
}

TEST_F(CompileCommandsTest, CompileSucceedsWhenTheSidecarFolderCannotBeMade) {
  // With a regular file at the sidecar's path, neither the "compile" folder nor the journal can
  // exist below it.
  dir.write("Book.rv", "a file in the way");
  auto answer = compile();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["text"], "写作者\n");
}

TEST_F(CompileCommandsTest, ExportRefusesTheSourceAndReportsTheWritersMessage) {
  std::filesystem::create_symlink(source, dir / "alias.md");
  // Three spellings of one file: its own path, a symbolic link and a path with "./". Comparing the
  // strings would catch only the first.
  for (const std::string& target : {source, dir / "alias.md", dir / "./Book.md"}) {
    auto answer = export_to(target);
    EXPECT_EQ(answer.value, (json{{"code", "export-over-source"}})) << target;
  }
  EXPECT_EQ(read_file(source), kBook);
  // A staged file renamed over the link would have replaced it with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "alias.md"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Book.rv"));  // no journal event

  // The staged write fails while making its temporary file, and the detail carries the target
  // path, the step and the system's message.
  const std::string missing = dir / "no-such-folder/out.md";
  auto failed = export_to(missing);
  EXPECT_EQ(failed.value, (json{{"code", "export-failed"},
                                {"detail", missing + " at temp-allocation: No such file or directory (os error 2)"}}));

  // A new file through a linked folder, named relative to the working folder: the reply is the
  // path as sent.
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_symlink(dir / "real", dir / "linked");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto created = export_to("linked/out.md");
  // The working folder belongs to the whole process, so it is restored before anything is checked.
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(created.value, "linked/out.md");
  EXPECT_EQ(read_file(dir / "real/out.md"), kBook);
}

TEST(CompilePayloads, ReadBothFormsAndRefuseTheRest) {
  EXPECT_EQ(read_compile_payload(json::array({7})), CompilePayload{7});
  EXPECT_EQ(read_compile_payload(json{{"session", 7}}), CompilePayload{7});
  EXPECT_EQ(read_export_payload(json::array({7, "a b"})), (ExportPayload{7, "a b"}));
  // `exported` picks the reader. Short and long arrays get different messages: [] names the struct
  // and its size, [7, 8] asks for fewer elements. Session 0 fails the range, while 1.5 already
  // fails the type.
  const struct {
    json value;
    bool exported;
    std::string error;
  } refusals[] = {
      {{{"session", 7}, {"extra", 1}}, false, "unknown field `extra`, expected `session`"},
      {json::array({7, 8}), false, "invalid length 2, expected fewer elements in array"},
      {json::array(), false, "invalid length 0, expected struct CompilePayload with 1 element"},
      {"7", false, "invalid type: string \"7\", expected struct CompilePayload"},
      {{{"session", 0}}, false, "session must be an integer in 1..=9007199254740991, got 0"},
      {{{"session", 1.5}}, false, "invalid type: floating point `1.5`, expected u64"},
      {json::array({7}), true, "invalid length 1, expected struct ExportPayload with 2 elements"},
      {{{"session", 7}, {"path", 1}}, true, "invalid type: integer `1`, expected a string"},
      {{{"path", "x"}}, true, "missing field `session`"},
      {json::array({7, "x", 1}), true, "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& r : refusals) {
    std::string got =
        r.exported ? read_export_payload(r.value).error().text() : read_compile_payload(r.value).error().text();
    EXPECT_EQ(got, r.error) << r.value.dump();
  }
}

TEST(ExportErrorCode, MapsInnerCodes) {
  using E = ipc::V2CommandError;
  // The code runs from "rv:" to the first blank and the rest is the detail: "rv:write-failed a b"
  // gives "write-failed" with "a b". An unknown code is lost but its detail is kept, and a blank
  // with nothing after it gives no detail.
  const struct {
    std::string_view inner;
    E wire;
  } cases[] = {
      {"disk on fire", E::with_detail("export-failed", "disk on fire")},
      {"rv:", E::with_detail("export-failed", "rv:")},
      {"rv: x", E::with_detail("export-failed", "rv: x")},
      {"rv:write-failed", E::of("write-failed")},
      {"rv:write-failed a b", E::with_detail("write-failed", "a b")},
      {"rv:stale-document gone", E::with_detail("stale-session", "gone")},
      {"rv:external-change", E::of("external-change")},
      {"rv:export-over-source", E::of("export-over-source")},
      {"rv:transition-in-progress", E::of("operation-capacity")},
      {"rv:mystery secret detail", E::with_detail("export-failed", "secret detail")},
      {"rv:export-failed ", E::of("export-failed")},
  };
  for (const auto& c : cases) EXPECT_EQ(export_error_code(base::Error(std::string(c.inner))), c.wire) << c.inner;
}

TEST(WriteCompileRanges, WritesStartEndNodeWithoutBlanks) {
  EXPECT_EQ(write_compile_ranges({}), "[]");
  // The initialisers put the node first, while the JSON puts it last.
  const document::CompileRange ranges[] = {{"root", 0, 3}, {"01HZZZZZZZZZZZZZZZZZZZZZ0A", 3, 10}};
  EXPECT_EQ(write_compile_ranges(ranges),
            R"([{"start":0,"end":3,"node":"root"},{"start":3,"end":10,"node":"01HZZZZZZZZZZZZZZZZZZZZZ0A"}])");
}

}  // namespace
}  // namespace scrivlane::document::commands
