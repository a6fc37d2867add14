#include "materials/material_file_scan.h"

#include <array>
#include <cstdint>
#include <string>

#include "base/json_view_scan.h"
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

// The record's reading over base's one-pass reader. Stricter than JSON where the general
// reader's answer is not certain without it: member names without escapes, strings without "\u"
// escapes, and values only strings, literals and plain non-negative integers.
class Scanner : public base::JsonViewScanner<1> {
 public:
  // A record is one flat object.
  explicit Scanner(std::string_view text) : JsonViewScanner(text) {}

  // A string (the scanner at its opening quote) into `out` (when given), its escapes decoded.
  // False on a "\u" escape, an unknown escape, a control character or the end of the text.
  bool string(std::string* out) {
    base::JsonRawString s;
    if (peek() != '"' || !read_string(s) || s.unicode_escaped) return false;
    if (out != nullptr) {
      if (s.escaped) {
        base::append_json_string_text(s.raw, *out);
      } else {
        out->append(s.raw);
      }
    }
    return true;
  }
  // A member name (the scanner at its opening quote), without escapes.
  bool name(std::string_view& out) {
    base::JsonRawString s;
    if (peek() != '"' || !read_string(s) || s.escaped) return false;
    out = s.raw;
    return true;
  }
  // A plain non-negative integer: "0" or a digit 1-9 and more digits, not followed by a fraction
  // or an exponent, that fits 64 bits.
  bool integer(uint64_t& out) {
    if (peek() < '0' || peek() > '9') return false;
    base::JsonNumber n;
    if (!read_number(n) || !n.is_u64()) return false;
    out = n.magnitude;
    return true;
  }
  // A value of a member the record does not know: a string, a literal or a plain integer.
  bool skip_value() {
    if (peek() == '"') return string(nullptr);
    uint64_t ignored;
    return literal("null") || literal("true") || literal("false") || integer(ignored);
  }
};

}  // namespace

std::optional<MaterialFile> scan_material_file(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::nullopt;
  Scanner sc(text);
  MaterialFile r;
  uint32_t seen = 0;
  sc.skip_ws();
  if (!sc.take('{')) return std::nullopt;
  sc.skip_ws();
  if (sc.peek() != '}') {
    for (;;) {
      std::string_view key;
      if (!sc.name(key)) return std::nullopt;
      sc.skip_ws();
      if (!sc.take(':')) return std::nullopt;
      sc.skip_ws();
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
          if (!sc.string(plain)) return std::nullopt;
        } else {
          std::optional<std::string>* optional = optional_member(r, index);
          if (sc.literal("null")) {
            optional->reset();
          } else {
            std::string value;
            if (!sc.string(&value)) return std::nullopt;
            *optional = std::move(value);
          }
        }
      }
      sc.skip_ws();
      if (sc.take(',')) {
        sc.skip_ws();
        continue;
      }
      if (sc.peek() == '}') break;
      return std::nullopt;
    }
  }
  sc.take('}');
  sc.skip_ws();
  if (!sc.at_end()) return std::nullopt;
  constexpr uint32_t kRequired = (1u << 0) | (1u << 1) | (1u << 3);  // id, anchor, kind
  if ((seen & kRequired) != kRequired) return std::nullopt;
  return r;
}

}  // namespace scrivlane::materials
