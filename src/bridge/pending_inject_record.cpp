#include "bridge/pending_inject_record.h"

#include "base/json_writer.h"

namespace scrivlane::bridge {

std::string pending_inject_record_line(const PendingInjectRecord& record) {
  base::JsonWriter w;
  w.reserve(record.text.size() + record.run.size() + record.ticket.size() + record.kind.size() + 96);
  w.begin_object().key("kind").string(record.kind).key("run").string(record.run);
  if (record.source) w.key("source").string(*record.source);
  w.key("text").string(record.text).key("ticket").string(record.ticket).key("ts").uint(record.ts);
  w.end_object();
  return w.take();
}

}  // namespace scrivlane::bridge
