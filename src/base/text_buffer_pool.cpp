/*
 * Keeps a small process-wide stock of large string buffers behind one mutex. Taking moves the
 * tightest fitting buffer out, and giving back moves one in if the limits allow. The byte total
 * must change together with the list, since the limits are judged by both.
 */
#include "base/text_buffer_pool.h"

#include <mutex>
#include <utility>
#include <vector>

namespace scrivlane::base {

namespace {

constexpr size_t kMaxKeptBuffers = 4;
constexpr size_t kMaxKeptBytes = size_t{64} << 20;

struct Pool {
  std::mutex mu;  // guards kept and kept_bytes
  std::vector<std::string> kept;
  size_t kept_bytes = 0;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: buffers may come back while the process ends
  return *p;
}

}  // namespace

std::string take_text_buffer(size_t bytes) {
  std::string out;
  {
    Pool& p = pool();
    std::lock_guard lock(p.mu);
    size_t best = p.kept.size();
    for (size_t i = 0; i < p.kept.size(); ++i) {
      const size_t capacity = p.kept[i].capacity();
      // An index equal to the list size means nothing fits yet. With 128 KiB and 1 MiB kept, a
      // request for 64 KiB takes the 128 KiB buffer.
      if (capacity >= bytes && (best == p.kept.size() || capacity < p.kept[best].capacity())) best = i;
    }
    if (best != p.kept.size()) {
      out = std::move(p.kept[best]);
      p.kept_bytes -= out.capacity();
      p.kept.erase(p.kept.begin() + static_cast<std::ptrdiff_t>(best));
    }
  }
  out.clear();
  out.reserve(bytes);
  return out;
}

void give_back_text_buffer(std::string&& buffer) {
  std::string taken = std::move(buffer);
  buffer.clear();
  const size_t capacity = taken.capacity();
  if (capacity < kPooledTextBytes || capacity > kMaxKeptBytes) return;
  taken.clear();
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  if (p.kept.size() >= kMaxKeptBuffers || p.kept_bytes + capacity > kMaxKeptBytes) return;
  p.kept_bytes += capacity;
  p.kept.push_back(std::move(taken));
}

}  // namespace scrivlane::base
