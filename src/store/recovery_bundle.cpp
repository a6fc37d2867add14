/*
 * Writes a document's text and its unsaved material edits as a pair of files, and can later tell
 * whether that pair is still intact. The text, the materials JSON and the name prefix are computed
 * once, then offered to the candidate folders in order until one accepts them. Within a folder, a
 * matching newest pair is reused; otherwise both files are staged, filled and renamed into place.
 * Rescuing an open document adds a read-back, whose digests go into the checkpoint that
 * disk_matches_revision compares with the disk. The id source for new names is process-wide state
 * behind a mutex.
 */
#include "store/recovery_bundle.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "base/path.h"
#include "base/sha256.h"
#include "base/utf.h"
#include "document/renderer.h"
#include "files/sidecar.h"
#include "files/staged_write.h"
#include "platform/app_folder.h"
#include "platform/durable_file.h"

namespace scrivlane::store {

namespace {

constexpr size_t kNamePartBytes = 48;
constexpr int kNameAttempts = 128;
constexpr mode_t kBundleFileMode = 0600;
constexpr mode_t kBundleFolderMode = 0700;

// The longest prefix of whole characters of `title` within 48 bytes; "document" when empty.
std::string name_part(std::string_view title) {
  // `end` moves only over whole characters that fit. After 47 ASCII bytes, a two-byte character
  // would end at 49, past 48, so the cut stays at 47.
  size_t end = 0;
  while (end < title.size()) {
    size_t len = 0;
    base::decode_utf8(title, end, len);
    if (end + len > kNamePartBytes) break;
    end += len;
  }
  if (end == 0) return "document";
  return base::utf8_lossy(title.substr(0, end));
}

// An absent text becomes JSON null, while a present but empty one stays an empty string, so a
// reader can tell the two apart.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return base::utf8_lossy(*text);
}

// Looks at the path itself, so a dangling symbolic link counts as existing. An error other than
// ENOENT also counts as existing, which makes the caller pick another name instead of using a
// doubtful one.
bool path_exists(const std::string& path) {
  auto info = platform::lstat_path(path);
  return info.has_value() || !info.error().is(ENOENT);
}

// Creates the bundle folder: its parents as usual, the folder itself 0700.
base::OsResult<void> create_bundle_folder(const std::string& folder) {
  if (auto parent = base::path_parent(folder); parent && !parent->empty()) {
    if (auto made = platform::create_folders(*parent); !made) return made;
  }
  auto made = platform::create_folder(folder, kBundleFolderMode);
  if (made) return {};
  // A folder that is already there is accepted as it stands, without changing its mode; something
  // else at that path keeps the EEXIST failure.
  if (made.error().is(EEXIST)) {
    auto info = platform::stat_path(folder);
    if (info && info->is_dir()) return {};
  }
  return made;
}

// Opens the folder "discarded" in the sidecar folder `sidecar`, creating both when missing (the
// sidecar folder and its parents as usual, "discarded" itself 0700). Both come with the document
// and may come from an archive, so a symbolic link at either's own path is refused with ELOOP
// instead of followed; anything else that is not a folder fails with EEXIST.
base::OsResult<platform::File> open_discarded_folder(const std::string& sidecar) {
  auto parent = files::open_sidecar_dir(sidecar);
  if (!parent) return std::unexpected(std::move(parent.error()));
  const std::string folder = base::join_path(sidecar, kDiscardedFolderName);
  // EEXIST is let through because it does not say what exists there; the open below decides
  // whether it is a real folder.
  if (auto made = platform::create_folder(folder, kBundleFolderMode); !made && !made.error().is(EEXIST)) {
    return std::unexpected(std::move(made.error()));
  }
  // Opened relative to the sidecar folder's descriptor, so replacing the sidecar path after it was
  // opened cannot redirect this step.
  auto opened = platform::open_file_at(*parent, kDiscardedFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  // With O_DIRECTORY and O_NOFOLLOW together, a symbolic link can be reported as ENOTDIR just like
  // a plain file. The lstat separates the two, so a link gives ELOOP and a plain file EEXIST.
  if (!opened && (opened.error().is(ENOTDIR) || opened.error().is(ELOOP))) {
    auto info = platform::lstat_path(folder);
    if (info && info->is_symlink()) return base::os_fail(ELOOP);
    if (opened.error().is(ENOTDIR)) return base::os_fail(EEXIST);
  }
  return opened;
}

// The path that reaches the open folder `folder` through its descriptor, so that a link put in
// place of the folder (or of one of its parents) after it was opened is not followed either.
std::string descriptor_path(const platform::File& folder) { return fmt::format("/proc/self/fd/{}", folder.fd()); }

// A folder a bundle may go to: `folder` as shown in paths and messages; `sidecar` set when it is
// the folder "discarded" of that sidecar folder.
struct Candidate {
  std::string folder;
  std::optional<std::string> sidecar;
};

// A candidate made ready for writing: `via` is the path the files are reached by (the open
// folder's descriptor path for "discarded", held open by `held`; the rescue folder itself).
struct OpenCandidate {
  // Must outlive each use of `via` for "discarded": once the descriptor is closed, its number
  // names nothing or some other file. It stays empty for the rescue folder, which is reached by
  // its plain path.
  platform::File held;
  std::string via;
};

base::OsResult<OpenCandidate> open_candidate(const Candidate& c) {
  if (!c.sidecar) {
    if (auto made = create_bundle_folder(c.folder); !made) return std::unexpected(std::move(made.error()));
    return OpenCandidate{platform::File(), c.folder};
  }
  auto opened = open_discarded_folder(*c.sidecar);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Built before the File is moved into the result, while its descriptor can still be read from
  // `opened`.
  std::string via = descriptor_path(*opened);
  return OpenCandidate{std::move(*opened), std::move(via)};
}

// The newest bundle in `via` with `prefix`, when its two files hold exactly these texts; its name.
std::optional<std::string> reusable_bundle(const std::string& via, std::string_view prefix, std::string_view text,
                                           std::string_view materials) {
  // Reuse is only a saving: a folder that cannot be listed, or a file that cannot be read, leads
  // to a new bundle and not to an error.
  auto names = platform::list_folder(via);
  if (!names) return std::nullopt;
  const std::string* newest = nullptr;
  for (const std::string& name : *names) {
    if (!name.starts_with(prefix) || !name.ends_with(".md")) continue;
    std::string_view stem = base::file_stem(name);
    auto ext = base::file_extension(name);
    if (!ext || *ext != "md" || stem.empty()) continue;
    // Names with the same prefix differ in their ULID, which sorts by creation time, so plain
    // string order finds the newest.
    if (newest == nullptr || name > *newest) newest = &name;
  }
  if (newest == nullptr) return std::nullopt;
  std::string doc_path = base::join_path(via, *newest);
  auto doc_bytes = platform::read_regular_file(doc_path);
  // Only the newest bundle is compared. If the text went from A to B and back to A, the older
  // bundle of A is not reused and a new one is written.
  if (!doc_bytes || *doc_bytes != text) return std::nullopt;
  auto mat_bytes = platform::read_regular_file(recovery_materials_path(doc_path));
  if (!mat_bytes || *mat_bytes != materials) return std::nullopt;
  return *newest;
}

void remove_quietly(const std::string& path) { (void)platform::unlink_path(path); }

std::mutex g_bundle_ids_mu;
base::IdSource g_bundle_ids;  // guarded by g_bundle_ids_mu

std::string fresh_bundle_id() {
  // Held for the whole call, because the source may be replaced from another thread.
  std::lock_guard lock(g_bundle_ids_mu);
  return base::fresh_id(g_bundle_ids);
}

// Puts one bundle into one folder, or finds it there. The path it answers is built from the
// folder's shown name and not from `via`, since a descriptor path would mean nothing after `open`
// is destroyed on return.
base::Result<std::string> write_into(const Candidate& candidate, std::string_view prefix, std::string_view text,
                                     std::string_view materials) {
  const std::string& folder = candidate.folder;
  auto open = open_candidate(candidate);
  if (!open) return base::fail(fmt::format("cannot create {}: {}", base::utf8_lossy(folder), open.error().text()));
  if (auto reused = reusable_bundle(open->via, prefix, text, materials)) return base::join_path(folder, *reused);
  // Opens the folder afresh for writing, which also creates it again if it vanished during the
  // comparison. `via` may be bound only after this assignment, because the assignment replaces the
  // earlier descriptor and its path.
  open = open_candidate(candidate);
  if (!open) return base::fail(fmt::format("cannot create {}: {}", base::utf8_lossy(folder), open.error().text()));
  const std::string& via = open->via;

  // `doc_path` and `mat_path` are the names shown; the files are reached through `via`.
  std::string doc_path;
  std::string mat_path;
  std::string doc_at;
  std::string mat_at;
  bool named = false;
  for (int i = 0; i < kNameAttempts && !named; ++i) {
    std::string base_name = fmt::format("{}{}", prefix, fresh_bundle_id());
    std::string doc_name = fmt::format("{}.md", base_name);
    std::string mat_name = fmt::format("{}.materials.json", base_name);
    doc_path = base::join_path(folder, doc_name);
    mat_path = base::join_path(folder, mat_name);
    doc_at = base::join_path(via, doc_name);
    mat_at = base::join_path(via, mat_name);
    // Both names must be free, as the pair shares one base name. A clash on either draws a new id,
    // and the limit of 128 tries ends the loop even when the id source keeps repeating itself.
    named = !path_exists(doc_at) && !path_exists(mat_at);
  }
  if (!named) return base::fail("cannot allocate a unique recovery bundle");

  // The staging files are created exclusively (never through a link) and renamed into place.
  auto doc_stage = files::create_recovery_staging_file(doc_at, kBundleFileMode);
  if (!doc_stage) {
    return base::fail(fmt::format("cannot stage {}: {}", base::utf8_lossy(doc_path), doc_stage.error().text()));
  }
  auto mat_stage = files::create_recovery_staging_file(mat_at, kBundleFileMode);
  if (!mat_stage) {
    // The document's staging file already exists here and would be left behind otherwise.
    remove_quietly(doc_stage->path);
    return base::fail(fmt::format("cannot stage {}: {}", base::utf8_lossy(mat_path), mat_stage.error().text()));
  }
  auto discard_both = [&] {
    remove_quietly(doc_stage->path);
    remove_quietly(mat_stage->path);
  };

  // Both files are written and flushed before either is committed; the materials go in place
  // first, so a bundle's document is never seen without its materials.
  auto filled = doc_stage->fill(text);
  if (filled) filled = mat_stage->fill(materials);
  if (!filled) {
    (void)doc_stage->file.close();
    (void)mat_stage->file.close();
    discard_both();
    return base::fail(fmt::format("cannot prepare recovery bundle: {}", filled.error().error.text()));
  }
  auto sync_failure = [&](const files::StagedStepError& failed) {
    return base::fail(
        fmt::format("cannot sync recovery directory {}: {}", base::utf8_lossy(folder), failed.error.text()));
  };
  if (auto committed = mat_stage->commit(mat_at, via); !committed) {
    // In a failed rename nothing has reached its final name, so removing the two staging files
    // clears everything.
    if (committed.error().phase == files::StagedWritePhase::Rename) {
      discard_both();
      return base::fail(
          fmt::format("cannot commit {}: {}", base::utf8_lossy(mat_path), committed.error().error.text()));
    }
    // The rename succeeded and a later step failed, so the materials now stand under their final
    // name and must be removed there, while the document is still only staged.
    remove_quietly(doc_stage->path);
    remove_quietly(mat_at);
    return sync_failure(committed.error());
  }
  if (auto committed = doc_stage->commit(doc_at, via); !committed) {
    if (committed.error().phase == files::StagedWritePhase::Rename) {
      // The materials were committed before this, so they are taken back by their final name;
      // otherwise they would remain without a document.
      remove_quietly(doc_stage->path);
      remove_quietly(mat_at);
      return base::fail(
          fmt::format("cannot commit {}: {}", base::utf8_lossy(doc_path), committed.error().error.text()));
    }
    // Both files already have their final names and are left in place. The caller still gets a
    // failure, and a later attempt with the same content can find this pair through
    // reusable_bundle.
    return sync_failure(committed.error());
  }
  return doc_path;
}

}  // namespace

// The ordered JSON type keeps keys in the order they are added, so equal input gives equal bytes.
// reusable_bundle depends on that, since it compares the whole file text.
std::string serialize_recovery_materials(std::string_view source_path, const std::vector<RescueEntry>& materials) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RescueEntry& m : materials) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    fields["note"] = optional_text(m.note);
    fields["title"] = optional_text(m.title);
    fields["cite"] = optional_text(m.cite);
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = base::utf8_lossy(m.id);
    entry["fields"] = std::move(fields);
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["sourcePath"] = base::utf8_lossy(source_path);
  root["materials"] = std::move(list);
  return base::pretty_json(root);
}

