// The payloads of the published-context commands.
//
//   PublishContextPayload  {session, revision, context} or [session, revision, context]
//   ContextPayload         {} / {node} or [] / [node]: a non-empty node id, or none
//   ClearContextPayload    {document, session} or [document, session]
//
// Unknown, missing or extra members are refused by the reader kit ("struct PublishContextPayload
// with 3 elements", …); the session by ipc::read_session_field, the document by
// ipc::read_document_ref; a revision of 0 or above 2^53-1 with "revision must be a positive safe
// integer"; an empty node with "context node must not be empty".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_reader.h"

namespace scrivlane::bridge::commands {

inline constexpr std::string_view kRevisionNotSafe = "revision must be a positive safe integer";
inline constexpr std::string_view kEmptyContextNode = "context node must not be empty";

struct ContextPayload {
  std::optional<std::string> node;
};

struct PublishContextPayload {
  uint64_t session = 0;
  uint64_t revision = 0;
  ContextPayload context;
};

struct ClearContextPayload {
  std::string document;
  uint64_t session = 0;
};

base::Result<ContextPayload> read_context_payload(const base::Json& value);
base::Result<PublishContextPayload> read_publish_context_payload(const base::Json& value);
base::Result<ClearContextPayload> read_clear_context_payload(const base::Json& value);

}  // namespace scrivlane::bridge::commands
