// An immutable text shared between copies.
//
// Copies of a SharedText share one buffer; the text is never changed in place, only replaced, so
// a copy behaves exactly like a deep copy while costing a reference count. The document model
// holds section bodies and heading lines this way, so that copies kept for undo share every
// section that did not change.
//
// A SharedText is either its own buffer or a slice of a larger shared buffer (`slice`): a parse
// keeps the whole source in one buffer and hands out slices of it, so loading a document costs
// one allocation for all its texts instead of two per section. A slice keeps its buffer alive.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace scrivlane::base {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text) {  // NOLINT: implicit on purpose, a text is assigned like a string
    if (text.empty()) return;
    auto owned = std::make_shared<const std::string>(std::move(text));
    size_ = owned->size();
    data_ = std::shared_ptr<const char>(owned, owned->data());
  }
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}       // NOLINT

  // The bytes [offset, offset + length) of `buffer`, sharing it. The range must lie inside.
  static SharedText slice(const std::shared_ptr<const std::string>& buffer, size_t offset, size_t length) {
    SharedText out;
    if (length == 0) return out;
    out.data_ = std::shared_ptr<const char>(buffer, buffer->data() + offset);
    out.size_ = length;
    return out;
  }

  std::string_view view() const { return {data_ ? data_.get() : "", size_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  // A copy of the text.
  std::string str() const { return std::string(view()); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return view().data(); }

  // True when both show the same bytes of one buffer (a cheap "unchanged" test for copies).
  bool same_buffer(const SharedText& other) const { return data_.get() == other.data_.get() && size_ == other.size_; }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.same_buffer(b) || a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  std::shared_ptr<const char> data_;
  size_t size_ = 0;
};

}  // namespace scrivlane::base
