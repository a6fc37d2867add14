/*
 * Runs the load and add commands through their registered handlers and checks both the answers and
 * the bytes left on disk. The fixture issues the world's source document before each test, so
 * load() and add() pass the guards unless a test changes the caller, the reference or the client
 * run. put() plants a file without going through the commands and bytes() reads it back raw, which
 * keeps what was answered apart from what was stored. Write failures are injected with a fault
 * plan that names the staging file or the folder.
 */
#include "proof/ignore_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "client/guarded_call.h"
#include "client/testing/command_world.h"
#include "platform/fault_plan.h"
#include "platform/shell/testing/invocation.h"
#include "proof/proof_commands.h"
#include "store/issued_document_registry.h"

namespace scrivlane::proof {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so no list carries over. SetUp only forms the
// sidecar paths; the folder does not exist until put(), an add or the test itself makes it.
class IgnoreListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world_.add(register_proof_commands);
    // Without this the lookup in the registry would answer "stale-document" before a list is
    // touched.
    store::IssuedDocumentRegistry::global().issue(world_.source());
    sidecar_ = world_.dir / "Book.rv";
    file_ = sidecar_ + "/proof-ignore.json";
  }

  json caller() const { return world_.caller({{"kind", "document-explicit"}, {"document", world_.source()}}); }

  // Gives the answer's ok flag and its JSON text. The result starts as a failure reading "<no
  // answer>", so a handler that returns without answering shows up as a mismatch. The callback
  // writes to a local by reference, so the answer must arrive before this method returns.
  std::pair<bool, std::string> raw(std::string_view command, const json& caller, const json& payload) {
    std::pair<bool, std::string> out{false, "<no answer>"};
    platform::Invocation inv = platform::testing::make_invocation(
        std::string(command), {{"envelope", {{"caller", caller}, {"payload", payload}}}},
        [&out](platform::InvokeAnswer a) {
          out = {a.ok, a.json};
        });
    world_.table.find(command)->handler(std::move(inv), world_.shell);
    return out;
  }
  std::pair<bool, std::string> load() {
    return raw(kLoadProofIgnoreCommand, caller(), {{"document", world_.source()}});
  }
  std::pair<bool, std::string> add(const json& keys) {
    return raw(kAddProofIgnoreCommand, caller(), {{"document", world_.source()}, {"keys", keys}});
  }

  // Replaces the whole file, so one test can put several texts in turn.
  void put(std::string_view bytes) {
    fs::create_directories(sidecar_);
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A missing file also reads as an empty string, so tests of absence ask fs::exists.
  std::string bytes() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static std::pair<bool, std::string> ok(std::string text) { return {true, std::move(text)}; }
  // Answers are compared as text, so member order matters: nlohmann's default object sorts its
  // names, which puts "code" before "detail".
  static std::pair<bool, std::string> failed(std::string detail) {
    return {false, json{{"code", "write-failed"}, {"detail", std::move(detail)}}.dump()};
  }

  client::testing::CommandWorld world_;
  std::string sidecar_;
  std::string file_;
};

TEST_F(IgnoreListTest, AddMergesSortsByBytesAndWritesTheFileExactly) {
  EXPECT_EQ(load(), ok("[]"));
  // A load must not create the folder.
  EXPECT_FALSE(fs::exists(sidecar_));
  EXPECT_EQ(add(json::array()), ok("[]"));  // the first add creates the sidecar folder
  EXPECT_EQ(bytes(), "[]");

  put("[\"a\", \"c\"]");
  EXPECT_EQ(add({"b", "a"}), ok(R"(["a","b","c"])"));
  EXPECT_EQ(bytes(), "[\n  \"a\",\n  \"b\",\n  \"c\"\n]");

  put(" [\"c\",\"a\",\"a\"] \n");
  EXPECT_EQ(load(), ok(R"(["c","a","a"])"));  // as stored
  // The stored second "a" survives, since only the request's keys are checked for repeats; "b"
  // goes in once and "c" is already there.
  EXPECT_EQ(add({"b", "b", "c"}), ok(R"(["a","a","b","c"])"));

  put("[]");
  // Covers byte order: "q" comes before "s", "B" (0x42) before "a" (0x61), "a" before the longer
  // "ab", and "中", whose first byte is 0xE4, after the ASCII letters. The first key also needs its
  // quote, line feed and backslash escaped.
  EXPECT_EQ(add({"zh:做为", "spell:中", "spell:b", "spell:B", "spell:a", "spell:ab", "q\"\n\\"}),
            ok(R"(["q\"\n\\","spell:B","spell:a","spell:ab","spell:b","spell:中","zh:做为"])"));
  EXPECT_EQ(bytes(),
            "[\n  \"q\\\"\\n\\\\\",\n  \"spell:B\",\n  \"spell:a\",\n  \"spell:ab\",\n  \"spell:b\",\n  \"spell:中\",\n"
            "  \"zh:做为\"\n]");
  // The rename has turned the staging file into the list, so none is left over.
  EXPECT_FALSE(fs::exists(sidecar_ + "/proof-ignore.json.tmp~"));
}