// The root title is part of the prefix, so changing it can start a new series of names, and
// bundles under the old title are then not considered for reuse.
std::string recovery_bundle_prefix(const OpenDocument& doc) {
  base::Sha256Bytes digest = base::sha256(base::utf8_lossy(doc.source_path));
  return fmt::format("{}-{}-", name_part(doc.root_title), base::hex_lower(digest.data(), 8));
}

// Must agree with the names built in write_into, because the reuse check and the read-back find
// the materials file through it. A path without ".md" just gets the suffix: "notes" becomes
// "notes.materials.json".
std::string recovery_materials_path(std::string_view document_path) {
  std::string_view p = document_path;
  if (p.ends_with(".md")) p.remove_suffix(3);
  return fmt::format("{}.materials.json", p);
}

base::Result<std::string> write_recovery_bundle(const OpenDocument& doc, const std::vector<RescueEntry>& materials,
                                                const std::optional<std::string>& rescue_folder) {
  const std::string text = document::render_document_text(doc.model);
  const std::string serialized = serialize_recovery_materials(doc.source_path, materials);
  const std::string prefix = recovery_bundle_prefix(doc);

  std::vector<Candidate> candidates;
  // The sidecar folder is put first, so the rescue folder is tried only after a failure there or
  // when the document has no sidecar folder.
  if (auto sidecar = files::sidecar_dir(doc.source_path)) {
    candidates.push_back({base::join_path(*sidecar, kDiscardedFolderName), *sidecar});
  }
  if (rescue_folder) candidates.push_back({*rescue_folder, std::nullopt});
  if (candidates.empty()) return base::fail("document has no recovery directory");

  std::optional<base::Error> first_error;
  for (const Candidate& folder : candidates) {
    auto written = write_into(folder, prefix, text, serialized);
    if (written) return written;
    if (!first_error) first_error = written.error();
  }
  // `first_error` is set here: the empty list was refused above, so the loop ran at least once and
  // each pass either returned or failed.
  return base::fail(*first_error);
}

