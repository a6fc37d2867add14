// V2CommandEnvelope: the one argument "envelope" of every command, {caller, payload}.
#pragma once

#include "base/json_reader.h"
#include "ipc/caller_scope.h"

namespace scrivlane::ipc {

template <class P>
struct V2CommandEnvelope {
  CallerScope caller;
  P payload{};
};

// Reads the envelope with the command's payload reader (a callable taking a const Json& and
// returning base::Result<P>). The texts are the same for every payload type:
// - object: members in byte order, so "caller" is read before "payload"; any other member is
//   "unknown field `{}`, expected `caller` or `payload`" when visited (a name sorting before
//   "caller" is reported before the caller is read); then "missing field `caller`", else
//   "missing field `payload`";
// - array: element 0 the caller, element 1 the payload; "invalid length {0 or 1}, expected
//   struct V2CommandEnvelope with 2 elements" after a well-formed caller, and
//   "invalid length {n}, expected fewer elements in array" after both for a longer array;
// - anything else: "invalid type: {}, expected struct V2CommandEnvelope".
// v2_command_envelope_record builds that reader once.
template <class P, class PayloadReader>
base::JsonRecord<V2CommandEnvelope<P>> v2_command_envelope_record(PayloadReader read_payload) {
  using E = V2CommandEnvelope<P>;
  return base::JsonRecord<E>::structure("V2CommandEnvelope",
                                        {base::json_member("caller", &E::caller, read_caller_scope),
                                         base::json_member("payload", &E::payload, std::move(read_payload))});
}

// The reader itself, built for one read. A command that reads many envelopes keeps the record
// of v2_command_envelope_record instead (the one wrapper does).
template <class P, class PayloadReader>
base::Result<V2CommandEnvelope<P>> read_v2_command_envelope(const base::Json& value, PayloadReader read_payload) {
  return v2_command_envelope_record<P>(std::move(read_payload)).read(value);
}

}  // namespace scrivlane::ipc
