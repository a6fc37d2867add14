#include "base/json_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text_buffer_pool.h"

namespace scrivlane::base {

namespace {

// The escape of each byte: 0 for a byte copied as it is, the letter after the backslash for the
// short forms, and 'u' for the \u00XX form of the other control bytes.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table[0x08] = 'b';
  table[0x09] = 't';
  table[0x0A] = 'n';
  table[0x0C] = 'f';
  table[0x0D] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

// True when one of the eight bytes of `w` needs an escape (a byte below 0x20, '"' or '\').
// Exact as a yes-or-no answer; a byte at or above 0x80 never answers yes.
inline bool word_needs_escape(uint64_t w) {
  const uint64_t control = (w - kOnes * 0x20) & ~w;
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  return ((control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs) != 0;
}

}  // namespace

namespace {

// The offset of the first byte of `p[0, n)` that needs an escape, or n. Sixteen bytes at a time
// where the processor has SSE2 (every x86-64 one), eight at a time elsewhere.
inline size_t plain_prefix(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // A byte at most 0x1F (unsigned) is its own maximum with 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, below_space), below_space);
    const __m128i hit = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if (word_needs_escape(w)) break;
  }
  while (i < n && kEscape[static_cast<unsigned char>(p[i])] == 0) ++i;
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* p = text.data();
  size_t left = text.size();
  for (;;) {
    const size_t plain = plain_prefix(p, left);
    out.append(p, plain);
    if (plain == left) break;
    const unsigned char c = static_cast<unsigned char>(p[plain]);
    const char escape = kEscape[c];
    if (escape == 'u') {
      const char form[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(form, sizeof form);
    } else {
      const char form[2] = {'\\', escape};
      out.append(form, sizeof form);
    }
    p += plain + 1;
    left -= plain + 1;
  }
  out.push_back('"');
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The shortest round-trip digits, in the form "-d.ddde+XX".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exp10 = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exp10);

