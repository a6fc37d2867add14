// The reader of record files kept on disk (material and discussion records): the text is parsed
// with the JSON library's event interface, so that a member repeated in one object is refused
// (the value reader would keep the last one), and every refusal ends with the line and column
// where it was found.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_reader.h"

namespace scrivlane::base {

// Which repeated member names are refused: called with the depth of the object (1 for the
// outermost) and the member name; true refuses the repeat with "duplicate field `{name}`".
using RecordRepeatRule = std::function<bool(size_t depth, std::string_view name)>;

// A record text parsed into a value, with the offsets at which the outermost container's members
// (or elements) end, so that a reader can tell where a member it refuses stands.
struct RecordJson {
  Json value;
  std::string_view text;
  std::vector<std::pair<std::string, size_t>> member_ends;  // outermost object, in text order
  std::vector<size_t> element_ends;                         // outermost array

  // " at line {L} column {C}" for the byte at offset `offset` of the text (lines and columns
  // from 1).
  std::string at(size_t offset) const;
  // The position of the last byte of the value (the closing brace of a record).
  std::string at_end() const;
  // The position suffix for a refusal of the outermost member `name` (or of element `index` of
  // the array form); the end of the text when the member is not there (a missing member).
  std::string at_member(std::string_view name, size_t index) const;
};

// Parses `text` as exactly one JSON value (white space around it only). Refusals, each followed
// by " at line L column C": a syntax error ("syntax error", "EOF while parsing a value",
// "trailing characters"), a repeat refused by `repeats`, a NUL byte ("holds a NUL byte"),
// arrays and objects nested deeper than kJsonDepthLimit ("nested deeper than 512 levels").
// Strings must be valid UTF-8.
Result<RecordJson> read_record_json(std::string_view text, const RecordRepeatRule& repeats);

// Reads the outermost value of `json` with `record`, adding the position of the fault to its
// refusal. `record`'s members must have been wrapped with record_member_position (below) so that
// the failing member can be named.
template <class T>
Result<T> read_record_value(const RecordJson& json, const JsonRecord<T>& record);

namespace record_json_detail {
// The outermost member that was read last (name and declaration index), set by the wrappers.
struct LastMember {
  std::string_view name;
  size_t index = 0;
};
LastMember& last_member();
}  // namespace record_json_detail

// Wraps the members of an outermost record so that read_record_value can tell which one failed.
template <class T>
std::vector<JsonMember<T>> record_member_positions(std::vector<JsonMember<T>> members) {
  for (size_t i = 0; i < members.size(); ++i) {
    members[i].read = [name = members[i].name, i, read = std::move(members[i].read)](const Json& v, T& out) {
      record_json_detail::last_member() = {name, i};
      return read(v, out);
    };
  }
  return members;
}

template <class T>
Result<T> read_record_value(const RecordJson& json, const JsonRecord<T>& record) {
  record_json_detail::last_member() = {};
  auto read = record.read(json.value);
  if (read) return read;
  const std::string text = read.error().text();
  const auto last = record_json_detail::last_member();
  std::string where =
      text.starts_with("missing field") || last.name.empty() ? json.at_end() : json.at_member(last.name, last.index);
  return fail(text + where);
}

}  // namespace scrivlane::base
