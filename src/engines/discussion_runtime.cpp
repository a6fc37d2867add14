#include "engines/discussion_runtime.h"

#include <map>
#include <mutex>
#include <string>

#include "base/path.h"

namespace scrivlane::engines {

namespace {

using RuntimeMap = std::map<std::string, std::shared_ptr<DiscussionRuntime>, std::less<>>;

// The process-wide map and its lock, never destroyed (threads may still use them at exit).
struct Runtimes {
  std::mutex mu;
  RuntimeMap map;
};

Runtimes& runtimes() {
  static auto* all = new Runtimes();
  return *all;
}

}  // namespace

std::shared_ptr<DiscussionRuntime> discussion_runtime(std::string_view path) {
  Runtimes& all = runtimes();
  std::string key = base::path_key(path);
  std::lock_guard lock(all.mu);
  auto it = all.map.find(key);
  if (it == all.map.end()) it = all.map.emplace(std::move(key), std::make_shared<DiscussionRuntime>()).first;
  return it->second;
}

std::vector<std::shared_ptr<DiscussionRuntime>> discussion_runtimes() {
  Runtimes& all = runtimes();
  std::lock_guard lock(all.mu);
  std::vector<std::shared_ptr<DiscussionRuntime>> out;
  out.reserve(all.map.size());
  for (const auto& [path, runtime] : all.map) out.push_back(runtime);
  return out;
}

}  // namespace scrivlane::engines
