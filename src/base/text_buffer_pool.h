// Large text buffers kept for the next long text. A reply of megabytes written again and again
// (the snapshot of a long manuscript after every capture) would otherwise get fresh memory each
// time and pay a page fault for every 4 KiB of it; its buffer is handed back once the text has
// been written out, and the next long text is written into it.
//
// Thread-safe: a buffer is taken on one thread and given back on another (the shell's writer).
#pragma once

#include <cstddef>
#include <string>

namespace scrivlane::base {

// Texts shorter than this are left to the allocator.
inline constexpr size_t kPooledTextBytes = size_t{64} << 10;

// An empty buffer with room for at least `bytes`: the smallest kept buffer that is large enough,
// else a new one.
std::string take_text_buffer(size_t bytes);

// Keeps the memory of `buffer` (its text is dropped) for a later take_text_buffer when its
// capacity is at least kPooledTextBytes and the pool has room (at most 4 buffers and 64 MiB in
// all); frees it otherwise. `buffer` is left empty.
void give_back_text_buffer(std::string&& buffer);

}  // namespace scrivlane::base
