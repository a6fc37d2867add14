// An immutable text shared between copies.
//
// Copies of a SharedText share one buffer; the text is never changed in place, only replaced, so
// a copy behaves exactly like a deep copy while costing a reference count. The document model
// holds section bodies and heading lines this way, so that copies kept for undo share every
// section that did not change.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace scrivlane::base {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT: implicit on purpose, a text is assigned like a string
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(std::string_view text) : SharedText(std::string(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string(text)) {}       // NOLINT

  const std::string& str() const { return text_ ? *text_ : empty_string(); }
  std::string_view view() const { return str(); }
  operator std::string_view() const { return view(); }  // NOLINT
  size_t size() const { return text_ ? text_->size() : 0; }
  bool empty() const { return size() == 0; }
  const char* data() const { return str().data(); }

  // True when both share one buffer (a cheap "unchanged" test for copies).
  bool same_buffer(const SharedText& other) const { return text_ == other.text_; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.text_ == b.text_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }

 private:
  static const std::string& empty_string() {
    static const std::string kEmpty;
    return kEmpty;
  }
  std::shared_ptr<const std::string> text_;
};

}  // namespace scrivlane::base