// The document record is touched only after both files were read back, so on any failure it stays
// dirty with its former checkpoint. The digests come from the bytes on disk, not from the text in
// memory.
base::Result<std::string> rescue_open_document(OpenDocument& doc, const std::vector<RescueEntry>& materials,
                                               const std::optional<std::string>& rescue_folder,
                                               const std::optional<std::string>& payload_digest) {
  auto written = write_recovery_bundle(doc, materials, rescue_folder);
  if (!written) return written;
  const std::string& doc_path = *written;
  auto doc_bytes = platform::read_regular_file(doc_path);
  if (!doc_bytes) {
    return base::fail(
        fmt::format("cannot verify recovery document {}: {}", base::utf8_lossy(doc_path), doc_bytes.error().text()));
  }
  const std::string mat_path = recovery_materials_path(doc_path);
  auto mat_bytes = platform::read_regular_file(mat_path);
  if (!mat_bytes) {
    return base::fail(
        fmt::format("cannot verify recovery details {}: {}", base::utf8_lossy(mat_path), mat_bytes.error().text()));
  }
  doc.dirty = false;
  // The values are given by position, so they must keep the order of the fields in
  // RecoveryCheckpoint.
  doc.recovery_checkpoint = RecoveryCheckpoint{
      doc_path,
      mat_path,
      clone_rescue_materials(materials),
      payload_digest,
      base::sha256(*doc_bytes),
      base::sha256(*mat_bytes),
      doc.revision,
  };
  return doc_path;
}

