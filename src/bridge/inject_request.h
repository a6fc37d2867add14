// The bodies of POST /mask and POST /inject: what they must hold, how "source" and "kind" are
// normalised and defaulted, and the refusal text of each check, in the order the checks run.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace scrivlane::bridge {

// The authorship classes the bridge accepts, spelled as the journal spells them.
enum class InjectSource { DictatedSelf, TypedSelf, PastedAi, PastedHuman, PastedExternal, PastedReference };
std::string_view inject_source_name(InjectSource source);

// What a text is: an idea, or a question (filed in the inbox with the prefix "？").
enum class InjectKind { Idea, Question };
std::string_view inject_kind_name(InjectKind kind);

// The source as the bridge reads it: every "_" becomes "-", then "external" and "reference" stand
// for "pasted-external" and "pasted-reference"; the comparison is exact and case-sensitive. The
// failure is the normalised text (after the "_" replacement), for the refusal message.
std::expected<InjectSource, std::string> parse_inject_source(std::string_view text);
// Exactly "idea" or "question"; the failure is the text as sent.
std::expected<InjectKind, std::string> parse_inject_kind(std::string_view text);

// A refused body: the 400 answer's message.
struct RequestRefusal {
  std::string message;
};

inline constexpr std::string_view kInvalidJson = "invalid json";
inline constexpr std::string_view kMaskedRequired = "masked (bool) required";
inline constexpr std::string_view kTextRequired = "text required";
inline constexpr std::string_view kTargetRequired = "target must be cursor or inbox";

// POST /mask: {"masked": boolean}; other members are ignored.
struct MaskRequest {
  bool masked = false;
  // {"masked": masked}, the payload of the mask-state event.
  nlohmann::json payload() const { return nlohmann::json{{"masked", masked}}; }
};
// "invalid json" for a body that is not one JSON value (an empty body included); "masked (bool)
// required" when it is not an object with a boolean "masked".
std::expected<MaskRequest, RequestRefusal> read_mask_request(std::string_view body);

enum class InjectTarget { Cursor, Inbox };

// POST /inject, checked in this order: the body is JSON ("invalid json"); "text" a non-empty
// string ("text required", also for a value that is not an object); "target" "cursor" or
// "inbox" ("target must be cursor or inbox"); "source" (a string, else "dictated-self")
// normalised and accepted ("非法 source: {normalised}"); "kind" (a string, else "idea") accepted
// ("非法 kind: {as sent}"). A "source" or "kind" that is not a string counts as absent.
struct InjectRequest {
  std::string text;
  InjectTarget target = InjectTarget::Cursor;
  InjectSource source = InjectSource::DictatedSelf;
  InjectKind kind = InjectKind::Idea;

  // The inject payload {"kind", "source", "text"}: the source normalised, the kind as sent or
  // defaulted. What the cursor delivery and the inbox capture receive.
  nlohmann::json payload() const;
};
std::expected<InjectRequest, RequestRefusal> read_inject_request(std::string_view body);

}  // namespace scrivlane::bridge
