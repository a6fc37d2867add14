// Fuzz target: the command envelope and the shared payload readers.
//
// Each input is the JSON text of a command's "envelope" argument. It is read by the bounded JSON
// reader, then as an envelope with each payload reader of the command wire, and each reader also
// reads the whole value on its own. The input's bytes also choose an envelope in or just beside the
// plain forms the page sends, which every reader reads as well. Checks: an accepted text nests at most the bound and
// writes back to an equal value; every reader answers a value or a reason, the same one when asked twice; the one
// wrapper's plain path (read_plain_envelope, read_plain_caller_scope) accepts only what the full readers accept, with
// an equal caller and payload.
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
  check_reader(
      value, [&](const base::Json& v) { return read_v2_command_envelope<P>(v, reader); }, name);
  check_reader(value, reader, name);
  check_plain_envelope<P>(value, reader, name);
}

void check_plain_caller(const base::Json& value) {
  std::optional<CallerScope> plain = read_plain_caller_scope(value);
  if (!plain) return;
  base::Result<CallerScope> full = read_caller_scope(value);
  FUZZ_CHECK(full.has_value(),
             "plain caller accepted what the full reader refuses: " + (full ? std::string() : full.error().text()));
  FUZZ_CHECK(*full == *plain, "plain caller read another caller");
}

void check_readers(const base::Json& value) {
  check_reader(value, read_caller_scope, "caller");
  check_plain_caller(value);
  if (value.is_object()) {
    if (auto caller = value.find("caller"); caller != value.end()) check_plain_caller(*caller);
  }
  check_reader(value, read_resource_scope, "resource");
  check_envelope<uint64_t>(value, read_session_field, "session");
  check_envelope<std::string>(value, read_document_ref, "document");
  check_envelope<std::string>(value, read_client_run, "clientRun");
  check_envelope<uint64_t>(value, read_operation_sequence, "sequence");
  check_envelope<OperationId>(value, read_operation_id, "operation");
  check_envelope<RelaunchPayload>(value, read_relaunch_payload, "relaunch");
  check_envelope<ReadClipboardPayload>(value, read_read_clipboard_payload, "clipboard");
  check_envelope<base::Json>(value, base::read_json_value, "value");
}

// Draws the choices of a near-plain envelope from the input's bytes (zero once they run out).
class Choices {
 public:
  explicit Choices(std::string_view bytes) : bytes_(bytes) {}
  size_t below(size_t n) { return at_ < bytes_.size() ? static_cast<uint8_t>(bytes_[at_++]) % n : 0; }
  // An element of `options`, drawn.
  template <class T, size_t N>
  const T& pick(const T (&options)[N]) {
    return options[below(N)];
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// An envelope in, or a step beside, the plain forms the page sends: a byte-level mutation of
// JSON text rarely keeps it well formed, so each input also names such an envelope through its
// bytes, and the plain path is held to the full reader on it.
base::Json near_plain_envelope(std::string_view input) {
  using base::Json;
  Choices c(input);
  static const Json kKinds[] = {"ui", "pure", "ui", "Pure", "UI", 1, nullptr, "ui "};
  static const Json kRuns[] = {"r", "run-1", "", 7, nullptr, Json::array({"r"}), Json(std::string("r\0", 2)), "r"};
  static const Json kResourceKinds[] = {"document-current",
                                        "app",
                                        "document-current",
                                        "app",
                                        "document-explicit",
                                        "external-current",
                                        "App",
                                        "document_current",
                                        0,
                                        2,
                                        3,
                                        -1};
  static const Json kSessions[] = {1,
                                   3,
                                   9007199254740991ull,
                                   0,
                                   9007199254740992ull,
                                   18446744073709551615ull,
                                   -1,
                                   1.0,
                                   "1",
                                   nullptr,
                                   Json::array({1}),
                                   static_cast<int64_t>(5)};
  static const Json kPayloads[] = {3,
                                   Json::object(),
                                   Json::array(),
                                   0,
                                   "3",
                                   nullptr,
                                   "/tmp/a.md",
                                   "",
                                   Json{{"clientRun", "r"}, {"sequence", 1}},
                                   Json::array({"r", 2}),
                                   Json{{"operation", {{"clientRun", "r"}, {"sequence", 1}}}},
                                   Json{{"x", 1}}};
  static const Json kExtras[] = {1, "r", nullptr, Json::object()};
  static const char* const kExtraNames[] = {"x", "kind", "session", "clientRun", "resource", "payload", "caller", ""};

  Json resource = Json::object();
  resource["kind"] = c.pick(kResourceKinds);
  switch (c.below(4)) {
    case 0:
      resource["session"] = c.pick(kSessions);
      break;
    case 1:
      break;
    case 2:
      resource["document"] = c.pick(kPayloads);
      break;
    default:
      resource["capability"] = c.pick(kRuns);
      break;
  }
  if (c.below(4) == 0) resource[c.pick(kExtraNames)] = c.pick(kExtras);
  if (c.below(8) == 0) resource = Json::array({resource["kind"], c.pick(kSessions)});

  Json caller = Json::object();
  if (c.below(8) != 0) caller["kind"] = c.pick(kKinds);
  if (c.below(4) != 0) caller["clientRun"] = c.pick(kRuns);
  if (c.below(4) != 0) caller["resource"] = resource;
  if (c.below(4) == 0) caller[c.pick(kExtraNames)] = c.pick(kExtras);
  if (c.below(8) == 0)
    caller = Json::array({caller.value("kind", Json()), caller.value("clientRun", Json()), resource});

  Json envelope = {{"caller", caller}, {"payload", c.pick(kPayloads)}};
  if (c.below(6) == 0) envelope[c.pick(kExtraNames)] = c.pick(kExtras);
  if (c.below(8) == 0) envelope = Json::array({caller, envelope.value("payload", Json())});
  return envelope;
}

void run(std::string_view input) {
  check_readers(near_plain_envelope(input));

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
  check_readers(*value);
}

}  // namespace
}  // namespace scrivlane::ipc

int main(int argc, char** argv) {
  scrivlane::fuzz::FuzzTarget target;
  target.name = "command_envelope";
  target.run = scrivlane::ipc::run;
  target.dictionary = {R"("caller")",
                       R"("payload")",
                       R"("kind")",
                       R"("pure")",
                       R"("ui")",
                       R"("clientRun")",
                       R"("resource")",
                       R"("document-current")",
                       R"("document-explicit")",
                       R"("app")",
                       R"("external-current")",
                       R"("session")",
                       R"("document")",
                       R"("capability")",
                       R"("sequence")",
                       R"("ticket")",
                       R"("/tmp/a.md")",
                       R"("/tmp/../x/./b.md")",
                       R"("relative.md")",
                       "9007199254740991",
                       "9007199254740992",
                       "18446744073709551615",
                       "-1",
                       "1.0",
                       "0",
                       "null",
                       "[]",
                       "{}",
                       "\\u0000",
                       "\\ud800",
                       "[[[[[[[[",
                       "1e400"};
  target.max_len = 2048;
  return scrivlane::fuzz::fuzz_main(argc, argv, target);
}
