/*
 * Hands out one shared record per discussion path from a process-wide map, and steps turn counters
 * with atomic operations instead of a lock. The map's lock covers only lookup and copying; callers
 * take a record's own locks after it is released.
 */
#include "engines/discussion_runtime.h"

#include <limits>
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

uint64_t advance_turn_revision(std::atomic<uint64_t>& counter) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t seen = counter.load(std::memory_order_acquire);
  // A failed exchange reloads `seen`, so the limit is tested again before the next try. After a
  // success `seen` still holds the old value, hence the plus 1 in the answer.
  while (seen != kMax && !counter.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) {
  }
  return seen == kMax ? kMax : seen + 1;
}

void raise_turn_revision(std::atomic<uint64_t>& counter, uint64_t at_least) {
  uint64_t seen = counter.load(std::memory_order_acquire);
  // Stops without writing once the counter is high enough: at 5, a request for 3 changes nothing.
  while (seen < at_least && !counter.compare_exchange_weak(seen, at_least, std::memory_order_acq_rel)) {
  }
}

uint64_t next_turn_revision(const std::atomic<uint64_t>& counter) {
  uint64_t seen = counter.load(std::memory_order_acquire);
  return seen == std::numeric_limits<uint64_t>::max() ? seen : seen + 1;
}

std::shared_ptr<DiscussionRuntime> discussion_runtime(std::string_view path) {
  Runtimes& all = runtimes();
  std::string key = base::path_key(path);
  std::lock_guard lock(all.mu);
  auto it = all.map.find(key);
  // Search and insertion share one hold of the lock, so threads asking for the same new path get
  // the same record.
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
