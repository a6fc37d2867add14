// The proofreading check: `v2_proof_check_proof` proofreads segments of editor text that the
// page sends, with the ignore keys to apply, and answers one list of findings sorted by position.
//
// It reads no document, no sidecar file and no managed state, and changes nothing. Only the
// "pure" caller is served: a "ui" caller, whatever its resource, is answered "invalid-resource";
// no other guard runs. It runs as a task of the async runtime, beside the other commands. Per
// segment, in request order: the confusion pass over a snapshot of the current table taken for
// that segment, then, for a non-empty text, the spelling pass (which holds SpellCheckerLock for
// the segment); then the spelling findings are given their guesses, the words still to be asked
// in one batch to the checker (under SpellCheckerLock). The findings are sorted by (from, to)
// with a stable
// sort, so equal spans keep their production order; nothing is de-duplicated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json_reader.h"
#include "ipc/buffer_token_wire.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "proof/proof_finding.h"
#include "proof/spelling_pass.h"

namespace scrivlane::proof {

struct SegmentV2 {
  uint32_t from = 0;  // UTF-16 offset of the segment's first character in the editor text
  std::string text;
  friend bool operator==(const SegmentV2&, const SegmentV2&) = default;
};

struct ProofRequestV2 {
  std::vector<SegmentV2> segments;
  std::vector<std::string> ignore;
  ipc::BufferTokenWire buffer;  // validated when read, otherwise unused
  friend bool operator==(const ProofRequestV2&, const ProofRequestV2&) = default;
};

struct CheckProofPayload {
  ProofRequestV2 request;
  friend bool operator==(const CheckProofPayload&, const CheckProofPayload&) = default;
};

// An unsigned 32-bit integer: "invalid type: {}, expected u32" for another type or a fraction,
// "invalid value: integer `{}`, expected u32" for a negative one or one above 4294967295.
base::Result<uint32_t> read_json_u32(const base::Json& value);

// {from, text} or [from, text] ("struct SegmentV2"); from by read_json_u32, text a JSON string.
// A segment whose from plus the UTF-16 length of its text exceeds 4294967295 is refused with
// "segment ends past 4294967295: from {from} plus {units} UTF-16 code units", so no offset of a
// finding ever wraps.
base::Result<SegmentV2> read_segment(const base::Json& value);
// {segments, ignore, buffer} or [segments, ignore, buffer] ("struct ProofRequestV2"); segments
// and ignore are JSON arrays ("invalid type: {}, expected a sequence"); buffer by
// ipc::read_buffer_token.
base::Result<ProofRequestV2> read_proof_request(const base::Json& value);
// {request} or [request] ("struct CheckProofPayload").
base::Result<CheckProofPayload> read_check_proof_payload(const base::Json& value);

// The sorted findings of `request`; `guesses` holds the guesses given within it (see
// RequestGuesses).
std::vector<ProofFinding> check_proof_request(const ProofRequestV2& request, RequestGuesses& guesses);

// The command body: "invalid-resource" for a "ui" caller; otherwise the findings as a compact
// JSON array, the guesses kept across requests in spell_guess_cache(). It runs as an
// asynchronous command (a task of the async runtime), so no other command waits behind a check;
// checks still talk to the checker one at a time (SpellCheckerLock).
ipc::CommandAnswer<std::string> v2_proof_check_proof(const ipc::CommandContext& context,
                                                     const ipc::V2CommandEnvelope<CheckProofPayload>& envelope);

}  // namespace scrivlane::proof