// The cheap comparisons come first: a checkpoint of revision 7 asked about revision 8 answers
// false without reading a file. An unreadable file also answers false.
bool disk_matches_revision(uint64_t revision, const RecoveryCheckpoint& checkpoint,
                           const std::optional<std::string>& payload_digest) {
  if (checkpoint.revision != revision) return false;
  // Without a given digest the recorded one is ignored; with one, a checkpoint that recorded none
  // does not match.
  if (payload_digest && checkpoint.payload_digest != payload_digest) return false;
  auto doc_bytes = platform::read_regular_file(checkpoint.document_path);
  if (!doc_bytes || base::sha256(*doc_bytes) != checkpoint.document_digest) return false;
  auto mat_bytes = platform::read_regular_file(checkpoint.materials_path);
  return mat_bytes && base::sha256(*mat_bytes) == checkpoint.materials_digest;
}

std::vector<RescueEntry> clone_rescue_materials(const std::vector<RescueEntry>& materials) { return materials; }

std::vector<RescueEntry> sorted_rescue_materials(const std::vector<RescueEntry>& materials) {
  std::vector<RescueEntry> out = materials;
  std::stable_sort(out.begin(), out.end());
  return out;
}

void set_recovery_bundle_ids_for_testing(base::IdSource ids) {
  // The same lock as in fresh_bundle_id, so the source is never swapped while an id is being drawn
  // from it.
  std::lock_guard lock(g_bundle_ids_mu);
  g_bundle_ids = std::move(ids);
}

std::optional<std::string> resolve_rescue_dir_quiet() {
  auto folder = platform::app_folder_entry(kRescueFolderName);
  // The error is dropped on purpose of the signature: passing the empty result to
  // write_recovery_bundle leaves just the sidecar folder as a candidate.
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

}  // namespace scrivlane::store
