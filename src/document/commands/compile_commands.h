// The compile family: the open document compiled into reader Markdown for preview and export.
//
//   v2_compile_compile_document  compiles, keeps a copy in the sidecar folder
//                                (compile_output_files.h), records a "compile" journal event and
//                                answers {"text","ranges"};
//   v2_compile_compiled_text     compiles and answers the text alone; writes nothing;
//   v2_compile_export_document   compiles and writes the text to the page's path through a staged
//                                write, refusing the document's own source file; records an
//                                "export" journal event and answers the path as sent.
// None changes the model, revision, dirty flag or undo history.
//
// Admission, the same for all three, first failure answers: the caller guards (main window,
// "ui" caller, current client run, resource "document-current" with the payload's session:
// client/caller_guard.h); then under `DocState`, held until the reply is ready: a poisoned lock
// is "write-failed" "state lock poisoned"; no document "stale-session"; a transition in progress
// "operation-capacity"; the client run again "stale-client"; another session "stale-session".
// Lock order: `DocState`, then the registry, then the locks of the staged write and of the
// journal append.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "client/bootstrap_client_registry.h"
#include "client/guarded_call.h"
#include "document/reader_markdown.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"
#include "ipc/command_table.h"
#include "store/doc_state.h"

namespace scrivlane::document::commands {

struct CompilePayload {
  uint64_t session = 0;
  friend bool operator==(const CompilePayload&, const CompilePayload&) = default;
};

struct ExportPayload {
  uint64_t session = 0;
  std::string path;  // any text, used unchanged as a file-system path
  friend bool operator==(const ExportPayload&, const ExportPayload&) = default;
};

// {session} or [session] ("struct CompilePayload"); the session by ipc::read_session_field.
base::Result<CompilePayload> read_compile_payload(const base::Json& value);
// {session, path} or [session, path] ("struct ExportPayload"); path any JSON string.
base::Result<ExportPayload> read_export_payload(const base::Json& value);

// The family's mapping of an inner error to the wire error (no data), by its code:
// write-failed, external-change and export-over-source keep their code; stale-document becomes
// "stale-session", transition-in-progress "operation-capacity"; any other code "export-failed";
// the detail goes along when it is not empty. A plain text, or an "rv:" text with an empty code,
// is "export-failed" with the whole text as detail.
ipc::V2CommandError export_error_code(const base::Error& inner);

// [{"start":n,"end":n,"node":"..."},...] with no white space; "[]" when empty.
std::string write_compile_ranges(std::span<const document::CompileRange> ranges);

using CommandReply = std::expected<std::string, ipc::V2CommandError>;

// The bodies after GuardedCall::enter; each answers its compact JSON reply text.
CommandReply compile_compile_document(const client::GuardedCall& call, store::DocState& doc_state,
                                      const CompilePayload& payload);
CommandReply compile_compiled_text(const client::GuardedCall& call, store::DocState& doc_state,
                                   const CompilePayload& payload);
CommandReply compile_export_document(const client::GuardedCall& call, store::DocState& doc_state,
                                     const ExportPayload& payload);

// The bodies behind the one wrapper: the state "state", GuardedCall::enter with the payload's
// session (the state "registry" and the caller guards), then the body above.
ipc::CommandAnswer<std::string> v2_compile_compile_document(const ipc::CommandContext& context,
                                                            const ipc::V2CommandEnvelope<CompilePayload>& envelope);
ipc::CommandAnswer<std::string> v2_compile_compiled_text(const ipc::CommandContext& context,
                                                         const ipc::V2CommandEnvelope<CompilePayload>& envelope);
ipc::CommandAnswer<std::string> v2_compile_export_document(const ipc::CommandContext& context,
                                                           const ipc::V2CommandEnvelope<ExportPayload>& envelope);

// Adds the three commands (sync) through the one wrapper. Fails when a name is in the table
// already.
base::Result<void> register_compile_commands(ipc::CommandTable& table);

}  // namespace scrivlane::document::commands
