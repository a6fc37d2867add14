/*
 * Reads the JSON of a proof check and answers its findings. The readers nest from payload to
 * request to segments, and the first bad value ends the whole read with its error.
 * check_proof_request then collects the findings of all segments in one vector, fills in spelling
 * guesses and sorts. The command itself only checks the caller's kind and writes the reply.
 */
#include "proof/proof_check.h"

#include <limits>

#include <fmt/format.h>

#include "base/json_messages.h"
#include "base/utf.h"
#include "proof/confusion_table_slot.h"
#include "proof/ignore_keys.h"

namespace scrivlane::proof {

namespace {

constexpr uint64_t kMostUnits = std::numeric_limits<uint32_t>::max();

base::Result<std::vector<SegmentV2>> read_segments(const base::Json& value) {
  if (!value.is_array()) return base::fail(base::json_invalid_type(value, "a sequence"));
  std::vector<SegmentV2> out;
  out.reserve(value.size());
  for (const base::Json& element : value) {
    auto segment = read_segment(element);
    if (!segment) return std::unexpected(std::move(segment.error()));
    out.push_back(std::move(*segment));
  }
  return out;
}

}  // namespace

// Takes 0 to 4294967295 and keeps two failures apart: an integer outside that range, such as -1,
// is an invalid value, while a fraction or anything but a number is an invalid type.
base::Result<uint32_t> read_json_u32(const base::Json& value) {
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n <= kMostUnits) return static_cast<uint32_t>(n);
    return base::fail(base::json_invalid_value(value, "u32"));
  }
  // is_number_integer also holds for unsigned numbers, so the unsigned case has to come first; a
  // value above the int64_t range would not survive the conversion here.
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= kMostUnits) return static_cast<uint32_t>(n);
    return base::fail(base::json_invalid_value(value, "u32"));
  }
  return base::fail(base::json_invalid_type(value, "u32"));
}

base::Result<SegmentV2> read_segment(const base::Json& value) {
  static const auto record = base::JsonRecord<SegmentV2>::structure(
      "SegmentV2", {base::json_member("from", &SegmentV2::from, read_json_u32),
                    base::json_member("text", &SegmentV2::text, base::read_json_string)});
  auto segment = record.read(value);
  if (!segment) return segment;
  const uint64_t units = base::utf16_len(segment->text);
  // The sum is made in 64 bits and so cannot wrap. From 4294967290, a text of 5 units ends at
  // 4294967295 and passes; one of 6 is refused. Any offset inside an accepted segment therefore
  // fits in 32 bits.
  if (segment->from + units > kMostUnits) {
    return base::fail(
        fmt::format("segment ends past 4294967295: from {} plus {} UTF-16 code units", segment->from, units));
  }
  return segment;
}

base::Result<ProofRequestV2> read_proof_request(const base::Json& value) {
  static const auto record = base::JsonRecord<ProofRequestV2>::structure(
      "ProofRequestV2", {base::json_member("segments", &ProofRequestV2::segments, read_segments),
                         base::json_member("ignore", &ProofRequestV2::ignore, read_ignore_keys),
                         base::json_member("buffer", &ProofRequestV2::buffer, ipc::read_buffer_token)});
  return record.read(value);
}

base::Result<CheckProofPayload> read_check_proof_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<CheckProofPayload>::structure(
      "CheckProofPayload", {base::json_member("request", &CheckProofPayload::request, read_proof_request)});
  return record.read(value);
}

std::vector<ProofFinding> check_proof_request(const ProofRequestV2& request, RequestGuesses& guesses) {
  const IgnoreSet ignore(request.ignore.begin(), request.ignore.end());
  std::vector<ProofFinding> findings;
  for (const SegmentV2& segment : request.segments) {
    match_current_confusions(segment.text, segment.from, ignore, findings);
    if (!segment.text.empty()) check_spelling(segment.text, segment.from, ignore, findings, guesses);
  }
  // Runs once over the findings of all segments. The sort comes last because each segment appends
  // its confusions before its spellings, and segments are taken in the order sent.
  give_spelling_guesses(findings, guesses);
  sort_proof_findings(findings);
  return findings;
}

ipc::CommandAnswer<std::string> v2_proof_check_proof(const ipc::CommandContext&,
                                                     const ipc::V2CommandEnvelope<CheckProofPayload>& envelope) {
  // The text to check comes in the request and no document is opened, so the caller must be of the
  // Pure kind.
  if (!std::holds_alternative<ipc::CallerScope::Pure>(envelope.caller.value)) {
    return std::unexpected(ipc::CommandFailure{ipc::V2CommandError::of("invalid-resource")});
  }
  // One object serves the whole request, built over the cache that spell_guess_cache() returns.
  RequestGuesses guesses(&spell_guess_cache());
  const std::vector<ProofFinding> findings = check_proof_request(envelope.payload.request, guesses);
  std::string reply;
  append_proof_findings(reply, findings);
  return reply;
}

}  // namespace scrivlane::proof
