// Fuzz target: the command envelope and the shared payload readers.
//
// Each input is the JSON text of a command's "envelope" argument. It is read by the bounded JSON
// reader, then as an envelope with each payload reader of the command wire, and each reader also
// reads the whole value on its own. Checks: an accepted text nests at most the bound and writes
// back to an equal value; every reader answers a value or a reason, the same one when asked twice;
// the one wrapper's plain path (read_plain_envelope, read_plain_caller_scope) accepts only what the
// full readers accept, with an equal caller and payload.
#include "base/json_reader.h"
#include "fuzz_loop.h"
#include "ipc/caller_scope.h"
#include "ipc/command_envelope.h"
#include "ipc/command_wrapper.h"
#include "ipc/document_ref.h"
#include "ipc/operation_id.h"
#include "ipc/platform_payloads.h"
#include "ipc/resource_scope.h"
#include "ipc/session_field.h"

namespace scrivlane::ipc {
namespace {

template <class Read>
void check_reader(const base::Json& value, Read read, const char* name) {
  auto first = read(value);
  auto second = read(value);
  FUZZ_CHECK(first.has_value() == second.has_value(), std::string(name) + ": two answers");
  if (!first) {
    FUZZ_CHECK(!first.error().text().empty(), std::string(name) + ": a refusal without a reason");
    FUZZ_CHECK(first.error().text() == second.error().text(), std::string(name) + ": two reasons");
  }
}

// What the plain path reads, the full reader reads the same.
template <class P>
void check_plain_envelope(const base::Json& value, base::Result<P> (*reader)(const base::Json&), const char* name) {
  std::optional<V2CommandEnvelope<P>> plain = read_plain_envelope<P>(value, reader);
  if (!plain) return;
  base::Result<V2CommandEnvelope<P>> full = v2_command_envelope_record<P>(reader).read(value);
  FUZZ_CHECK(full.has_value(), std::string(name) + ": the plain path accepted what the full reader refuses: " +
                                   (full ? std::string() : full.error().text()));
  FUZZ_CHECK(full->caller == plain->caller, std::string(name) + ": the plain path read another caller");
  FUZZ_CHECK(full->payload == plain->payload, std::string(name) + ": the plain path read another payload");
}

template <class P>
void check_envelope(const base::Json& value, base::Result<P> (*reader)(const base::Json&), const char* name) {
  check_reader(value, [&](const base::Json& v) { return read_v2_command_envelope<P>(v, reader); }, name);
  check_reader(value, reader, name);
  check_plain_envelope<P>(value, reader, name);
}

void check_plain_caller(const base::Json& value) {
  std::optional<CallerScope> plain = read_plain_caller_scope(value);
  if (!plain) return;
  base::Result<CallerScope> full = read_caller_scope(value);
  FUZZ_CHECK(full.has_value(), "plain caller accepted what the full reader refuses: " +
                                   (full ? std::string() : full.error().text()));
  FUZZ_CHECK(*full == *plain, "plain caller read another caller");
}

void run(std::string_view input) {
  auto value = base::read_json_text(input);
  if (!value) {
    FUZZ_CHECK(!value.error().reason().empty(), "a refusal without a reason");
    return;
  }
  FUZZ_CHECK(base::json_depth(*value) <= base::kJsonDepthLimit, "accepted past the bound");
  const std::string written = value->dump(-1, ' ', false, base::Json::error_handler_t::replace);
  if (written.find("\\ufffd") == std::string::npos && written.find("\xef\xbf\xbd") == std::string::npos) {
    auto again = base::read_json_text(written);
    FUZZ_CHECK(again.has_value() && *again == *value, "written back differently: " + written);
  }

  check_reader(*value, read_caller_scope, "caller");
  check_plain_caller(*value);
  if (value->is_object()) {
    if (auto caller = value->find("caller"); caller != value->end()) check_plain_caller(*caller);
  }
  check_reader(*value, read_resource_scope, "resource");
  check_envelope<uint64_t>(*value, read_session_field, "session");
  check_envelope<std::string>(*value, read_document_ref, "document");
  check_envelope<std::string>(*value, read_client_run, "clientRun");
  check_envelope<uint64_t>(*value, read_operation_sequence, "sequence");
  check_envelope<OperationId>(*value, read_operation_id, "operation");
  check_envelope<RelaunchPayload>(*value, read_relaunch_payload, "relaunch");
  check_envelope<ReadClipboardPayload>(*value, read_read_clipboard_payload, "clipboard");
  check_envelope<base::Json>(*value, base::read_json_value, "value");
}

}  // namespace
}  // namespace scrivlane::ipc

int main(int argc, char** argv) {
  scrivlane::fuzz::FuzzTarget target;
  target.name = "command_envelope";
  target.run = scrivlane::ipc::run;
  target.dictionary = {R"("caller")",    R"("payload")",          R"("kind")",          R"("pure")",
                       R"("ui")",        R"("clientRun")",        R"("resource")",      R"("document-current")",
                       R"("document-explicit")", R"("app")",      R"("external-current")", R"("session")",
                       R"("document")",  R"("capability")",       R"("sequence")",      R"("ticket")",
                       R"("/tmp/a.md")", R"("/tmp/../x/./b.md")", R"("relative.md")",   "9007199254740991",
                       "9007199254740992", "18446744073709551615", "-1",               "1.0",
                       "0",              "null",                  "[]",                 "{}",
                       "\\u0000",        "\\ud800",               "[[[[[[[[",           "1e400"};
  target.max_len = 2048;
  return scrivlane::fuzz::fuzz_main(argc, argv, target);
}
