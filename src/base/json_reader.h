// The typed JSON reader kit: a payload type states its members once and gets the object form,
// the array form, the order of examination and every refusal text.
//
// Values arrive parsed by nlohmann::json. Its objects are maps sorted by member name in byte
// order, and a member the text repeats keeps its last value, so a reader never meets a repeated
// member and visits members in byte order of their names.
//
// A record (JsonRecord) is read
//   - from an object: members are visited in byte order of their names; a known member is read
//     at once by its reader (the first failure ends the reading); an unknown member is refused
//     when it is visited ("unknown field ..."), or skipped when the record ignores unknown
//     members. After the last member, the first missing required member in declaration order
//     is "missing field `{}`"; a missing defaulted member keeps the value it has in T{}.
//   - from an array: element i is member i of the declaration order. An array too short for a
//     required member is "invalid length {elements present}, expected {short text}"; a missing
//     defaulted member keeps its default. Elements beyond the last member are refused after all
//     members were read: "invalid length {elements}, expected {long text}".
//   - from anything else (a record read on its own only): "invalid type: {}, expected struct {Name}".
// Short text: "struct {Name} with {n} elements", or for a variant of a tagged enum
// "struct variant {Enum}::{Variant} with {n} elements" ("1 element" for one). Long text:
// "fewer elements in array" for a record read on its own, "{n} elements in sequence" (the
// variant's member count, "1 element in sequence" for one) for a variant.
//
// A tagged enum (JsonTaggedEnum) is read
//   - from an object: members are visited in byte order; the tag member ("kind") is read when it
//     is visited, every other member is set aside for the variant. No tag: "missing field `kind`".
//   - from an array: no element is "missing field `kind`"; element 0 is the tag, the remaining
//     elements are set aside for the variant.
//   - from anything else: "invalid type: {}, expected internally tagged enum {Enum}".
// The tag must be a string naming a variant ("unknown variant `{}`, expected {variant list}"),
// or, when the enum accepts indices, a non-negative integer below the number of variants
// ("invalid value: {}, expected variant index 0 <= i < {n}" above it); any other value is
// "invalid type: {}, expected variant identifier". A tag error is reported before anything of
// the variant is read; the variant then reads what was set aside, in visiting order.
//
// Member names, tags and enum names passed to the kit must outlive the descriptions (string
// literals in practice); descriptions are meant to be built once and kept in a static.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/json_messages.h"

namespace scrivlane::base {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects a JSON value from outside may have: a value whose
// arrays and objects nest deeper is refused where it enters, before anything copies, writes or
// walks it (each of which recurses once per level). `[[1]]` nests 2 levels, a scalar none.
inline constexpr size_t kJsonDepthLimit = 512;

// Why a text is not one JSON value the core accepts.
struct JsonTextError {
  enum class Kind {
    Malformed,  // not one well-formed JSON value (trailing text included)
    NulByte,    // the text holds a NUL byte, anywhere
    TooDeep,    // arrays and objects nest deeper than kJsonDepthLimit
  };
  Kind kind = Kind::Malformed;
  // The member of the outermost object last entered when the text failed (the one a deep value
  // sits in); empty when the text is not an object or failed before its first member or after
  // its end.
  std::string member;
  // "not one well-formed JSON value", "holds a NUL byte" or "nested deeper than 512 levels".
  std::string reason() const;
};

// Parses `text` as exactly one well-formed JSON value, without throwing: whitespace may surround
// it, nothing else may follow it, the text may hold no NUL byte (not even after the value), and
// arrays and objects may nest at most kJsonDepthLimit levels. The nesting is counted while the
// text is read, so a deep text is refused after building at most kJsonDepthLimit levels.
std::expected<Json, JsonTextError> read_json_text(std::string_view text);

// read_json_text without the reason; none when the text is refused.
std::optional<Json> parse_json(std::string_view text);

// How deep the arrays and objects of `value` nest (0 for a scalar), counted without recursion and
// stopping once past `limit` (then `limit` + 1), so a value built in memory can be judged by the
// same bound as a text before anything recursive touches it.
size_t json_depth(const Json& value, size_t limit = kJsonDepthLimit);

// Readers of plain values. Each refuses any other kind of value with
// "invalid type: {}, expected {}" and its expectation.
Result<std::string> read_json_string(const Json& value);  // "a string"
Result<bool> read_json_bool(const Json& value);           // "a boolean"
// Unsigned 64-bit integer: a negative integer is "invalid value: integer `-1`, expected u64";
// a floating-point number "invalid type: floating point `1.0`, expected u64".
Result<uint64_t> read_json_u64(const Json& value);
// Any value, copied.
Result<Json> read_json_value(const Json& value);

enum class JsonPresence {
  Required,   // missing: "missing field `{}`" or "invalid length ..."
  Defaulted,  // missing: the member keeps its value in T{}
};

enum class JsonUnknownMembers {
  Refuse,  // "unknown field `{}`, expected {}" / "..., there are no fields"
  Ignore,  // skipped without a word
};

// One member of a record: its name and how to read its value into T.
template <class T>
struct JsonMember {
  std::string_view name;
  JsonPresence presence = JsonPresence::Required;
  std::function<Result<void>(const Json& value, T& out)> read;
};

// The member `name` stored in `T::*field`, read by `reader` (any callable taking a const Json&
// and returning Result<M> where M is assignable to the field, e.g. an std::optional field).
template <class T, class F, class Reader>
JsonMember<T> json_member(std::string_view name, F T::*field, Reader reader,
                          JsonPresence presence = JsonPresence::Required) {
  return JsonMember<T>{name, presence, [field, reader = std::move(reader)](const Json& value, T& out) -> Result<void> {
                         auto read = reader(value);
                         if (!read) return std::unexpected(std::move(read.error()));
                         out.*field = std::move(*read);
                         return {};
                       }};
}

// What a tagged enum set aside for its variant: the members other than the tag in visiting
// order (object form), or the elements after the tag (array form). Points into the value being
// read.
struct JsonContent {
  bool is_array = false;
  std::vector<std::pair<std::string_view, const Json*>> members;
  std::vector<const Json*> elements;
};

template <class T>
class JsonRecord {
 public:
  // A record read on its own (a payload, an envelope): "struct {name}".
  static JsonRecord structure(std::string_view name, std::vector<JsonMember<T>> members,
                              JsonUnknownMembers unknown = JsonUnknownMembers::Refuse) {
    JsonRecord r(std::move(members), unknown);
    r.expecting_ = fmt::format("struct {}", name);
    r.short_text_ = fmt::format("struct {} with {}", name, json_element_count(r.members_.size()));
    r.long_text_ = "fewer elements in array";
    return r;
  }

