/*
 * Builds a new open-document record from text and, for text read from disk, ties it to the file.
 * Both readers fetch the bytes from the canonical path, check them and pass them to
 * load_and_bind_document. That function gets the record from load_document, registers the text as
 * this process's own version, and then repairs and saves. Errors name the source path, the one the
 * user knows.
 */
#include "store/document_loading.h"

#include <fmt/format.h>

#include "base/sha256.h"
#include "base/utf.h"
#include "document/parser.h"
#include "files/observation_registry.h"
#include "platform/durable_file.h"
#include "store/source_save.h"

namespace scrivlane::store {

namespace {

std::string unreadable(std::string_view source_path, std::string_view error) {
  // A path may hold bytes that are not UTF-8, so it is converted before it goes into the message.
  return fmt::format("cannot read {}: {}", base::utf8_lossy(source_path), error);
}

// The bytes of the file, or the "cannot read" text.
base::Result<std::string> read_bytes(std::string_view source_path, std::string_view canonical_path) {
  auto bytes = platform::read_file(canonical_path);
  if (!bytes) return base::fail(unreadable(source_path, bytes.error().text()));
  return std::move(*bytes);
}

base::Result<void> require_utf8(std::string_view source_path, std::string_view bytes) {
  if (!base::is_valid_utf8(bytes)) return base::fail(unreadable(source_path, "stream did not contain valid UTF-8"));
  return {};
}

}  // namespace

base::Result<OpenDocument> load_document(std::string_view source_path, std::string_view canonical_path,
                                         std::string_view text, const base::IdSource& ids) {
  // Taken before the parse, so running out fails early. A load that fails later has still used up
  // its number, which leaves a gap in the sessions.
  auto session = next_document_session();
  if (!session) return std::unexpected(std::move(session.error()));
  OpenDocument doc;
  doc.source_path = std::string(source_path);
  doc.canonical_path = std::string(canonical_path);
  // The title follows the name the document was opened by: /links/Shown.md gives "Shown", whatever
  // file it leads to.
  doc.root_title = root_title_for_path(source_path);
  doc.model = document::parse_document(text, doc.root_title, /*normalize_headings=*/true, ids);
  doc.session = *session;
  doc.revision = 1;
  return doc;
}

base::Result<OpenDocument> load_and_bind_document(std::string_view source_path, std::string_view canonical_path,
                                                  std::string_view text) {
  auto loaded = load_document(source_path, canonical_path, text);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Must come before the saves below, so that a disk check knows the text just read as this
  // process's own.
  files::record_written_witness(canonical_path, text);
  OpenDocument& doc = *loaded;
  // Both repairs run as separate statements; joined in one || condition, a successful adoption
  // would skip the epi values.
  const bool adopted = document::adopt_role_nodes(doc.model);
  const bool normalized = document::normalize_epi_values(doc.model);
  if (doc.model.rewritten) {
    // The file lacks markers the model now carries: write them at once.
    if (auto saved = save_source(doc, SaveWitness::CheckFirst()); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    doc.model.rewritten = false;
    doc.model.roles_repaired = false;
  } else if (adopted || normalized || doc.model.roles_repaired) {
    // Set before the attempt, so it stays set if the save fails; a successful save clears it.
    doc.needs_save = true;
    (void)save_source(doc, SaveWitness::CheckFirst());  // on failure the user saves later
    // Cleared either way, because needs_save now records any work left.
    doc.model.roles_repaired = false;
  }
  // doc is a reference, so without the move the whole record would be copied.
  return std::move(doc);
}

base::Result<OpenDocument> read_document_file(std::string_view source_path, std::string_view canonical_path) {
  auto bytes = read_bytes(source_path, canonical_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto text = require_utf8(source_path, *bytes); !text) return std::unexpected(std::move(text.error()));
  return load_and_bind_document(source_path, canonical_path, *bytes);
}

base::Result<OpenDocument> reload_from_disk_checked(std::string_view source_path, std::string_view canonical_path,
                                                    std::string_view expected_digest) {
  auto bytes = read_bytes(source_path, canonical_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Comes before the UTF-8 check, so a file changed into invalid text is reported as changed, not
  // as unreadable. The bytes hashed here are the ones loaded below, with no second read in
  // between.
  if (base::sha256_text(*bytes) != expected_digest) return base::fail_rv("external-change");
  if (auto text = require_utf8(source_path, *bytes); !text) return std::unexpected(std::move(text.error()));
  return load_and_bind_document(source_path, canonical_path, *bytes);
}

}  // namespace scrivlane::store
