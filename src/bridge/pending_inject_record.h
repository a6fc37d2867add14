// One line of the pending-inject ledger: the dictated text a claim accepted, with the run and the
// ticket that name it and the time it was written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace scrivlane::bridge {

struct PendingInjectRecord {
  std::string kind;                   // "idea" when the delivery carried no text "kind"
  std::string run;                    // the writing process's run id
  std::optional<std::string> source;  // absent when the delivery carried no text "source"
  std::string text;                   // "" when the delivery carried no text "text"
  std::string ticket;
  uint64_t ts = 0;  // wall-clock milliseconds since the Unix epoch; 0 before it
};

// The record a claim writes for the delivery `payload` under `ticket`, at `ts_ms`, for this
// process's run: "text" the payload's text "text" (else ""), "kind" its text "kind" (an empty one
// stays empty; else "idea"), "source" its text "source" (else none). A payload that is not an
// object gives "", "idea" and no source.
PendingInjectRecord pending_inject_record_for(std::string ticket, const nlohmann::json& payload, uint64_t ts_ms);

// The record's line without its LF: a compact JSON object with its members in byte order of
// their names (kind, run, source when present, text, ticket, ts). Texts are escaped as base's
// writer escapes them; other characters, Chinese included, stay as they are.
std::string pending_inject_record_line(const PendingInjectRecord& record);

}  // namespace scrivlane::bridge
