/*
 * Starts real bridges on loopback sockets under a temporary HOME, then compares three things: the
 * result of the start, the api.json it left, and what the bridge answers to a request carrying
 * that file's port and token. Failures are forced through process-wide hooks and scoped fault
 * plans; the hooks are put back before the results are asserted, because a failed ASSERT leaves
 * the test early. Where a start fails after its listener was opened, the test binds the same port
 * itself to show that it was given back.
 */
#include "bridge/bridge_start.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/named_thread.h"
#include "bridge/bridge_config_file.h"
#include "bridge/testing/loopback.h"
#include "client/published_context.h"
#include "platform/app_folder.h"
#include "platform/fault_plan.h"
#include "platform/shell/testing/fake_shell.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::bridge {
namespace {

using platform::testing::TempDir;

// A temporary HOME with XDG_DATA_HOME unset, so the application folder is
// {HOME}/.local/share/com.velto.scrivlane; the environment is put back afterwards.
class BridgeStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the variables are changed; saving afterwards would make TearDown restore the
    // temporary values.
    save("HOME", home_);
    save("XDG_DATA_HOME", xdg_);
    ::setenv("HOME", dir.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    folder = dir.path() + "/.local/share/com.velto.scrivlane";
    config = folder + "/api.json";
  }
  void TearDown() override {
    restore("HOME", home_);
    restore("XDG_DATA_HOME", xdg_);
  }

  // Leaves `out` empty for an unset variable, while one set to an empty string is kept as a value,
  // so restore can tell the two apart. The text is copied because a later setenv may invalidate
  // the pointer getenv gave.
  static void save(const char* name, std::optional<std::string>& out) {
    if (const char* v = std::getenv(name)) out = v;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  TempDir dir;
  std::string folder;
  std::string config;
  // Shared by all starts of one test: the first start registers the context, and later starts on
  // this shell serve that same one.
  platform::testing::FakeShell shell;

 private:
  std::optional<std::string> home_, xdg_;
};

// Answers 0 when the path cannot be read, which fails any comparison with 0700 or 0600. The mask
// drops the file type bits: 0100600 becomes 0600.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A token made by the start is 64 lowercase hexadecimal digits; capitals or another length mean it
// came from elsewhere.
bool is_new_token(const std::string& token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A port nothing listens on right now (bound and closed again).
uint16_t free_port() {
  // Port 0 lets the system choose, and the helper puts the chosen number here. The descriptor
  // closes on return, so another program could still take the port before the caller uses it.
  uint16_t port = 0;
  SocketFd fd = testing::open_loopback_listener(port);
  return port;
}

// No SO_REUSEADDR is set, so a listener still open on the port makes the bind fail. The probe's
// own socket closes on return and leaves the port free.
bool can_bind(uint16_t port) {
  SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 && ::listen(fd.get(), 1) == 0;
}

// GET {target} against the started bridge, with the token from the file.
std::optional<testing::WireAnswer> get(uint16_t port, const std::string& token, const std::string& target) {
  SocketFd c = testing::connect_loopback(port);
  if (!testing::send_bytes(c.get(), testing::request_head("GET", target, port, token))) return std::nullopt;
  // Reads until the bridge closes the connection, so the whole answer is there before it is
  // parsed.
  return testing::parse_answer(testing::read_until_close(c.get()));
}

// The exact bytes expected in api.json: two spaces of indentation, the port before the token, and
// no newline at the end.
std::string stored(const std::string& token, uint16_t port) {
  return "{\n  \"port\": " + std::to_string(port) + ",\n  \"token\": \"" + token + "\"\n}";
}

// Length decides whether a prior token survives, not its alphabet: 64 bytes and 70 non-hexadecimal
// characters are kept, 63 are not. Any prior content that yields no such token leads to a new one
// instead of a failed start.
TEST_F(BridgeStart, SettlesTheTokenFromThePriorFileAndWritesItBack) {
  const std::string hex64(64, 'a');
  const std::string not_hex70(70, 'Z');
  struct Case {
    const char* name;
    std::optional<std::string> prior;  // none: no file; "fifo": a FIFO
    std::optional<std::string> kept;   // the token that must survive, or none for a new one
  } cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"64 bytes", R"({"port": 1, "token": ")" + hex64 + R"(", "x": 2})", hex64},
      {"63 bytes", R"({"token": ")" + std::string(63, 'a') + R"("})", std::nullopt},
      {"70 non-hex characters", R"({"token": ")" + not_hex70 + R"("})", not_hex70},
      {"token 123", R"({"token": 123})", std::nullopt},
      {"token null", R"({"token": null})", std::nullopt},
      {"an array", R"([")" + hex64 + R"("])", std::nullopt},
      {"not JSON", "token=" + hex64, std::nullopt},
      {"not UTF-8", "{\"token\": \"" + hex64 + "\xff\"}", std::nullopt},
      {"fifo", "fifo", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a row would find the api.json of the row before it, and "absent" would keep a
    // token. The folder is then opened up to 0755 so that 0700 below can only come from the start.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    if (c.prior && *c.prior == "fifo") {
      // Opening a FIFO for reading normally blocks until a writer appears, so this row also shows
      // that the start does not hang on one. The checks below then read an ordinary file at the
      // same path.
      ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0);
    } else if (c.prior) {
      dir.write(".local/share/com.velto.scrivlane/api.json", *c.prior);
      ::chmod(config.c_str(), 0644);
    }
    // Port 0 keeps the rows independent of which ports happen to be free.
    auto server = start_bridge_server(shell, {.port = 0});
    ASSERT_TRUE(server.has_value()) << server.error().text();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(config), 0600u);
    const std::string text = platform::testing::read_text(config);
    const nlohmann::json written = nlohmann::json::parse(text);
    // The conversions from JSON throw when a member has another type, which also fails the test.
    const std::string token = written["token"];
    const uint16_t port = written["port"];
    // Comparing the whole text shows that other members of the prior file, such as "x" in the
    // 64-byte row, are not carried over.
    EXPECT_EQ(text, stored(token, port));
    if (c.kept) {
      EXPECT_EQ(token, *c.kept);
    } else {
      EXPECT_TRUE(is_new_token(token)) << token;
    }
    // A 200 here ties the file to the running bridge: it listens on the port written and accepts
    // the token written, kept or new.
    auto answer = get(port, token, "/policy");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"session_active":false})");
    (*server)->stop();
  }
}