  if (!mantissa.empty() && mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  const int n = static_cast<int>(digits.size());
  const int k = exp10 - n + 1;  // value = digits * 10^k
  const int point = n + k;      // position of the decimal point after the first digit

  if (k >= 0 && point <= 16) {
    out.append(digits);
    out.append(static_cast<size_t>(k), '0');
    out.append(".0");
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits);
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(point - 1));
  }
}

std::string format_json_double(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

namespace {

void newline_indent(std::string& out, int indent, int depth) {
  out.push_back('\n');
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(depth), ' ');
}

template <class J>
void write_value(std::string& out, const J& value, int indent, int depth) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::null:
    case value_t::discarded:
      out.append("null");
      return;
    case value_t::boolean:
      out.append(value.template get<bool>() ? "true" : "false");
      return;
    case value_t::number_unsigned:
      out.append(std::to_string(value.template get<uint64_t>()));
      return;
    case value_t::number_integer:
      out.append(std::to_string(value.template get<int64_t>()));
      return;
    case value_t::number_float:
      append_json_double(out, value.template get<double>());
      return;
    case value_t::string:
      append_json_string(out, value.template get_ref<const std::string&>());
      return;
    case value_t::binary:
      // Never produced by parsing JSON text; written as the array of its bytes.
      out.push_back('[');
      for (size_t i = 0; i < value.get_binary().size(); ++i) {
        if (i > 0) out.push_back(',');
        out.append(std::to_string(value.get_binary()[i]));
      }
      out.push_back(']');
      return;
    case value_t::array: {
      if (value.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) newline_indent(out, indent, depth + 1);
        write_value(out, element, indent, depth + 1);
      }
      if (indent > 0) newline_indent(out, indent, depth);
      out.push_back(']');
      return;
    }
    case value_t::object: {
      if (value.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        if (indent > 0) newline_indent(out, indent, depth + 1);
        append_json_string(out, it.key());
        out.append(indent > 0 ? ": " : ":");
        write_value(out, it.value(), indent, depth + 1);
      }
      if (indent > 0) newline_indent(out, indent, depth);
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void append_json(std::string& out, const nlohmann::json& value, int indent) { write_value(out, value, indent, 0); }
void append_json(std::string& out, const nlohmann::ordered_json& value, int indent) {
  write_value(out, value, indent, 0);
}
std::string compact_json(const nlohmann::json& value) {
  std::string out;
  append_json(out, value);
  return out;
}
std::string compact_json(const nlohmann::ordered_json& value) {
  std::string out;
  append_json(out, value);
  return out;
}
std::string pretty_json(const nlohmann::json& value) {
  std::string out;
  append_json(out, value, 2);
  return out;
}
std::string pretty_json(const nlohmann::ordered_json& value) {
  std::string out;
  append_json(out, value, 2);
  return out;
}

// JsonWriter

namespace {

// Makes room in `out` for `more` bytes beyond its text. A text that grows past half of
// kPooledTextBytes moves into a buffer of the text buffer pool (twice what it needs, as the
// string's own growth would take): a caller that gives the taken text back to the pool once it
// is written out (the shell's line writer does) lets the next long text be written into the same
// memory instead of fresh memory that faults in page by page.
void make_room(std::string& out, size_t more) {
  const size_t need = out.size() + more + 8;
  if (need <= out.capacity() || need < kPooledTextBytes / 2) return;
  std::string room = take_text_buffer(std::max(need * 2, kPooledTextBytes));
  room.append(out);
  out.swap(room);
  give_back_text_buffer(std::move(room));
}

}  // namespace

void JsonWriter::reserve(size_t bytes) {
  if (bytes <= out_.capacity()) return;
  if (bytes < kPooledTextBytes / 2) {
    out_.reserve(bytes);
    return;
  }
  std::string room = take_text_buffer(bytes);
  room.append(out_);
  out_.swap(room);
  give_back_text_buffer(std::move(room));
}

void JsonWriter::before_value() {
  if (frames_.empty()) return;
  Frame& f = frames_.back();
  if (f.object) {
    assert(after_key_ && "a value inside an object needs key() first");
    after_key_ = false;
    return;
  }
  if (f.count > 0) out_.push_back(',');
  if (indent_ > 0) newline_indent(out_, indent_, static_cast<int>(frames_.size()));
  ++f.count;
}

void JsonWriter::open(char c, bool object) {
  before_value();
  out_.push_back(c);
  frames_.push_back(Frame{object, 0});
}

void JsonWriter::close(char c) {
  assert(!frames_.empty() && !after_key_);
  bool had = frames_.back().count > 0;
  frames_.pop_back();
  if (had && indent_ > 0) newline_indent(out_, indent_, static_cast<int>(frames_.size()));
  out_.push_back(c);
}

JsonWriter& JsonWriter::begin_object() {
  open('{', true);
  return *this;
}
JsonWriter& JsonWriter::end_object() {
  assert(!frames_.empty() && frames_.back().object);
  close('}');
  return *this;
}
JsonWriter& JsonWriter::begin_array() {
  open('[', false);
  return *this;
}
JsonWriter& JsonWriter::end_array() {
  assert(!frames_.empty() && !frames_.back().object);
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  assert(!frames_.empty() && frames_.back().object && !after_key_);
  Frame& f = frames_.back();
  if (f.count > 0) out_.push_back(',');
  if (indent_ > 0) newline_indent(out_, indent_, static_cast<int>(frames_.size()));
  ++f.count;
  append_json_string(out_, name);
  out_.append(indent_ > 0 ? ": " : ":");
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_.append("null");
  return *this;
}
JsonWriter& JsonWriter::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
  return *this;
}
JsonWriter& JsonWriter::uint(uint64_t v) {
  before_value();
  char digits[24];
  out_.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits));
  return *this;
}
JsonWriter& JsonWriter::sint(int64_t v) {
  before_value();
  out_.append(std::to_string(v));
  return *this;
}
JsonWriter& JsonWriter::number(double v) {
  before_value();
  append_json_double(out_, v);
  return *this;
}
JsonWriter& JsonWriter::string(std::string_view v) {
  make_room(out_, v.size() + 2);
  before_value();
  append_json_string(out_, v);
  return *this;
}
JsonWriter& JsonWriter::value(const nlohmann::json& v) {
  before_value();
  write_value(out_, v, indent_, static_cast<int>(frames_.size()));
  return *this;
}
JsonWriter& JsonWriter::value(const nlohmann::ordered_json& v) {
  before_value();
  write_value(out_, v, indent_, static_cast<int>(frames_.size()));
  return *this;
}
JsonWriter& JsonWriter::raw(std::string_view json_text) {
  make_room(out_, json_text.size());
  before_value();
  out_.append(json_text);
  return *this;
}

}  // namespace scrivlane::base
