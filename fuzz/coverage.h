// The coverage seam of the fuzz targets. Code built with -fsanitize-coverage=trace-pc calls
// __sanitizer_cov_trace_pc at every basic block it enters; this records the pair (previous block,
// this block) of the calling thread as one cell of an edge map, so that the loop can tell which
// inputs take the code somewhere new. The map is written with relaxed atomic stores: the driver
// target runs shell threads beside the loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scrivlane::fuzz {

inline constexpr size_t kEdgeMapSize = size_t{1} << 16;

// The edge map of the case being run: a cell is non-zero once its edge was taken.
uint8_t* edge_map();

// Clears the edge map before a case.
void reset_edges();

}  // namespace scrivlane::fuzz
