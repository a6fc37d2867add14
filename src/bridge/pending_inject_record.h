// One line of the pending-inject ledger: the dictated text a claim accepted, with the run and the
// ticket that name it and the time it was written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace scrivlane::bridge {

struct PendingInjectRecord {
  std::string kind;                   // "idea" when the delivery carried no text "kind"
  std::string run;                    // the writing process's run id
  std::optional<std::string> source;  // absent when the delivery carried no text "source"
  std::string text;                   // "" when the delivery carried no text "text"
  std::string ticket;
  uint64_t ts = 0;  // wall-clock milliseconds since the Unix epoch; 0 before it
};

// The record's line without its LF: a compact JSON object with its members in byte order of
// their names (kind, run, source when present, text, ticket, ts). Texts are escaped as base's
// writer escapes them; other characters, Chinese included, stay as they are.
std::string pending_inject_record_line(const PendingInjectRecord& record);

}  // namespace scrivlane::bridge
