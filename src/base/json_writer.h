// JSON writers whose bytes are fixed: the compact writer (members in the order they are written,
// no whitespace), the pretty writer of record files (two-space indent), and the escaping and
// number forms they share with canonical JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace scrivlane::base {

// Appends `text` as a JSON string, quotes included. Each byte is escaped on its own: '"' and '\'
// get a backslash; 0x08, 0x09, 0x0A, 0x0C, 0x0D become \b \t \n \f \r; every other byte below
// 0x20 becomes \u00 and two lowercase hex digits; everything else (the solidus, DEL, non-ASCII
// bytes, whether or not they form valid UTF-8, U+2028 and U+2029 included) is copied unchanged.
// Runs of bytes that need no escape are found eight bytes at a time and copied in one go.
void append_json_string(std::string& out, std::string_view text);

// Appends the shortest decimal digits that read back as the same double. Plain notation with a
// decimal point while the number has at most 16 digits before the point and at most four
// zeros between the point and its first digit ("1.0", "-0.0", "12.5", "0.00001", "1000000000000000.0"); otherwise
// exponent form with no plus sign and no leading zeros ("1e16", "1.5e-7", "1e300"). NaN and infinities, which JSON
// cannot hold, are written as null.
void append_json_double(std::string& out, double value);
std::string format_json_double(double value);

// Writes `value` with every object's members in the value's own order: byte order of the keys
// for nlohmann::json, insertion order for nlohmann::ordered_json (the way to build a
// field-ordered value). `indent` 0 writes compactly; otherwise each element and member goes on
// its own line indented by `indent` blanks per level, "key": value with one blank after the
// colon, and empty arrays and objects stay "[]" and "{}".
void append_json(std::string& out, const nlohmann::json& value, int indent = 0);
void append_json(std::string& out, const nlohmann::ordered_json& value, int indent = 0);
std::string compact_json(const nlohmann::json& value);
std::string compact_json(const nlohmann::ordered_json& value);
// Two-space indent, no trailing newline.
std::string pretty_json(const nlohmann::json& value);
std::string pretty_json(const nlohmann::ordered_json& value);

// A streaming writer that writes members and elements in the order it is told, for replies and
// records whose member order is part of their form.
//
//   JsonWriter w;
//   w.begin_object().key("a").uint(1).key("b").begin_array().string("x").end_array().end_object();
//   w.text() == R"({"a":1,"b":["x"]})"
//
// Inside an object, every value must be preceded by key(); the writer places the separators
// itself. Misuse (a value without key in an object, unbalanced ends) is a programming error and
// is caught by assertions in debug builds only.
class JsonWriter {
 public:
  // indent 0: compact; 2: the pretty form of record files.
  explicit JsonWriter(int indent = 0) : indent_(indent) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool v);
  JsonWriter& uint(uint64_t v);
  JsonWriter& sint(int64_t v);
  JsonWriter& number(double v);
  JsonWriter& string(std::string_view v);
  // A whole value, written in its own member order (see append_json).
  JsonWriter& value(const nlohmann::json& v);
  JsonWriter& value(const nlohmann::ordered_json& v);
  // Text that is already JSON, copied as it is (compact writers only).
  JsonWriter& raw(std::string_view json_text);

  // True when the innermost open object or array already holds a member or element.
  bool has_members() const { return !frames_.empty() && frames_.back().count > 0; }

  // Makes room for `bytes` of text in all, so that a long text is not copied as it grows. Room of
  // half of kPooledTextBytes or more comes from the text buffer pool (base/text_buffer_pool.h).
  void reserve(size_t bytes);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Frame {
    bool object;
    size_t count;
  };
  void before_value();
  void open(char c, bool object);
  void close(char c);

  int indent_;
  std::string out_;
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

}  // namespace scrivlane::base