// The texts are, in turn, an object, an array with a number in it, text after the array, a
// trailing comma, a byte order mark, a byte that is not UTF-8, and no bytes.
TEST_F(IgnoreListTest, ALoadAnswersEmptyForAnythingButAnArrayOfStrings) {
  for (const char* text :
       {"{\"a\":1}", "[\"a\",1]", "[\"a\"] x", "[\"a\",]", "\xef\xbb\xbf[\"a\"]", "[\"\xff\"]", ""}) {
    put(text);
    EXPECT_EQ(load(), ok("[]")) << text;
  }
}

// The same broken text is an empty list to a load and a refusal to an add, which must leave the
// bytes as they were.
TEST_F(IgnoreListTest, AnAddKeepsAListItCannotRead) {
  put("[\"a\",]");
  EXPECT_EQ(add({"b"}), failed("cannot write ignore list: the existing list cannot be read"));
  EXPECT_EQ(bytes(), "[\"a\",]");
  EXPECT_EQ(load(), ok("[]"));
  // A zero-byte file counts as empty.
  put("");
  EXPECT_EQ(add({"b"}), ok(R"(["b"])"));
}

TEST_F(IgnoreListTest, OnlyARegularFileIsReadAndNothingWaitsOrFollowsALink) {
  fs::create_directories(sidecar_);
  const std::string elsewhere = world_.dir.write("elsewhere.json", "[\"x\"]");
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // Opening a fifo that has no writer would block, and /dev/zero never ends, so a command that
  // read either plainly would hang here and not merely fail.
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }},
      {"link", [&] { fs::create_symlink(elsewhere, file_); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file_); }},
      {"folder", [&] { fs::create_directory(file_); }},
  };
  for (const Case& c : cases) {
    // Clears the previous case, as mkfifo and the create calls need a free name. On a link,
    // remove_all deletes the link and not its target.
    fs::remove_all(file_);
    c.plant();
    EXPECT_EQ(load(), ok("[]")) << c.name;
    EXPECT_EQ(add({"b"}), failed("cannot write ignore list: the existing list cannot be read")) << c.name;
    // symlink_status looks at the link itself, so this shows that the refused add left the planted
    // entry in place.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file_))) << c.name;
  }
  // The link's target must be unchanged too: nothing was written through it.
  std::ifstream in(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[\"x\"]");
}

TEST_F(IgnoreListTest, ASidecarFolderThatIsALinkIsNotFollowed) {
  const std::string elsewhere = world_.dir / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere + "/proof-ignore.json") << "[\"x\"]";
  fs::create_directory_symlink(elsewhere, sidecar_);
  EXPECT_EQ(load(), ok("[]"));
  // Opening the linked folder fails with something other than ENOENT, so the add refuses and does
  // not start from an empty list.
  EXPECT_EQ(add({"b"}), failed("cannot write ignore list: the existing list cannot be read"));
  std::ifstream in(elsewhere + "/proof-ignore.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[\"x\"]");
}