// The start prefers its port (8737 in the application) and falls back to one the system assigns
// while another holds it. The test names a port it found free rather than 8737 itself: other
// programs on this machine (the binary, driven by other test runs) may hold 8737 at any moment.
TEST_F(BridgeStart, ListensOnItsPortWhenFreeElseOnASystemPortNamedInTheFile) {
  EXPECT_EQ(BridgeStartOptions{}.port, 8737);
  const uint16_t preferred = free_port();
  {
    // The server is destroyed at the end of this block, which frees the port for the test's own
    // bind. No request is made here, since a connection closed by the server can linger in
    // TIME_WAIT and make a plain bind fail.
    auto server = start_bridge_server(shell, {.port = preferred});
    ASSERT_TRUE(server.has_value()) << server.error().text();
    EXPECT_EQ(nlohmann::json::parse(platform::testing::read_text(config))["port"], preferred);
  }
  // Held by the test: the start falls back to a port the system assigns.
  SocketFd held(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(preferred);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(held.get(), 1), 0);
  auto server = start_bridge_server(shell, {.port = preferred});
  ASSERT_TRUE(server.has_value()) << server.error().text();
  const nlohmann::json written = nlohmann::json::parse(platform::testing::read_text(config));
  const uint16_t port = written["port"];
  // Together with the request below, this shows that the file names the port really in use, not
  // the one asked for.
  EXPECT_NE(port, preferred);
  auto answer = get(port, written["token"], "/context");
  ASSERT_TRUE(answer.has_value());
  // Nothing has been published in this shell's context, so the document is null.
  EXPECT_EQ(answer->body, R"({"doc":null})");
}

TEST_F(BridgeStart, AFolderThatCannotBeHadEndsTheStartWithTheContextRegistered) {
  // This resolver is given nothing to work from, neither values nor a home lookup that finds one,
  // so it fails with "unknown path".
  auto previous = platform::set_app_folder_resolver_for_testing([] {
    return platform::resolve_app_folder({std::nullopt, std::nullopt, [] { return std::nullopt; }});
  });
  auto located = start_bridge_server(shell, {.port = 0});
  // Put back before the assertions, so that a failed one cannot leave later tests without an
  // application folder.
  platform::set_app_folder_resolver_for_testing(std::move(previous));
  ASSERT_FALSE(located.has_value());
  EXPECT_EQ(located.error().text(), "cannot locate the config directory: unknown path");
  EXPECT_TRUE(shell.states().has<client::PublishedContext>());

  // A fresh shell is needed: the first already holds a context, so it could not show that this
  // start registers one.
  platform::testing::FakeShell other;
  // With HOME naming a regular file, no folder can be created beneath it, which the system reports
  // as ENOTDIR (20). TearDown restores HOME.
  const std::string file = dir.write("home-file", "x");
  ::setenv("HOME", file.c_str(), 1);
  auto created = start_bridge_server(other, {.port = 0});
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().text(), "cannot create the config directory: Not a directory (os error 20)");
  EXPECT_TRUE(other.states().has<client::PublishedContext>());
}

