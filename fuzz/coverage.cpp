// Built without coverage instrumentation itself (it is the callee of every instrumented block).
#include "coverage.h"

#include <atomic>

namespace scrivlane::fuzz {
namespace {

uint8_t g_edges[kEdgeMapSize];
thread_local uintptr_t t_previous = 0;

// Spreads the bits of a code address over the map (addresses of nearby blocks differ in few bits).
inline uintptr_t mix(uintptr_t pc) {
  uint64_t x = pc;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<uintptr_t>(x);
}

}  // namespace

uint8_t* edge_map() { return g_edges; }

void reset_edges() {
  for (uint8_t& cell : g_edges) std::atomic_ref<uint8_t>(cell).store(0, std::memory_order_relaxed);
  t_previous = 0;
}

}  // namespace scrivlane::fuzz

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  using namespace scrivlane::fuzz;
  const uintptr_t here = mix(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  const size_t cell = (here ^ t_previous) & (kEdgeMapSize - 1);
  std::atomic_ref<uint8_t>(g_edges[cell]).store(1, std::memory_order_relaxed);
  t_previous = here >> 1;
}
