// BufferTokenWire: the token of an editor buffer that a page sends with text taken from it.
#pragma once

#include <cstdint>
#include <string>

#include "base/json_reader.h"

namespace scrivlane::ipc {

struct BufferTokenWire {
  uint64_t session = 0;   // 1..=9007199254740991
  std::string node;       // not empty
  uint64_t revision = 0;  // 0..=9007199254740991

  friend bool operator==(const BufferTokenWire&, const BufferTokenWire&) = default;
};

// {session, node, revision} or [session, node, revision] ("struct BufferTokenWire" otherwise).
// Members: session by read_session_field; node a string, the empty text refused with
// "token.node must not be empty"; revision by read_json_u64, a value above 9007199254740991
// refused with "token.revision must be an integer in 0..=9007199254740991, got {value}".
base::Result<BufferTokenWire> read_buffer_token(const base::Json& value);

}  // namespace scrivlane::ipc