TEST_F(IgnoreListTest, AFailedDurableWriteKeepsTheOldFileAndNoStagingFile) {
  put("[\n  \"a\"\n]");
  for (platform::FileOp op : {platform::FileOp::Open, platform::FileOp::Chmod, platform::FileOp::Write,
                              platform::FileOp::Fsync, platform::FileOp::Close, platform::FileOp::Rename}) {
    // Scoped to one pass of the loop, so a single operation fails at a time.
    platform::ScopedFaultPlan plan;
    plan.fail(op, "proof-ignore.json.tmp~", EIO);
    EXPECT_EQ(add({"b"}), failed("cannot write ignore list: Input/output error (os error 5)"))
        << platform::file_op_name(op);
    // Shows that the faulted step was reached, so the failure is tied to it.
    EXPECT_GE(plan.calls(op, "proof-ignore.json.tmp~"), 1u) << platform::file_op_name(op);
    EXPECT_EQ(bytes(), "[\n  \"a\"\n]") << platform::file_op_name(op);
    EXPECT_FALSE(fs::exists(sidecar_ + "/proof-ignore.json.tmp~")) << platform::file_op_name(op);
  }
  // With the folder gone, the add reads an empty list and goes on to create the folder, which is
  // the step that fails now.
  fs::remove_all(sidecar_);
  platform::ScopedFaultPlan plan;
  plan.fail(platform::FileOp::Mkdir, "Book.rv", EACCES);
  EXPECT_EQ(add({"b"}), failed("cannot create sidecar dir: Permission denied (os error 13)"));
}

TEST_F(IgnoreListTest, GuardsComeInTheirOrderAndAgainUnderTheEntryLock) {
  const std::string other = world_.dir.write("Other.md", "# Other\n");
  auto expect_code = [](const std::pair<bool, std::string>& answer, std::string_view code) {
    EXPECT_FALSE(answer.first);
    EXPECT_EQ(json::parse(answer.second)["code"], code) << answer.second;
  };
  for (std::string_view cmd : {kLoadProofIgnoreCommand, kAddProofIgnoreCommand}) {
    const json payload = cmd == kLoadProofIgnoreCommand ? json{{"document", world_.source()}}
                                                        : json{{"document", world_.source()}, {"keys", json::array()}};
    // This caller names no document either, so "stale-client" shows that the client is checked
    // before the resource.
    expect_code(raw(cmd, {{"kind", "pure"}}, payload), "stale-client");
    expect_code(raw(cmd, world_.session_caller(), payload), "invalid-resource");
    expect_code(raw(cmd, world_.caller({{"kind", "document-explicit"}, {"document", other}}), payload),
                "invalid-resource");
    // Caller and payload agree on the reference here, so the resource guard passes and the
    // registry lookup is what refuses.
    json unissued = payload;
    unissued["document"] = other;
    EXPECT_EQ(
        raw(cmd, world_.caller({{"kind", "document-explicit"}, {"document", other}}), unissued),
        std::pair(
            false,
            std::string(R"({"code":"stale-document","detail":"document reference was not issued by this backend"})")));
    // A reference that is not in canonical spelling is refused as a bad argument, so the answer is
    // a plain JSON string and not an object with a code.
    EXPECT_EQ(raw(cmd, caller(), {{"document", world_.source() + "/../Book.md"}}).second,
              json(fmt::format("invalid args `envelope` for command `{}`: document reference must use its canonical "
                               "spelling",
                               cmd))
                  .dump());
  }
  // A client retired while the command waits for the entry lock is refused there, writing nothing.
  auto previous = client::set_guarded_call_wait_hook_for_testing([this] { world_.page_load(); });
  auto answer = add({"a"});
  // The hook captures this fixture, so it is put back before the test ends.
  client::set_guarded_call_wait_hook_for_testing(previous);
  expect_code(answer, "stale-client");
  EXPECT_FALSE(fs::exists(sidecar_));
}

TEST(ProofIgnorePathTest, TheSidecarFolderJoinedWithTheFileName) {
  EXPECT_EQ(*proof_ignore_path("/docs/Book.md"), "/docs/Book.rv/proof-ignore.json");
  // None of these ends in a file name from which a folder name could be formed.
  for (const char* path : {"", "/", "/docs/.."}) {
    auto formed = proof_ignore_path(path);
    ASSERT_FALSE(formed.has_value()) << path;
    EXPECT_EQ(formed.error().text(), "document has no parent directory");
  }
}

}  // namespace
}  // namespace scrivlane::proof
