// Finding the Codex program and starting its app server.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/child_process.h"

namespace scrivlane::engines {

// A process-wide slot holding at most one resolved program path.
class CliPathCache {
 public:
  std::optional<std::string> get() const;
  void set(std::string path);
  // Empties the slot if, and only if, it holds exactly `path`.
  void forget(std::string_view path);

 private:
  mutable std::mutex mu_;  // guards path_
  std::optional<std::string> path_;
};

// The Codex cache.
CliPathCache& codex_cli_cache();

// The Codex candidates, in order: "codex" on the search path, HOME + "/.local/bin/codex" (HOME
// empty when unset or not UTF-8), "/usr/local/bin/codex", "/usr/bin/codex".
std::vector<std::string> find_codex_cli();

// The cached path, or the first candidate whose "--version" (streams on the null device) exits
// with 0, then cached. A probe still running after the probe limit (10 s) is killed, reaped and
// passed over. None: "rv:discussion-cli-missing" and the candidates joined by ", " ("PATH" for a
// bare name, "~" for HOME at the start).
base::Result<std::string> resolve_cli(CliPathCache& cache, const std::vector<std::string>& candidates);

// forget_cli_path: empties `cache` when it holds `path`.
void forget_cli_path(CliPathCache& cache, std::string_view path);

// Tests only: replaces the probe limit; returns the previous one.
std::chrono::milliseconds set_cli_probe_limit_for_testing(std::chrono::milliseconds limit);

// Starts `program` with "app-server", "--listen", "stdio://" and the three feature switches off,
// in `working_folder`, all three streams piped.
base::OsResult<platform::ChildProcess> spawn_codex_app_server(const std::string& program,
                                                              const std::string& working_folder);

}  // namespace scrivlane::engines
