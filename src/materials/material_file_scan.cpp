#include "materials/material_file_scan.h"

#include <array>
#include <cstdint>
#include <string>

#include "base/utf.h"

namespace scrivlane::materials {

namespace {

constexpr std::array<std::string_view, 16> kMembers = {
    "id",    "anchor",  "anchor_title", "kind", "note", "created_at", "updated_at", "url",
    "title", "excerpt", "text",         "cite", "blob", "filename",   "mime",       "bytes"};
constexpr size_t kBytes = 15;

// The member of `record` at `index` for a text value (none for "bytes").
std::string* text_member(MaterialFile& r, size_t index) {
  switch (index) {
    case 0:
      return &r.id;
    case 1:
      return &r.anchor;
    case 2:
      return &r.anchor_title;
    case 3:
      return &r.kind;
    case 5:
      return &r.created_at;
    case 6:
      return &r.updated_at;
    default:
      return nullptr;
  }
}
std::optional<std::string>* optional_member(MaterialFile& r, size_t index) {
  switch (index) {
    case 4:
      return &r.note;
    case 7:
      return &r.url;
    case 8:
      return &r.title;
    case 9:
      return &r.excerpt;
    case 10:
      return &r.text;
    case 11:
      return &r.cite;
    case 12:
      return &r.blob;
    case 13:
      return &r.filename;
    case 14:
      return &r.mime;
    default:
      return nullptr;
  }
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skip_space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool at_end() const { return i_ == s_.size(); }

  // A string after its opening quote: appended to `out` (when given). False on a "\u" escape, an
  // unknown escape, a control character or the end of the text.
  bool string(std::string* out, bool escapes) {
    size_t start = i_;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (out) out->append(s_.substr(start, i_ - start));
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (!escapes || i_ + 1 >= s_.size()) return false;
      if (out) out->append(s_.substr(start, i_ - start));
      char e = s_[i_ + 1];
      char plain;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        default:
          return false;
      }
      if (out) out->push_back(plain);
      i_ += 2;
      start = i_;
    }
  }
  // The member name after its opening quote, without escapes.
  bool name(std::string_view& out) {
    const size_t start = i_;
    if (!string(nullptr, false)) return false;
    out = s_.substr(start, i_ - 1 - start);
    return true;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  // A plain non-negative integer: "0" or a digit 1-9 and more digits, not followed by a fraction
  // or an exponent, that fits 64 bits.
  bool integer(uint64_t& out) {
    if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9') return false;
    if (s_[i_] == '0' && i_ + 1 < s_.size() && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') return false;
    uint64_t n = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      const uint64_t d = static_cast<uint64_t>(s_[i_] - '0');
      if (n > (UINT64_MAX - d) / 10) return false;
      n = n * 10 + d;
      ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    out = n;
    return true;
  }
  // A value of a member the record does not know: a string, a literal or a plain integer.
  bool skip_value() {
    if (take('"')) return string(nullptr, true);
    uint64_t ignored;
    return literal("null") || literal("true") || literal("false") || integer(ignored);
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<MaterialFile> scan_material_file(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::nullopt;
  Scanner sc(text);
  MaterialFile r;
  uint32_t seen = 0;
  sc.skip_space();
  if (!sc.take('{')) return std::nullopt;
  sc.skip_space();
  if (!sc.at('}')) {
    for (;;) {
      std::string_view key;
      if (!sc.take('"') || !sc.name(key)) return std::nullopt;
      sc.skip_space();
      if (!sc.take(':')) return std::nullopt;
      sc.skip_space();
      size_t index = 0;
      while (index < kMembers.size() && kMembers[index] != key) ++index;
      if (index == kMembers.size()) {
        if (!sc.skip_value()) return std::nullopt;
      } else {
        if (seen & (uint32_t{1} << index)) return std::nullopt;
        seen |= uint32_t{1} << index;
        if (index == kBytes) {
          uint64_t n = 0;
          if (sc.literal("null")) {
            r.bytes.reset();
          } else if (sc.integer(n)) {
            r.bytes = n;
          } else {
            return std::nullopt;
          }
        } else if (std::string* plain = text_member(r, index)) {
          if (!sc.take('"') || !sc.string(plain, true)) return std::nullopt;
        } else {
          std::optional<std::string>* optional = optional_member(r, index);
          if (sc.literal("null")) {
            optional->reset();
          } else {
            std::string value;
            if (!sc.take('"') || !sc.string(&value, true)) return std::nullopt;
            *optional = std::move(value);
          }
        }
      }
      sc.skip_space();
      if (sc.take(',')) {
        sc.skip_space();
        continue;
      }
      if (sc.at('}')) break;
      return std::nullopt;
    }
  }
  sc.take('}');
  sc.skip_space();
  if (!sc.at_end()) return std::nullopt;
  constexpr uint32_t kRequired = (1u << 0) | (1u << 1) | (1u << 3);  // id, anchor, kind
  if ((seen & kRequired) != kRequired) return std::nullopt;
  return r;
}

}  // namespace scrivlane::materials