TEST_F(BridgeStart, ServesAContextRegisteredEarlier) {
  auto earlier = std::make_shared<client::PublishedContext>();
  // The temporary guard from lock() lasts until the end of this statement, so the context is
  // unlocked again before the bridge starts.
  earlier->lock()->served = nlohmann::json{{"doc", "/books/A.md"}, {"node", "N"}};
  ASSERT_TRUE(shell.states().manage(earlier));
  auto server = start_bridge_server(shell, {.port = 0});
  ASSERT_TRUE(server.has_value()) << server.error().text();
  // Compares pointers: the shell must still hold the very same object, not one with equal content.
  EXPECT_EQ(shell.states().try_get<client::PublishedContext>(), earlier);
  const nlohmann::json written = nlohmann::json::parse(platform::testing::read_text(config));
  // The query string must not keep the path from being matched as /context.
  auto answer = get(written["port"], written["token"], "/context?x=1");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, R"({"doc":"/books/A.md","node":"N"})");
}

TEST_F(BridgeStart, EachFailedPhaseOfTheDiscoveryWriteNamesItAndFreesThePort) {
  using platform::FileOp;
  // `path_part` limits each fault to the temporary file beside api.json, and `phase` is the word
  // expected in parentheses in the error text.
  struct Case {
    FileOp op;
    const char* path_part;
    const char* phase;
  } cases[] = {
      {FileOp::Open, ".tmp~", "temp-allocation"},
      {FileOp::Write, ".tmp~", "write"},
      {FileOp::Fsync, ".tmp~", "temp-file-fsync"},
      {FileOp::Rename, ".tmp~", "rename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    const uint16_t port = free_port();
    // Declared outside the block so that the result outlives the fault plan; the checks after it
    // then use the file system without faults.
    std::optional<base::Result<std::unique_ptr<BridgeServer>>> started;
    {
      platform::ScopedFaultPlan plan;
      plan.fail(c.op, c.path_part);
      started = start_bridge_server(shell, {.port = port});
    }
    ASSERT_FALSE(started->has_value());
    // The plan is given no error number, and the text shows that it then fails with EIO (5).
    EXPECT_EQ(started->error().text(),
              "cannot write " + config + " (" + c.phase + "): Input/output error (os error 5)");
    // No temporary file may stay behind, even when it was complete and only the rename failed.
    for (const auto& name : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(name.path().string().ends_with(".tmp~")) << name.path();
    }
    // `started` still exists here but holds an error, so the port can be bound only if the failed
    // start closed its listener.
    EXPECT_TRUE(can_bind(port));
  }
  // A failing folder permission change (the first change the start makes) or folder flush does
  // not stop the start.
  for (FileOp op : {FileOp::Chmod, FileOp::FsyncDir}) {
    platform::ScopedFaultPlan plan;
    // Paths inside the folder contain this text too, so a lasting fault could also hit later
    // operations on them; failing once limits it to the first.
    plan.fail_once(op, "com.velto.scrivlane");
    auto server = start_bridge_server(shell, {.port = 0});
    EXPECT_TRUE(server.has_value()) << server.error().text();
    // Shows that the operation was really attempted; without that, the successful start would
    // prove nothing about its failure.
    EXPECT_GE(plan.calls(op, "com.velto.scrivlane"), 1u);
  }
}

TEST_F(BridgeStart, RandomBytesOrTheThreadFailingEndTheStart) {
  auto previous =
      set_bridge_random_for_testing([](std::span<uint8_t>) -> base::OsResult<void> { return base::os_fail(ENOSYS); });
  auto tokenless = start_bridge_server(shell, {.port = 0});
  set_bridge_random_for_testing(std::move(previous));
  ASSERT_FALSE(tokenless.has_value());
  EXPECT_EQ(tokenless.error().text(), "cannot make the bridge token: Function not implemented (os error 38)");
  // The token is settled before the file is written, so a start that gets no token leaves no
  // api.json.
  EXPECT_FALSE(std::filesystem::exists(config));

  const uint16_t port = free_port();
  base::set_thread_start_failure_for_testing(EAGAIN);
  auto threadless = start_bridge_server(shell, {.port = port});
  // Back to 0 at once, since the setting outlasts the call and would make later thread starts
  // fail.
  base::set_thread_start_failure_for_testing(0);
  ASSERT_FALSE(threadless.has_value());
  EXPECT_EQ(threadless.error().text(),
            "cannot start the bridge thread: Resource temporarily unavailable (os error 11)");
  // The thread is the last step, so the listener was already open and had to be closed by the
  // failing start.
  EXPECT_TRUE(can_bind(port));
  // The file written before the thread failed stays.
  EXPECT_EQ(nlohmann::json::parse(platform::testing::read_text(config))["port"], port);
}

}  // namespace
}  // namespace scrivlane::bridge
