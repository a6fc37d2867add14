#include "engines/discussion_runtime.h"

#include <map>
#include <mutex>
#include <string>

#include "base/path.h"

namespace scrivlane::engines {

std::shared_ptr<DiscussionRuntime> discussion_runtime(std::string_view path) {
  static std::mutex mu;
  static auto* runtimes = new std::map<std::string, std::shared_ptr<DiscussionRuntime>, std::less<>>();
  std::string key = base::path_key(path);
  std::lock_guard lock(mu);
  auto it = runtimes->find(key);
  if (it == runtimes->end()) it = runtimes->emplace(std::move(key), std::make_shared<DiscussionRuntime>()).first;
  return it->second;
}

}  // namespace scrivlane::engines
