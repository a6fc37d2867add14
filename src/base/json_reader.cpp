#include "base/json_reader.h"

#include <algorithm>

namespace scrivlane::base {

namespace {

// The value builder of the JSON library with a depth count in front: opening an array or object
// past the limit ends the parse there (a handler answering false stops the reader), so the part
// built is never deeper than the limit. The reader itself keeps its nesting on the heap.
class DepthBoundedBuilder {
 public:
  explicit DepthBoundedBuilder(Json& result) : dom_(result, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return open(/*object=*/true) && dom_.start_object(n); }
  bool key(Json::string_t& k) {
    if (depth_ == 1 && outer_is_object_) member_ = k;
    return dom_.key(k);
  }
  bool end_object() {
    if (--depth_ == 0) member_.clear();  // a failure after the value is outside its members
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return open(/*object=*/false) && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return dom_.parse_error(position, token, ex);
  }

  bool too_deep() const { return too_deep_; }
  const std::string& member() const { return member_; }

 private:
  bool open(bool object) {
    if (depth_ == kJsonDepthLimit) {
      too_deep_ = true;
      return false;
    }
    if (depth_ == 0) outer_is_object_ = object;
    ++depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  size_t depth_ = 0;
  bool too_deep_ = false;
  bool outer_is_object_ = false;
  std::string member_;
};

}  // namespace

std::string JsonTextError::reason() const {
  switch (kind) {
    case Kind::NulByte:
      return "holds a NUL byte";
    case Kind::TooDeep:
      return fmt::format("nested deeper than {} levels", kJsonDepthLimit);
    case Kind::Malformed:
      break;
  }
  return "not one well-formed JSON value";
}

std::expected<Json, JsonTextError> read_json_text(std::string_view text) {
  // The library's reader takes a NUL byte for the end of the text, so a NUL would hide whatever
  // follows it; no well-formed JSON text holds one (a string must escape it).
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(JsonTextError{JsonTextError::Kind::NulByte, {}});
  }
  Json value;
  DepthBoundedBuilder builder(value);
  // Strict: the value must end the text, apart from whitespace.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
  if (!ok || value.is_discarded()) {
    return std::unexpected(JsonTextError{
        builder.too_deep() ? JsonTextError::Kind::TooDeep : JsonTextError::Kind::Malformed, builder.member()});
  }
  return value;
}

std::optional<Json> parse_json(std::string_view text) {
  auto value = read_json_text(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

size_t json_depth(const Json& value, size_t limit) {
  // Each entry: a container and the depth at which it sits (1 for `value` itself).
  std::vector<std::pair<const Json*, size_t>> pending;
  size_t deepest = 0;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (depth > limit) return limit + 1;
    deepest = std::max(deepest, depth);
    for (const Json& child : *v) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

Result<std::string> read_json_string(const Json& value) {
  if (!value.is_string()) return fail(json_invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> read_json_bool(const Json& value) {
  if (!value.is_boolean()) return fail(json_invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<uint64_t> read_json_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    int64_t n = value.get<int64_t>();
    if (n >= 0) return static_cast<uint64_t>(n);
    return fail(json_invalid_value(value, "u64"));
  }
  return fail(json_invalid_type(value, "u64"));
}

Result<Json> read_json_value(const Json& value) { return value; }

}  // namespace scrivlane::base
