#include "base/json_probe.h"

#include <cstring>

namespace scrivlane::base {

namespace {

class Glance {
 public:
  explicit Glance(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  bool take(char c) {
    skip_space();
    if (at_end() || peek() != c) return false;
    ++pos_;
    return true;
  }

  // At an opening quote: the string's raw bytes (escapes undone only when `plain` says none were
  // there). False when the text ends first.
  bool string(std::string_view& raw, bool& plain) {
    ++pos_;  // the opening quote
    size_t start = pos_;
    plain = true;
    for (;;) {
      const void* hit = std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
      const void* escape = std::memchr(text_.data() + pos_, '\\', text_.size() - pos_);
      if (escape != nullptr && (hit == nullptr || escape < hit)) {
        plain = false;
        pos_ = static_cast<size_t>(static_cast<const char*>(escape) - text_.data()) + 2;
        if (pos_ > text_.size()) return false;
        continue;
      }
      if (hit == nullptr) return false;
      size_t end = static_cast<size_t>(static_cast<const char*>(hit) - text_.data());
      raw = text_.substr(start, end - start);
      pos_ = end + 1;
      return true;
    }
  }

  // Skips one value of any kind; false when the text ends first or the value cannot be read.
  bool skip_value() {
    skip_space();
    if (at_end()) return false;
    char c = peek();
    if (c == '"') {
      std::string_view raw;
      bool plain;
      return string(raw, plain);
    }
    if (c == '{' || c == '[') {
      size_t depth = 0;
      while (!at_end()) {
        char d = peek();
        if (d == '"') {
          std::string_view raw;
          bool plain;
          if (!string(raw, plain)) return false;
          continue;
        }
        ++pos_;
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    // A number or a literal: up to the next delimiter.
    while (!at_end()) {
      char d = peek();
      if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\t' || d == '\n' || d == '\r') return true;
      ++pos_;
    }
    return false;
  }

  // The verdict on the value that starts here.
  JsonProbe compare(std::string_view expected) {
    skip_space();
    if (at_end()) return JsonProbe::Undecided;
    if (peek() != '"') return JsonProbe::Different;  // not a string: no reader takes it as one
    std::string_view raw;
    bool plain;
    if (!string(raw, plain) || !plain) return JsonProbe::Undecided;
    return raw == expected ? JsonProbe::Equal : JsonProbe::Different;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

JsonProbe probe_outer_string(std::string_view text, std::string_view name, size_t array_index,
                             std::string_view expected) {
  Glance g(text);
  g.skip_space();
  if (g.at_end()) return JsonProbe::Undecided;
  if (g.take('[')) {
    for (size_t i = 0; i < array_index; ++i) {
      if (!g.skip_value() || !g.take(',')) return JsonProbe::Undecided;
    }
    return g.compare(expected);
  }
  if (!g.take('{')) return JsonProbe::Undecided;
  for (bool first = true;; first = false) {
    if (!first && !g.take(',')) return JsonProbe::Undecided;
    g.skip_space();
    if (g.at_end() || g.peek() != '"') return JsonProbe::Undecided;
    std::string_view key;
    bool plain;
    if (!g.string(key, plain) || !plain) return JsonProbe::Undecided;
    if (!g.take(':')) return JsonProbe::Undecided;
    if (key == name) return g.compare(expected);
    if (!g.skip_value()) return JsonProbe::Undecided;
  }
}

}  // namespace scrivlane::base
