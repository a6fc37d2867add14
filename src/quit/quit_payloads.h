// The payloads of the quit commands: a quit generation, and the authority that completes a quit.
#pragma once

#include <cstdint>
#include <variant>

#include "base/json_reader.h"
#include "base/safe_counter.h"
#include "ipc/operation_id.h"

namespace scrivlane::quit {

// Quit generations run from 1 to base::kMaxSafeInteger (2^53-1).
inline constexpr std::string_view kQuitGenerationRange = "quit generation must be a positive safe integer";

// {"generation": n} or [n].
struct QuitGenerationPayload {
  uint64_t generation = 0;
  friend bool operator==(const QuitGenerationPayload&, const QuitGenerationPayload&) = default;
};

// What lets the application exit: a committed exit-normal transition of the page, or the page's
// confirmation of the emergency exit of a generation.
struct QuitAuthority {
  struct Transition {
    ipc::OperationId operation;
    friend bool operator==(const Transition&, const Transition&) = default;
  };
  struct Emergency {
    uint64_t generation = 0;
    friend bool operator==(const Emergency&, const Emergency&) = default;
  };
  std::variant<Transition, Emergency> value;
  friend bool operator==(const QuitAuthority&, const QuitAuthority&) = default;
};

// {"authority": a} or [a].
struct QuitCompletePayload {
  QuitAuthority authority;
  friend bool operator==(const QuitCompletePayload&, const QuitCompletePayload&) = default;
};

// A quit generation: the integer checks of read_json_u64 (a negative or fractional number and any
// other type are refused against "u64"), then 0 and values above base::kMaxSafeInteger are
// kQuitGenerationRange.
base::Result<uint64_t> read_quit_generation(const base::Json& value);

// Exactly the member "generation" or one element; "struct QuitGenerationPayload" otherwise.
base::Result<QuitGenerationPayload> read_quit_generation_payload(const base::Json& value);

// Tagged by "kind": {"kind":"transition","operation":OperationId} or
// {"kind":"emergency","generation":n}, or the tag followed by the member in a two-element array;
// "internally tagged enum QuitAuthority" otherwise.
base::Result<QuitAuthority> read_quit_authority(const base::Json& value);

// Exactly the member "authority" or one element; "struct QuitCompletePayload" otherwise.
base::Result<QuitCompletePayload> read_quit_complete_payload(const base::Json& value);

}  // namespace scrivlane::quit
