/*
 * Loads and extends the list of ignored keys kept beside a document. Both commands go through
 * with_issued_document, which runs their body on the issued entry and turns the keys it returns
 * into a JSON answer. A load takes the lenient reader, where a failure becomes an empty list; an
 * add takes the strict one, so that a list it cannot understand is refused and not replaced. The
 * add then merges, sorts, writes by way of a staging file and drops the kept spelling guesses, all
 * under the path lock.
 */
#include "proof/ignore_list.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <variant>

#include "base/json_messages.h"
#include "base/json_writer.h"
#include "base/utf.h"
#include "client/bootstrap_client_registry.h"
#include "client/issued_document_guard.h"
#include "files/durable_write.h"
#include "files/path_lock.h"
#include "files/sidecar.h"
#include "ipc/document_ref.h"
#include "ipc/guards.h"
#include "platform/durable_file.h"
#include "proof/ignore_keys.h"
#include "proof/spell_guess_cache.h"
#include "store/issued_document_registry.h"

namespace scrivlane::proof {

namespace {

constexpr std::string_view kIgnoreFile = "proof-ignore.json";
constexpr std::string_view kStagingFile = "proof-ignore.json.tmp~";
constexpr std::string_view kNoParent = "document has no parent directory";
constexpr std::string_view kUnreadableList = "the existing list cannot be read";

// The keys of a file's text, or none when it is not a UTF-8 JSON array of strings.
std::optional<std::vector<std::string>> parse_keys(std::string_view text) {
  // A byte order mark is no white space, though the JSON parser would pass over it.
  if (!base::is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  std::optional<base::Json> value = base::parse_json(text);
  if (!value) return std::nullopt;
  auto keys = read_ignore_keys(*value);
  if (!keys) return std::nullopt;
  return std::move(*keys);
}

// The sidecar folder of a path formed by proof_ignore_path.
std::string_view folder_of(std::string_view path) { return path.substr(0, path.size() - kIgnoreFile.size() - 1); }

// The bytes of the ignore file at `path` (as proof_ignore_path forms it): its sidecar folder is
// opened without following a symbolic link at its own path, the file inside it without following
// one either and without blocking, and only a regular file is read.
base::OsResult<std::string> read_ignore_file(std::string_view path) {
  // Only a path ending in "/proof-ignore.json" can be split into folder and file; the slash test
  // keeps out a name such as "my-proof-ignore.json". The size test must come first, since the
  // index would wrap below zero for a bare file name.
  if (!path.ends_with(kIgnoreFile) || path.size() == kIgnoreFile.size() ||
      path[path.size() - kIgnoreFile.size() - 1] != '/') {
    return platform::read_regular_file(path);
  }
  // O_NOFOLLOW governs just the last component of a path, so the folder is opened on its own and
  // the file then by name relative to that descriptor. Renaming the folder in between does not
  // change which file is read.
  auto folder = platform::open_file(folder_of(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto file = platform::open_regular_file_at(*folder, kIgnoreFile, O_RDONLY);
  if (!file) return std::unexpected(std::move(file.error()));
  return platform::read_all(*file);
}

// The issued-document guards, then `body` under the entry's lock, its keys answered as a list.
template <class Body>
ipc::CommandAnswer<std::string> with_issued_document(const ipc::CommandContext& context, const ipc::CallerScope& scope,
                                                     const std::string& document, Body body) {
  return client::with_issued_document(
      context, scope, document, [&](const store::IssuedDocument& entry) { return reply_ignore_keys(body(entry)); });
}

std::expected<std::vector<std::string>, ipc::V2CommandError> add_keys(const store::IssuedDocument& entry,
                                                                      const std::vector<std::string>& keys) {
  auto path = proof_ignore_path(entry.document_path);
  if (!path) return std::unexpected(ipc::V2CommandError::with_detail("write-failed", std::string(kNoParent)));
  // The handle is declared before the guard because locals are destroyed in reverse order: the
  // mutex is unlocked before its handle goes.
  files::PathMutex path_mutex = files::path_lock(*path);
  std::lock_guard path_held(*path_mutex);

  auto stored = read_proof_ignore_for_add(*path);
  if (!stored) {
    return std::unexpected(
        ipc::V2CommandError::with_detail("write-failed", "cannot write ignore list: " + std::string(kUnreadableList)));
  }
  std::vector<std::string> list = std::move(*stored);
  // Room for every key first: the views below point into the list's strings, which must not move.
  list.reserve(list.size() + keys.size());
  std::unordered_set<std::string_view> present(list.begin(), list.end());
  for (const std::string& key : keys) {
    // insert reports false for a key already stored or already added by this request: stored "c",
    // "a", "a" with "b", "b", "c" added gains a single "b". The second stored "a" stays, as
    // nothing is taken out of the list.
    if (present.insert(key).second) list.push_back(key);
  }
  // Strings compare byte by byte, so "spell:B" comes before "spell:a". Sorting moves the strings
  // about, so the views in the set must not be used after this line.
  std::stable_sort(list.begin(), list.end());

  const std::string_view folder = folder_of(*path);
  // On a first add the folder may not exist yet: the read above took its absence for an empty
  // list, and it is made only now.
  if (auto made = files::open_sidecar_dir(folder); !made) {
    return std::unexpected(
        ipc::V2CommandError::with_detail("write-failed", "cannot create sidecar dir: " + made.error().text()));
  }
  // The staging file sits in the same folder as its target because a rename cannot cross file
  // systems. If the write fails, the file is removed and the result of that removal ignored, so
  // that the write's own error is the one reported.
  const std::string staging = std::string(folder) + "/" + std::string(kStagingFile);
  if (auto written = files::write_file_durably(*path, staging, write_proof_ignore_text(list)); !written) {
    (void)platform::unlink_path(staging);
    return std::unexpected(
        ipc::V2CommandError::with_detail("write-failed", "cannot write ignore list: " + written.error().text()));
  }
  // The spelling guesses kept across checks are forgotten whenever an ignore list changes.
  drop_kept_spell_guesses();
  return list;
}

}  // namespace

base::Result<LoadProofIgnorePayload> read_load_proof_ignore_payload(const base::Json& value) {
  // Built on the first call and reused by later ones; C++ runs the initialisation of a local
  // static once even when threads arrive together.
  static const auto record = base::JsonRecord<LoadProofIgnorePayload>::structure(
      "LoadProofIgnorePayload",
      {base::json_member("document", &LoadProofIgnorePayload::document, ipc::read_document_ref)});
  return record.read(value);
}

base::Result<AddProofIgnorePayload> read_add_proof_ignore_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<AddProofIgnorePayload>::structure(
      "AddProofIgnorePayload", {base::json_member("document", &AddProofIgnorePayload::document, ipc::read_document_ref),
                                base::json_member("keys", &AddProofIgnorePayload::keys, read_ignore_keys)});
  return record.read(value);
}

// "/docs/Book.md" gives "/docs/Book.rv/proof-ignore.json". folder_of cuts off the file name and
// one slash by length alone, so it depends on this exact shape.
base::Result<std::string> proof_ignore_path(std::string_view source_path) {
  std::optional<std::string> folder = files::sidecar_dir(source_path);
  if (!folder) return base::fail(std::string(kNoParent));
  return *folder + "/" + std::string(kIgnoreFile);
}

// The result does not tell an unreadable file from an empty list, so it must not be the base of a
// write.
std::vector<std::string> read_proof_ignore(std::string_view path) {
  auto text = read_ignore_file(path);
  if (!text) return {};
  return parse_keys(*text).value_or(std::vector<std::string>{});
}

base::Result<std::vector<std::string>> read_proof_ignore_for_add(std::string_view path) {
  auto text = read_ignore_file(path);
  if (!text) {
    // A missing sidecar folder gives ENOENT just as a missing file does. Other errors, such as the
    // one for a symbolic link, end in the refusal.
    if (text.error().is(ENOENT)) return std::vector<std::string>{};
    return base::fail(std::string(kUnreadableList));
  }
  // Zero bytes are no valid JSON, so this case has to be let through before parse_keys, which
  // would refuse it. A file holding only blanks is not empty and is refused.
  if (text->empty()) return std::vector<std::string>{};
  std::optional<std::vector<std::string>> keys = parse_keys(*text);
  if (!keys) return base::fail(std::string(kUnreadableList));
  return std::move(*keys);
}

std::string write_proof_ignore_text(const std::vector<std::string>& keys) {
  // Without this case the code below would give "[", two line feeds and "]".
  if (keys.empty()) return "[]";
  std::string out = "[\n";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ",\n";
    out += "  ";
    base::append_json_string(out, keys[i]);
  }
  out += "\n]";
  return out;
}

ipc::V2CommandError stale_document_error() { return client::unissued_document_error(); }

ipc::CommandAnswer<std::string> reply_ignore_keys(std::expected<std::vector<std::string>, ipc::V2CommandError> keys) {
  if (!keys) return std::unexpected(std::move(keys.error()));
  base::JsonWriter w;
  w.begin_array();
  for (const std::string& key : *keys) w.string(key);
  w.end_array();
  return w.take();
}

ipc::CommandAnswer<std::string> v2_proof_load_proof_ignore(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<LoadProofIgnorePayload>& envelope) {
  return with_issued_document(
      context, envelope.caller, envelope.payload.document,
      [](const store::IssuedDocument& entry) -> std::expected<std::vector<std::string>, ipc::V2CommandError> {
        auto path = proof_ignore_path(entry.document_path);
        // Without a sidecar folder there can be no list, so a load answers empty where an add
        // reports "write-failed".
        if (!path) return std::vector<std::string>{};
        return read_proof_ignore(*path);
      });
}

ipc::CommandAnswer<std::string> v2_proof_add_proof_ignore(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<AddProofIgnorePayload>& envelope) {
  return with_issued_document(
      context, envelope.caller, envelope.payload.document,
      [&envelope](const store::IssuedDocument& entry) { return add_keys(entry, envelope.payload.keys); });
}

}  // namespace scrivlane::proof
