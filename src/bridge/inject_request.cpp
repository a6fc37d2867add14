/*
 * Turns the raw bodies of the two POST requests into typed values, or into the message of the
 * first check that fails. Each reader parses its body once, looks members up in the parsed value
 * and copies what it keeps, so a result holds no pointer into the JSON. One table ties each source
 * to its spelling and serves both directions, so a source that was parsed is written back by the
 * payload in its normalised form.
 */
#include "bridge/inject_request.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/json_reader.h"

namespace scrivlane::bridge {

namespace {

// A new source needs a row here and a larger array size. Without a row its text would be refused,
// and inject_source_name would fall back to "dictated-self".
constexpr std::array<std::pair<InjectSource, std::string_view>, 6> kSources{{
    {InjectSource::DictatedSelf, "dictated-self"},
    {InjectSource::TypedSelf, "typed-self"},
    {InjectSource::PastedAi, "pasted-ai"},
    {InjectSource::PastedHuman, "pasted-human"},
    {InjectSource::PastedExternal, "pasted-external"},
    {InjectSource::PastedReference, "pasted-reference"},
}};

// The member `name` of `object` when it is a string.
const std::string* string_member(const nlohmann::json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end()) return nullptr;
  // get_ptr gives null for a value of another type, so callers see a wrong type and a missing
  // member alike. The pointer leads into `object` and is valid only while that lives.
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::string_view inject_source_name(InjectSource source) {
  for (const auto& [value, name] : kSources) {
    if (value == source) return name;
  }
  return "dictated-self";
}

std::string_view inject_kind_name(InjectKind kind) { return kind == InjectKind::Question ? "question" : "idea"; }

std::expected<InjectSource, std::string> parse_inject_source(std::string_view text) {
  std::string normalised(text);
  for (char& c : normalised) {
    if (c == '_') c = '-';
  }
  // `lookup` views `normalised` or a literal, so `normalised` must stay unchanged until the loop
  // ends. For example "pasted_ai" becomes "pasted-ai" and matches a row, while "_external" becomes
  // "-external", matches no alias and is refused under that spelling.
  std::string_view lookup = normalised;
  if (lookup == "external") lookup = "pasted-external";
  if (lookup == "reference") lookup = "pasted-reference";
  for (const auto& [value, name] : kSources) {
    if (name == lookup) return value;
  }
  return std::unexpected(std::move(normalised));
}

std::expected<InjectKind, std::string> parse_inject_kind(std::string_view text) {
  if (text == "idea") return InjectKind::Idea;
  if (text == "question") return InjectKind::Question;
  return std::unexpected(std::string(text));
}

std::expected<MaskRequest, RequestRefusal> read_mask_request(std::string_view body) {
  std::optional<nlohmann::json> value = base::parse_json(body);
  if (!value) return std::unexpected(RequestRefusal{std::string(kInvalidJson)});
  if (value->is_object()) {
    auto it = value->find("masked");
    // The type is tested before get, so 1 or "true" is refused and not converted.
    if (it != value->end() && it->is_boolean()) return MaskRequest{it->get<bool>()};
  }
  return std::unexpected(RequestRefusal{std::string(kMaskedRequired)});
}

nlohmann::json InjectRequest::payload() const {
  return nlohmann::json{{"text", text}, {"source", inject_source_name(source)}, {"kind", inject_kind_name(kind)}};
}

std::expected<InjectRequest, RequestRefusal> read_inject_request(std::string_view body) {
  std::optional<nlohmann::json> value = base::parse_json(body);
  if (!value) return std::unexpected(RequestRefusal{std::string(kInvalidJson)});
  if (!value->is_object()) return std::unexpected(RequestRefusal{std::string(kTextRequired)});
  InjectRequest request;
  const std::string* text = string_member(*value, "text");
  if (text == nullptr || text->empty()) return std::unexpected(RequestRefusal{std::string(kTextRequired)});
  request.text = *text;
  const std::string* target = string_member(*value, "target");
  if (target != nullptr && *target == "cursor") {
    request.target = InjectTarget::Cursor;
  } else if (target != nullptr && *target == "inbox") {
    request.target = InjectTarget::Inbox;
  } else {
    return std::unexpected(RequestRefusal{std::string(kTargetRequired)});
  }
  const std::string* source = string_member(*value, "source");
  // The default runs through the same parser as a sent value. An empty string is still a string,
  // so it gets no default and is refused.
  auto parsed_source = parse_inject_source(source != nullptr ? std::string_view(*source) : "dictated-self");
  if (!parsed_source) return std::unexpected(RequestRefusal{fmt::format("非法 source: {}", parsed_source.error())});
  request.source = *parsed_source;
  const std::string* kind = string_member(*value, "kind");
  auto parsed_kind = parse_inject_kind(kind != nullptr ? std::string_view(*kind) : "idea");
  if (!parsed_kind) return std::unexpected(RequestRefusal{fmt::format("非法 kind: {}", parsed_kind.error())});
  request.kind = *parsed_kind;
  return request;
}

}  // namespace scrivlane::bridge
