/*
 * Serves three commands on the open document: compile it to Markdown with node ranges and write
 * the output, return the compiled text alone, or export that text to a chosen path. A request
 * enters through a `v2_` function, and `serve_guarded` finds the document state and enters the
 * guarded call for the payload's session. The command body then runs inside
 * `with_admitted_document`, which holds the state lock from admission until the reply is built.
 * Replies are JSON text, and `export_error_code` turns inner errors into the codes that callers
 * see.
 */
#include "document/commands/compile_commands.h"

#include <array>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "base/utf.h"
#include "document/commands/compile_output_files.h"
#include "files/document_path.h"
#include "files/staged_write.h"
#include "ipc/command_wrapper.h"
#include "ipc/session_field.h"
#include "ipc/wire_error.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"

namespace scrivlane::document::commands {

namespace {

// Admission under the held `DocState` guard: the open record, or the refusal.
std::expected<const store::OpenDocument*, ipc::V2CommandError> admit(const client::GuardedCall& call,
                                                                     store::DocumentSlot& slot, uint64_t session) {
  // The order matters: the slot must be known to hold something before `open()` is dereferenced
  // below.
  if (slot.is_empty()) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  if (slot.transition() != nullptr)
    return std::unexpected(export_error_code(base::Error::rv("transition-in-progress")));
  // The call was entered before the state lock was taken, and things may have changed during the
  // wait, so it is checked again with the lock held.
  if (auto again = call.recheck(); !again) return std::unexpected(std::move(again.error()));
  const store::OpenDocument* doc = slot.open();
  // Another document may have been opened since the request was made. A wrong session gets the
  // same code as an empty slot.
  if (doc->session != session) return std::unexpected(ipc::V2CommandError::of("stale-session"));
  return doc;
}

// Runs `body` with the admitted record while `DocState` is held.
template <class Body>
CommandReply with_admitted_document(const client::GuardedCall& call, store::DocState& doc_state, uint64_t session,
                                    Body body) {
  // This guard lives until the function returns, so `body` runs under the lock. The record belongs
  // to the slot, and `body` must not keep a reference to it.
  auto slot = doc_state.lock_for_command();
  if (!slot) return std::unexpected(ipc::V2CommandError::with_detail("write-failed", slot.error().text()));
  auto doc = admit(call, **slot, session);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return body(**doc);
}

// The event goes to the journal of the source document. No outcome of the append is passed back,
// so the command's reply does not depend on it.
void record_journal_event(std::string_view source_path, std::string_view ev, nlohmann::json extra) {
  const std::array<nlohmann::json, 1> events{journal::make_journal_event(ev, "root", std::move(extra))};
  journal::append_journal_best_effort(source_path, events);
}

std::string json_string(std::string_view text) {
  std::string out;
  base::append_json_string(out, text);
  return out;
}

// `text` without its leading Unicode white space.
std::string_view trim_leading_white_space(std::string_view text) {
  // Steps by whole code points, so white space of several bytes, such as the three-byte U+3000, is
  // removed entirely and never cut in the middle. Text made only of white space gives an empty
  // view.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t len = 0;
    char32_t cp = base::decode_utf8(text, pos, len);
    if (!base::is_unicode_white_space(cp)) break;
    pos += len;
  }
  return text.substr(pos);
}

// The states "registry" and "state", the guarded call with the payload's session, then `body`.
template <class P>
ipc::CommandAnswer<std::string> serve_guarded(const ipc::CommandContext& context,
                                              const ipc::V2CommandEnvelope<P>& envelope,
                                              CommandReply (*body)(const client::GuardedCall&, store::DocState&,
                                                                   const P&)) {
  auto doc_state = context.state<store::DocState>("state");
  if (!doc_state) return std::unexpected(std::move(doc_state.error()));
  // The session comes from the payload, so the guarded call and the later check in `admit` refer
  // to the same one.
  auto call = client::GuardedCall::enter(
      context, envelope.caller, ipc::RequiredResource{ipc::RequiredResource::Session{envelope.payload.session}});
  if (!call) return std::unexpected(std::move(call.error()));
  return ipc::to_answer(body(*call, **doc_state, envelope.payload));
}

}  // namespace

base::Result<CompilePayload> read_compile_payload(const base::Json& value) {
  // The record description is built on the first call and reused by later ones.
  static const auto record = base::JsonRecord<CompilePayload>::structure(
      "CompilePayload", {base::json_member("session", &CompilePayload::session, ipc::read_session_field)});
  return record.read(value);
}

base::Result<ExportPayload> read_export_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<ExportPayload>::structure(
      "ExportPayload", {base::json_member("session", &ExportPayload::session, ipc::read_session_field),
                        base::json_member("path", &ExportPayload::path, base::read_json_string)});
  return record.read(value);
}

// Three codes pass through unchanged and two are renamed, so "transition-in-progress" reaches the
// caller as "operation-capacity"; other codes fall back to "export-failed". `admit` uses this
// mapping too, so it also applies to the two compile commands.
ipc::V2CommandError export_error_code(const base::Error& inner) {
  static constexpr std::string_view kKept[] = {"write-failed", "external-change", "export-over-source"};
  static constexpr ipc::WireCodes::Renamed kRenamed[] = {{"stale-document", "stale-session"},
                                                         {"transition-in-progress", "operation-capacity"}};
  static constexpr ipc::WireCodes kCodes{kKept, kRenamed, "export-failed"};
  return ipc::wire_error(inner, kCodes);
}

