// The restart into an updated program: the program file is replaced by rename while it runs, and
// the restart starts the new file with the same arguments, only descriptors 0, 1 and 2, and
// SIGTERM, SIGINT and SIGHUP unblocked at their default action; the old image sees no further
// run event.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

uint64_t inode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

class Probe {
 public:
  Probe(const std::string& program, std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close_range(3, ~0U, 0);  // the program starts with 0, 1 and 2 only, whatever the test inherited
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Probe() {
    ::close(to_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_);
  }
  void send(const json& line) {
    std::string s = line.dump() + "\n";
    ASSERT_EQ(::write(to_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  // The next output line; none after 20 s or at the end of output.
  std::optional<json> next() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return json::parse(line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  int wait_status() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool reaped_ = false;
  std::string buf_;
};

TEST(Restart, StartsTheReplacedProgramWithTheSameArgumentsAndAFreshProcessState) {
  for (const std::string item : {"restart", "restart-from-thread"}) {
    SCOPED_TRACE(item);
    char tmpl[] = "/tmp/scrivlane-restart-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string program = dir + "/Scrivlane";
    std::filesystem::copy_file(RESTART_PROBE, program);
    std::filesystem::copy_file(RESTART_PROBE, program + ".new");
    {
      Probe probe(program, {"--first", "two words"});
      std::optional<json> started = probe.next();
      ASSERT_TRUE(started.has_value());
      ASSERT_EQ((*started)["type"], "started");
      const uint64_t old_inode = (*started)["inode"];
      std::vector<json> before_restart;
      while (auto line = probe.next()) {
        before_restart.push_back(*line);
        if ((*line)["type"] == "ready") break;
      }
      ASSERT_EQ(before_restart.back(), (json{{"type", "ready"}}));
      // The update: the new file takes the old one's name while the old image runs.
      std::filesystem::rename(program + ".new", program);
      const uint64_t new_inode = inode_of(program);
      ASSERT_NE(new_inode, old_inode);

      probe.send({{"type", "menu"}, {"id", item}});
      EXPECT_EQ(probe.next(), (json{{"type", "restart"}}));
      std::optional<json> relaunched = probe.next();  // no run event of the old image before it
      ASSERT_TRUE(relaunched.has_value());
      EXPECT_EQ((*relaunched)["type"], "relaunched") << relaunched->dump();
      EXPECT_EQ((*relaunched)["inode"], new_inode);
      EXPECT_EQ((*relaunched)["args"], (json{program, "--first", "two words"}));
      EXPECT_EQ((*relaunched)["fds"], (json{0, 1, 2}));
      EXPECT_EQ((*relaunched)["blocked"], json::array());
      EXPECT_EQ((*relaunched)["not_default"], json::array());
      EXPECT_EQ(probe.next(), std::nullopt);
      EXPECT_EQ(probe.wait_status(), 0);
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
