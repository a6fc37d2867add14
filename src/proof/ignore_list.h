// The proofreading ignore list of a document: the keys the writer chose to ignore, kept in the
// file "proof-ignore.json" of the document's sidecar folder.
//
// File form: a UTF-8 JSON array of strings. As written here: "[", a line feed, each key on its own
// line indented by two blanks, the lines separated by "," and a line feed, then a line feed and
// "]", with no line feed at the end; an empty list is "[]". The keys are sorted by their UTF-8
// bytes, each once, unless the file read before the write held a key twice.
//
// `v2_proof_load_proof_ignore` answers the keys as stored; `v2_proof_add_proof_ignore` merges the
// request's keys in and answers the list as written. Guards of both, in this order: the caller
// guards with the payload's document reference as the required resource (main window, "ui"
// caller, current client run, resource "document-explicit" with that reference); the reference
// looked up in the issued-document registry ("stale-document" when it was never issued), whose
// lock is released at once; then the entry's lock, held to the end of the command, under which
// the client run is checked again ("stale-client") and the caller's resource again ("stale-document"
// for another reference, "invalid-resource" for another kind).
//
// Lock order: the registry's lock (for the lookup only), the entry's lock, then (an add only) the
// ignore file's path lock, held across read, merge and write. A load takes no path lock: files are
// replaced by rename, so it sees the old or the new file whole.
//
// The file lies in a folder that travels with the document, so neither the folder nor the file is
// reached through a symbolic link at its own path, the file is opened without blocking, and it is
// read only when it is a regular file; anything else is unreadable. A load answers [] for a file it cannot read or
// parse. An add never overwrites what it cannot read: only a missing or zero-byte file counts as empty, and any other
// unreadable or unparsable file refuses the add with "write-failed" and leaves the file as it is.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"

namespace scrivlane::proof {

struct LoadProofIgnorePayload {
  std::string document;  // a document reference (ipc::read_document_ref)
  friend bool operator==(const LoadProofIgnorePayload&, const LoadProofIgnorePayload&) = default;
};

struct AddProofIgnorePayload {
  std::string document;
  std::vector<std::string> keys;  // any strings, in any number
  friend bool operator==(const AddProofIgnorePayload&, const AddProofIgnorePayload&) = default;
};

// {document} or [document] ("struct LoadProofIgnorePayload").
base::Result<LoadProofIgnorePayload> read_load_proof_ignore_payload(const base::Json& value);
// {document, keys} or [document, keys] ("struct AddProofIgnorePayload"); keys a JSON array of
// strings ("invalid type: {}, expected a sequence").
base::Result<AddProofIgnorePayload> read_add_proof_ignore_payload(const base::Json& value);

// The sidecar folder of `source_path` joined with "proof-ignore.json"; "document has no parent
// directory" when the document has no sidecar folder.
base::Result<std::string> proof_ignore_path(std::string_view source_path);

// The keys of the ignore file at `path`, as stored; the empty list when the file is missing,
// unreadable, not a regular file, not UTF-8, not a JSON array of strings, or has anything after
// the array (white space aside). Reports nothing.
std::vector<std::string> read_proof_ignore(std::string_view path);

// The keys an add starts from: the empty list for a missing or zero-byte file; the stored keys
// for a readable list; "the existing list cannot be read" for anything else.
base::Result<std::vector<std::string>> read_proof_ignore_for_add(std::string_view path);

// The file's text for `keys` (see the file form above).
std::string write_proof_ignore_text(const std::vector<std::string>& keys);

// {code "stale-document", detail "document reference was not issued by this backend"}.
ipc::V2CommandError stale_document_error();

// The command's answer: the list as a compact JSON array of strings, or the error.
ipc::CommandAnswer<std::string> reply_ignore_keys(std::expected<std::vector<std::string>, ipc::V2CommandError> keys);

ipc::CommandAnswer<std::string> v2_proof_load_proof_ignore(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<LoadProofIgnorePayload>& envelope);
ipc::CommandAnswer<std::string> v2_proof_add_proof_ignore(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<AddProofIgnorePayload>& envelope);

}  // namespace scrivlane::proof
