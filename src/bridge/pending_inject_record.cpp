/*
 * Builds the ledger record of a delivery and turns it into one line of JSON. The first step copies
 * the payload's text members and adds this process's run id; the second depends on the record
 * alone, so equal records give equal lines.
 */
#include "bridge/pending_inject_record.h"

#include "base/json_writer.h"
#include "bridge/process_run_id.h"

namespace scrivlane::bridge {

namespace {

const std::string* text_member(const nlohmann::json& payload, const char* name) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(name);
  if (it == payload.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

PendingInjectRecord pending_inject_record_for(std::string ticket, const nlohmann::json& payload, uint64_t ts_ms) {
  PendingInjectRecord record;
  const std::string* kind = text_member(payload, "kind");
  record.kind = kind != nullptr ? *kind : std::string("idea");
  record.run = process_run_id();
  if (const std::string* source = text_member(payload, "source")) record.source = *source;
  if (const std::string* text = text_member(payload, "text")) record.text = *text;
  record.ticket = std::move(ticket);
  record.ts = ts_ms;
  return record;
}

std::string pending_inject_record_line(const PendingInjectRecord& record) {
  base::JsonWriter w;
  // The sum is an estimate: it counts neither the source nor the growth from escaping.
  w.reserve(record.text.size() + record.run.size() + record.ticket.size() + record.kind.size() + 96);
  // Members appear in the order of these calls, so a new one must be inserted at its sorted place.
  w.begin_object().key("kind").string(record.kind).key("run").string(record.run);
  if (record.source) w.key("source").string(*record.source);
  w.key("text").string(record.text).key("ticket").string(record.ticket).key("ts").uint(record.ts);
  w.end_object();
  return w.take();
}

}  // namespace scrivlane::bridge
