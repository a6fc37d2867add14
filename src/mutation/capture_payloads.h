// The payloads of the title, text and body captures.
//
// Each reads from an object with exactly its members (an unknown or missing required member is
// refused with the reader's message) or from an array of its members in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_reader.h"

namespace scrivlane::mutation {

struct CaptureTitlePayload {
  uint64_t session = 0;
  std::string node;
  std::string title;
  uint64_t revision = 0;
};

struct CaptureTextPayload {
  uint64_t session = 0;
  std::string text;
  std::string kind;
};

struct CaptureBodyPayload {
  uint64_t session = 0;
  std::string node;
  std::string body;
  uint64_t revision = 0;
  // The revision of an earlier capture of this section that split it; missing or null is none.
  std::optional<uint64_t> extends;
};

// A capture revision: an integer in 1..2^53-1. 0 or a larger integer is "revision must be a
// positive safe integer"; a negative or fractional number or a non-number gets the u64 reader's
// message.
base::Result<uint64_t> read_capture_revision(const base::Json& value);

base::Result<CaptureTitlePayload> read_capture_title_payload(const base::Json& value);
base::Result<CaptureTextPayload> read_capture_text_payload(const base::Json& value);
base::Result<CaptureBodyPayload> read_capture_body_payload(const base::Json& value);

}  // namespace scrivlane::mutation
