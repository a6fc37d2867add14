// Canonical JSON and the digests taken over it.
//
// Two peers that build the same JSON value get the same canonical bytes whatever order they
// inserted object members in, so digests of structured data compare by value. The page computes
// the same digests and follows the same rules:
//   - compact, no whitespace anywhere;
//   - object members in ascending byte order of their UTF-8 keys at every depth (the first
//     differing byte decides as an unsigned byte, a prefix sorts first: "B" < "a" < "ab");
//   - arrays in their own order;
//   - null, true, false as words; integers in plain decimal ("9007199254740991", never an
//     exponent); doubles in the shortest form that reads back (json_writer.h);
//   - strings escaped as append_json_string does: '"' and '\' with a backslash, \b \t \n \f \r,
//     other bytes below 0x20 as \u00XX in lowercase hex, everything else unchanged.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/sha256.h"

namespace scrivlane::base {

// Append the canonical text of `value` to `out`. The two are the same writer under the two names
// its callers know it by: request fingerprints and recovery payload digests use the first,
// settlement evidence the second. Neither can fail.
void canonical_json_fingerprint(const nlohmann::json& value, std::string& out);
void canonical_json_fingerprint(const nlohmann::ordered_json& value, std::string& out);
void canonical_json_settlement(const nlohmann::json& value, std::string& out);
void canonical_json_settlement(const nlohmann::ordered_json& value, std::string& out);

// The canonical text of `value`.
std::string canonical_json_text(const nlohmann::json& value);
std::string canonical_json_text(const nlohmann::ordered_json& value);

// "sha256:" and the 64 lowercase hex digits of SHA-256 over the canonical text of `value`.
std::string canonical_json_digest(const nlohmann::json& value);
std::string canonical_json_digest(const nlohmann::ordered_json& value);

// The digest text (71 characters) of SHA-256 over `bytes`.
std::string operation_fingerprint(std::string_view bytes);

// SHA-256 of the bytes of `buffer` (consumed).
Sha256Bytes sha256_finish(std::string buffer);

// The value hash of a text: the digest text of SHA-256 over the text's own UTF-8 bytes, not
// over its JSON string form.
std::string value_hash(std::string_view text);

}  // namespace scrivlane::base