  // The members of one variant of the tagged enum `enum_name`.
  static JsonRecord variant(std::string_view enum_name, std::string_view variant_name,
                            std::vector<JsonMember<T>> members,
                            JsonUnknownMembers unknown = JsonUnknownMembers::Refuse) {
    JsonRecord r(std::move(members), unknown);
    r.expecting_ = fmt::format("struct variant {}::{}", enum_name, variant_name);
    r.short_text_ = fmt::format("{} with {}", r.expecting_, json_element_count(r.members_.size()));
    r.long_text_ = fmt::format("{} in sequence", json_element_count(r.members_.size()));
    return r;
  }

  // Reads an object, an array, or refuses anything else against "struct {name}".
  Result<T> read(const Json& value) const {
    if (const Json::object_t* members = value.get_ptr<const Json::object_t*>()) return read_member_list(*members);
    if (value.is_array()) {
      std::vector<const Json*> elements;
      elements.reserve(value.size());
      for (const auto& element : value) elements.push_back(&element);
      return read_elements(elements);
    }
    return fail(json_invalid_type(value, expecting_, null_text_));
  }

  // How this record's own refusal of a value that is neither an object nor an array names null
  // (the readers of its members choose for themselves).
  void set_null_text(JsonNullText null_text) { null_text_ = null_text; }
  // The same, for a record built in one expression.
  JsonRecord with_null_text(JsonNullText null_text) && {
    null_text_ = null_text;
    return std::move(*this);
  }

  // Reads what a tagged enum set aside for this variant.
  Result<T> read_content(const JsonContent& content) const {
    return content.is_array ? read_elements(content.elements) : read_members(content.members);
  }

  Result<T> read_members(const std::vector<std::pair<std::string_view, const Json*>>& members) const {
    return read_member_list(members);
  }

  Result<T> read_elements(const std::vector<const Json*>& elements) const {
    T out{};
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i >= elements.size()) {
        if (members_[i].presence == JsonPresence::Required) {
          return fail(json_invalid_length(elements.size(), short_text_));
        }
        continue;
      }
      if (auto read = members_[i].read(*elements[i], out); !read) return std::unexpected(std::move(read.error()));
    }
    if (elements.size() > members_.size()) return fail(json_invalid_length(elements.size(), long_text_));
    return out;
  }

  // "struct {name}" or "struct variant {Enum}::{Variant}".
  const std::string& expecting() const { return expecting_; }
  const std::vector<std::string_view>& names() const { return names_; }

 private:
  JsonRecord(std::vector<JsonMember<T>> members, JsonUnknownMembers unknown)
      : members_(std::move(members)), unknown_(unknown) {
    for (const auto& m : members_) names_.push_back(m.name);
  }

  static std::string_view member_name(const std::pair<std::string_view, const Json*>& m) { return m.first; }
  static const Json& member_value(const std::pair<std::string_view, const Json*>& m) { return *m.second; }
  static std::string_view member_name(const Json::object_t::value_type& m) { return m.first; }
  static const Json& member_value(const Json::object_t::value_type& m) { return m.second; }

  // Reads the (name, value) members of `members` in their order; allocates nothing for a record
  // of up to 64 members.
  template <class Members>
  Result<T> read_member_list(const Members& members) const {
    T out{};
    uint64_t seen_first = 0;  // members 0..63
    std::vector<bool> seen_rest(members_.size() > 64 ? members_.size() - 64 : 0, false);
    for (const auto& member : members) {
      const std::string_view name = member_name(member);
      size_t index = find(name);
      if (index == members_.size()) {
        if (unknown_ == JsonUnknownMembers::Ignore) continue;
        return fail(json_unknown_field(name, names_));
      }
      if (auto read = members_[index].read(member_value(member), out); !read) {
        return std::unexpected(std::move(read.error()));
      }
      if (index < 64) {
        seen_first |= uint64_t{1} << index;
      } else {
        seen_rest[index - 64] = true;
      }
    }
    for (size_t i = 0; i < members_.size(); ++i) {
      const bool seen = i < 64 ? (seen_first >> i & 1) != 0 : seen_rest[i - 64];
      if (!seen && members_[i].presence == JsonPresence::Required) return fail(json_missing_field(members_[i].name));
    }
    return out;
  }

  size_t find(std::string_view name) const {
    for (size_t i = 0; i < members_.size(); ++i) {
      if (members_[i].name == name) return i;
    }
    return members_.size();
  }

  std::vector<JsonMember<T>> members_;
  std::vector<std::string_view> names_;
  JsonUnknownMembers unknown_;
  JsonNullText null_text_ = JsonNullText::Null;
  std::string expecting_;
  std::string short_text_;
  std::string long_text_;
};

