// The strict reader of a pasted image's bytes: standard Base64 (A-Z, a-z, 0-9, "+", "/", "="
// padding), no line breaks, no white space, no URL-safe letters, canonical trailing bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::materials {

// The largest image a paste may carry: 20 MiB.
inline constexpr uint64_t kMaxImageBytes = 20971520;

// Decodes `text` (valid UTF-8; its length counts characters, not bytes) in one pass into one
// buffer of the exact size, after these checks in this order, the first failing answering:
//   - a length that is not a multiple of four: "image bytes are not base64: length is not a
//     multiple of four";
//   - more than two "=" at the end: "image bytes are not base64: malformed padding";
//   - a decoded size above `limit`: "image is {size} bytes, above the {limit} byte limit", before
//     anything is allocated or decoded;
//   - a character outside the alphabet before the padding (an inner "=" too): "image bytes are
//     not base64: unexpected character";
//   - bits left over by the last character that are not zero: "image bytes are not base64:
//     non-canonical trailing bits";
//   - nothing decoded: "an image with no bytes is not an image".
base::Result<std::string> decode_image_base64(std::string_view text, uint64_t limit = kMaxImageBytes);

}  // namespace scrivlane::materials
