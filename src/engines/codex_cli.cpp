/*
 * Finds a working program by running the candidates and starts the app server with it. resolve_cli
 * answers from the cache it is given, or else probes the candidates in order and stores the first
 * that works; forget_cli_path empties the slot so that the next call probes again. Cache and
 * candidates are parameters, so the search is not tied to one agent. Each cache has its own mutex,
 * and the probe limit is a process-wide atomic.
 */
#include "engines/codex_cli.h"

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/utf.h"

namespace scrivlane::engines {

namespace {

std::atomic<int64_t> g_probe_limit_ms{10'000};

std::string home() {
  const char* h = std::getenv("HOME");
  if (h == nullptr || !base::is_valid_utf8(h)) return {};
  return h;
}

// True when `program --version` exits with 0 within the probe limit.
bool answers_version(const std::string& program) {
  // With the null device in place of pipes, the child can't block on output that nobody reads.
  platform::ChildLaunch launch{.program = program,
                               .args = {"--version"},
                               .stdin_mode = platform::ChildStream::Null,
                               .stdout_mode = platform::ChildStream::Null,
                               .stderr_mode = platform::ChildStream::Null};
  auto child = platform::ChildProcess::spawn(launch);
  if (!child) return false;
  // The steady clock keeps the limit right when the system time is changed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_probe_limit_ms.load());
  while (true) {
    auto status = child->try_wait();
    if (!status) return false;
    // The outer value tells whether the query worked, the inner one is empty while the child runs.
    // Testing it before the deadline lets a child that exited during the last sleep still count.
    if (*status) return platform::ChildProcess::exit_code(**status) == 0;
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill();
      (void)child->wait();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::optional<std::string> CliPathCache::get() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller's path stays valid after the lock is released.
  return path_;
}

void CliPathCache::set(std::string path) {
  std::lock_guard lock(mu_);
  path_ = std::move(path);
}

void CliPathCache::forget(std::string_view path) {
  std::lock_guard lock(mu_);
  // A different path stored in the meantime by another caller is kept.
  if (path_ && *path_ == path) path_.reset();
}

CliPathCache& codex_cli_cache() {
  static CliPathCache cache;
  return cache;
}

std::vector<std::string> find_codex_cli() {
  // HOME unset or not UTF-8 counts as the empty text.
  return {"codex", home() + "/.local/bin/codex", "/usr/local/bin/codex", "/usr/bin/codex"};
}

std::chrono::milliseconds set_cli_probe_limit_for_testing(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(g_probe_limit_ms.exchange(limit.count()));
}

base::Result<std::string> resolve_cli(CliPathCache& cache, const std::vector<std::string>& candidates) {
  // A cached path is returned without a new probe. No lock is held while probing, so two threads
  // may probe at once, and the later store stays.
  if (auto cached = cache.get()) return *cached;
  for (const std::string& candidate : candidates) {
    if (answers_version(candidate)) {
      cache.set(candidate);
      return candidate;
    }
  }
  std::string h = home();
  std::string tried;
  for (const std::string& candidate : candidates) {
    if (!tried.empty()) tried += ", ";
    if (candidate.find('/') == std::string::npos) {
      tried += "PATH";
    } else if (!h.empty() && candidate.starts_with(h)) {
      // With HOME as "/home/u", "/home/u/.local/bin/codex" is shown as "~/.local/bin/codex". The
      // test for an empty HOME is needed because every text starts with the empty one.
      tried += "~" + candidate.substr(h.size());
    } else {
      tried += candidate;
    }
  }
  return base::fail_rv("discussion-cli-missing", tried);
}

void forget_cli_path(CliPathCache& cache, std::string_view path) { cache.forget(path); }

base::OsResult<platform::ChildProcess> spawn_codex_app_server(const std::string& program,
                                                              const std::string& working_folder) {
  // CodexClient::start later takes these pipes out of the child, and it fails without the input or
  // output pipe.
  platform::ChildLaunch launch{.program = program,
                               .args = {"app-server", "--listen", "stdio://", "-c", "features.hooks=false", "-c",
                                        "features.plugins=false", "-c", "features.apps=false"},
                               .working_folder = working_folder,
                               .stdin_mode = platform::ChildStream::Pipe,
                               .stdout_mode = platform::ChildStream::Pipe,
                               .stderr_mode = platform::ChildStream::Pipe};
  return platform::ChildProcess::spawn(launch);
}

}  // namespace scrivlane::engines