// One variant of a tagged enum: its tag and the reader of what was set aside for it.
template <class T>
struct JsonVariant {
  std::string_view tag;
  std::function<Result<T>(const JsonContent& content)> read;
};

// The variant `tag` whose members are read by `record`; T is built from the record's value
// (T{V}: a struct holding an std::variant, or the variant itself); T must be default
// constructible.
template <class T, class V>
JsonVariant<T> json_variant(std::string_view tag, JsonRecord<V> record) {
  return JsonVariant<T>{tag, [record = std::move(record)](const JsonContent& content) -> Result<T> {
                          Result<T> out{std::in_place};
                          auto read = record.read_content(content);
                          if (!read) return std::unexpected(std::move(read.error()));
                          *out = T{std::move(*read)};
                          return out;
                        }};
}

enum class JsonTagForm {
  Name,         // the tag must be one of the variant names
  NameOrIndex,  // a non-negative integer is also taken as the variant's index
};

template <class T>
class JsonTaggedEnum {
 public:
  JsonTaggedEnum(std::string_view name, std::vector<JsonVariant<T>> variants, JsonTagForm form = JsonTagForm::Name,
                 std::string_view tag_member = "kind")
      : variants_(std::move(variants)),
        form_(form),
        tag_member_(tag_member),
        expecting_(fmt::format("internally tagged enum {}", name)),
        index_range_(fmt::format("variant index 0 <= i < {}", variants_.size())) {
    for (const auto& v : variants_) tags_.push_back(v.tag);
  }

  Result<T> read(const Json& value) const {
    JsonContent content;
    std::optional<size_t> index;
    if (value.is_object()) {
      content.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == tag_member_) {
          auto tag = read_tag(it.value());
          if (!tag) return std::unexpected(std::move(tag.error()));
          index = *tag;
        } else {
          content.members.emplace_back(it.key(), &it.value());
        }
      }
      if (!index) return fail(json_missing_field(tag_member_));
    } else if (value.is_array()) {
      if (value.empty()) return fail(json_missing_field(tag_member_));
      auto tag = read_tag(value[0]);
      if (!tag) return std::unexpected(std::move(tag.error()));
      index = *tag;
      content.is_array = true;
      for (size_t i = 1; i < value.size(); ++i) content.elements.push_back(&value[i]);
    } else {
      return fail(json_invalid_type(value, expecting_));
    }
    return variants_[*index].read(content);
  }

  // The index of the variant a tag value names, or the tag's refusal.
  Result<size_t> read_tag(const Json& tag) const {
    if (tag.is_string()) {
      const auto& text = tag.get_ref<const std::string&>();
      for (size_t i = 0; i < tags_.size(); ++i) {
        if (tags_[i] == text) return i;
      }
      return fail(json_unknown_variant(text, tags_));
    }
    if (form_ == JsonTagForm::NameOrIndex) {
      std::optional<uint64_t> n;
      if (tag.is_number_unsigned()) n = tag.get<uint64_t>();
      if (tag.is_number_integer() && !tag.is_number_unsigned() && tag.get<int64_t>() >= 0) {
        n = static_cast<uint64_t>(tag.get<int64_t>());
      }
      if (n) {
        if (*n < tags_.size()) return static_cast<size_t>(*n);
        return fail(json_invalid_value(tag, index_range_));
      }
    }
    return fail(json_invalid_type(tag, "variant identifier"));
  }

  const std::vector<std::string_view>& tags() const { return tags_; }

 private:
  std::vector<JsonVariant<T>> variants_;
  std::vector<std::string_view> tags_;
  JsonTagForm form_;
  std::string_view tag_member_;
  std::string expecting_;
  std::string index_range_;
};

}  // namespace scrivlane::base
