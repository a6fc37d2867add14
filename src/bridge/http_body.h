// Reading a request body: a body of a known length, or a chunked body decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/bridge_limits.h"
#include "bridge/byte_source.h"
#include "bridge/http_refusal.h"

namespace scrivlane::bridge {

// Reads exactly `length` bytes: first from `received` (the bytes that arrived after the head),
// then from `source` in reads of at most 8,192 bytes. Bytes beyond `length` are ignored. A
// timeout is answered 408; end of stream and other failures close without an answer. The
// caller has checked `length` against the maximum body size.
HttpResult<std::string> read_content_length_body(std::string_view received, ByteSource& source, uint64_t length);

// Decodes a chunked body from `received` and then `source` (reads of at most 8,192 bytes). Each
// chunk is a size line of at most 1,024 bytes before its line feed, without its final carriage
// return, cut at the first ";" (extensions are ignored); the part before the cut is UTF-8 and,
// trimmed of white space, one or more hexadecimal digits; then that many bytes and an empty line
// ("\r\n" or "\n"). A size of 0 ends the chunks and is followed by trailer lines up to an empty
// one, each of at most max_head bytes before its line feed; their contents are ignored.
// Answers:
// - 400 "malformed chunked body" for a broken frame (a long size line or trailer line, a size
//   that is no hex number, data not followed by an empty line);
// - 413 "payload too large" for a size past 64 bits or chunks adding up past max_body;
// - 431 "request head too large" when the trailer lines add up to more than max_head bytes;
// - 408 for a timeout; a close without an answer for end of stream or another failure.
HttpResult<std::string> read_chunked_body(std::string_view received, ByteSource& source, const BridgeLimits& limits);

}  // namespace scrivlane::bridge
