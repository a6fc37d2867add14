// A byte source for tests: a text handed over in the pieces given, then end of stream (or a
// timeout, when asked). Counts the bytes it handed over.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/byte_source.h"

namespace scrivlane::bridge::testing {

class PieceSource final : public ByteSource {
 public:
  // `text` in pieces of the sizes given (the last size repeats; 0 means the whole rest at once).
  explicit PieceSource(std::string text, std::vector<size_t> sizes = {0}, ReadStatus at_end = ReadStatus::End)
      : text_(std::move(text)), sizes_(std::move(sizes)), at_end_(at_end) {}

  ReadOutcome read(char* into, size_t max) override {
    if (pos_ >= text_.size()) return {at_end_, 0};
    size_t size = sizes_.empty() ? 0 : sizes_[std::min(next_size_, sizes_.size() - 1)];
    ++next_size_;
    if (size == 0) size = text_.size();
    const size_t n = std::min({size, max, text_.size() - pos_});
    std::memcpy(into, text_.data() + pos_, n);
    pos_ += n;
    return {ReadStatus::Data, n};
  }

  size_t handed_over() const { return pos_; }

 private:
  std::string text_;
  std::vector<size_t> sizes_;
  ReadStatus at_end_;
  size_t next_size_ = 0;
  size_t pos_ = 0;
};

}  // namespace scrivlane::bridge::testing