// Gives an array such as [{"start":0,"end":12,"node":"A"}], or [] when there are no ranges.
std::string write_compile_ranges(std::span<const document::CompileRange> ranges) {
  base::JsonWriter w;
  w.begin_array();
  for (const auto& r : ranges) {
    w.begin_object().key("start").uint(r.start).key("end").uint(r.end).key("node").string(r.node).end_object();
  }
  w.end_array();
  return w.take();
}

CommandReply compile_compile_document(const client::GuardedCall& call, store::DocState& doc_state,
                                      const CompilePayload& payload) {
  return with_admitted_document(call, doc_state, payload.session, [](const store::OpenDocument& doc) -> CommandReply {
    document::CompileOutput out = document::compile_markdown(doc.model);
    // Written once and used for both the output and the reply, so the two carry identical ranges.
    std::string ranges = write_compile_ranges(out.ranges);
    write_compile_output(doc.source_path, out.text, ranges);
    // Counts Unicode scalar values, not bytes: "é" as one code point adds 1, although it takes two
    // bytes in UTF-8.
    record_journal_event(doc.source_path, "compile", {{"chars", base::scalar_count(out.text)}});
    // The reply is joined by hand because `ranges` is already JSON; passing it through a string
    // writer would quote it a second time.
    std::string reply = "{\"text\":";
    base::append_json_string(reply, out.text);
    reply += ",\"ranges\":";
    reply += ranges;
    reply += '}';
    return reply;
  });
}

// Compiles afresh from the model and leaves no trace: no output is written and no journal event is
// added.
CommandReply compile_compiled_text(const client::GuardedCall& call, store::DocState& doc_state,
                                   const CompilePayload& payload) {
  return with_admitted_document(call, doc_state, payload.session, [](const store::OpenDocument& doc) -> CommandReply {
    return json_string(document::compile_markdown(doc.model).text);
  });
}

CommandReply compile_export_document(const client::GuardedCall& call, store::DocState& doc_state,
                                     const ExportPayload& payload) {
  return with_admitted_document(
      call, doc_state, payload.session, [&payload](const store::OpenDocument& doc) -> CommandReply {
        // A target that cannot be resolved (its folder is missing) is left to the write to refuse.
        auto canonical = files::canonicalize_document_path(payload.path);
        // Comparing canonical paths catches another spelling of the source file's own path, which
        // would otherwise be overwritten by its compiled text.
        if (canonical && *canonical == doc.canonical_path) {
          return std::unexpected(export_error_code(base::Error::rv("export-over-source")));
        }
        std::string text = document::compile_markdown(doc.model).text;
        const size_t chars = base::scalar_count(text);
        if (auto written = files::write_file_staged(payload.path, text); !written) {
          // The staged write's failure is answered as an export failure with the same detail.
          const base::Error& failed = written.error();
          // `detail` may point into this string, so it needs a name that outlives the expression.
          const std::string whole = failed.text();
          // For "write-failed" just the detail is kept, so the answer does not carry two codes.
          // Any other error keeps its whole text, code included, because the new code would
          // otherwise hide the cause.
          std::string_view detail = failed.has_code("write-failed") ? failed.rv_detail() : std::string_view(whole);
          return std::unexpected(export_error_code(base::Error::rv("export-failed", trim_leading_white_space(detail))));
        }
        // Recorded only after the write has succeeded, so a failed export leaves no event.
        record_journal_event(doc.source_path, "export", {{"to", payload.path}, {"chars", chars}});
        // The reply repeats the path as the caller gave it, not its canonical form.
        return json_string(payload.path);
      });
}

ipc::CommandAnswer<std::string> v2_compile_compile_document(const ipc::CommandContext& context,
                                                            const ipc::V2CommandEnvelope<CompilePayload>& envelope) {
  return serve_guarded(context, envelope, compile_compile_document);
}

ipc::CommandAnswer<std::string> v2_compile_compiled_text(const ipc::CommandContext& context,
                                                         const ipc::V2CommandEnvelope<CompilePayload>& envelope) {
  return serve_guarded(context, envelope, compile_compiled_text);
}

ipc::CommandAnswer<std::string> v2_compile_export_document(const ipc::CommandContext& context,
                                                           const ipc::V2CommandEnvelope<ExportPayload>& envelope) {
  return serve_guarded(context, envelope, compile_export_document);
}

// Stops at the first name that cannot be added and returns that error; commands added before it
// are not removed here.
base::Result<void> register_compile_commands(ipc::CommandTable& table) {
  using ipc::CommandRuns;
  using ipc::serve_command;
  if (auto ok = table.add("v2_compile_compile_document", CommandRuns::Sync,
                          serve_command(read_compile_payload, v2_compile_compile_document));
      !ok) {
    return ok;
  }
  if (auto ok = table.add("v2_compile_compiled_text", CommandRuns::Sync,
                          serve_command(read_compile_payload, v2_compile_compiled_text));
      !ok) {
    return ok;
  }
  return table.add("v2_compile_export_document", CommandRuns::Sync,
                   serve_command(read_export_payload, v2_compile_export_document));
}

}  // namespace scrivlane::document::commands
