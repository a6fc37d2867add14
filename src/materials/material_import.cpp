/*
 * Brings a file from disk into a materials folder in two stages. StagedBlob::copy_in does the long
 * part, copying and flushing into a staging file; place_imported_file then renames that file,
 * writes the record pointing at it and logs the event. The StagedBlob carries the open folder and
 * both names from one stage to the other. The duty to remove the file on failure passes from its
 * destructor to a guard inside place_imported_file once the rename has succeeded.
 */
#include "materials/material_import.h"

#include <fcntl.h>

#include <array>
#include <utility>

#include "base/path.h"
#include "base/time.h"
#include "base/utf.h"
#include "files/durable_write.h"
#include "journal/journal_append.h"
#include "journal/journal_event.h"
#include "materials/material_command_support.h"
#include "materials/material_file.h"
#include "materials/material_store.h"

namespace scrivlane::materials {

namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view mime;
};

// Extensions must be written in lower case here, since the lookup lowers only the text it is
// given.
constexpr MimeRow kMimeTypes[] = {
    {"md", "text/plain"},   {"markdown", "text/plain"}, {"txt", "text/plain"},      {"png", "image/png"},
    {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},     {"gif", "image/gif"},       {"svg", "image/svg+xml"},
    {"webp", "image/webp"}, {"heic", "image/heic"},     {"pdf", "application/pdf"}, {"m4a", "audio/mp4"},
    {"mp4", "audio/mp4"},   {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},       {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"}, {"caf", "audio/x-caf"},
};

// Lowers A to Z by hand, so the result does not depend on the locale; bytes outside that range
// must match exactly.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

base::Error copy_error(std::string_view text) { return base::Error("cannot copy file: " + std::string(text)); }

}  // namespace

std::string_view import_mime_type(std::optional<std::string_view> extension) {
  if (extension) {
    for (const MimeRow& row : kMimeTypes) {
      if (equals_ascii_lower(*extension, row.extension)) return row.mime;
    }
  }
  return "application/octet-stream";
}

base::Result<StagedBlob> StagedBlob::copy_in(std::string_view materials_folder, std::string_view source_path,
                                             std::string id, uint64_t bytes) {
  const std::string blobs_path = base::join_path(materials_folder, "blobs");
  auto blobs_error = [](const base::OsError& error) { return base::fail("cannot create blobs dir: " + error.text()); };
  // The materials folder first, so that a link at it or at the sidecar folder is refused too.
  if (auto made = files::create_record_folder(materials_folder); !made) return blobs_error(made.error());
  if (auto made = files::create_record_folder(blobs_path); !made) return blobs_error(made.error());
  // O_NOFOLLOW guards only the last component of a path. Opening "blobs" relative to the folder
  // just opened avoids walking the longer path again, where a component could have been exchanged
  // since.
  auto materials = platform::open_file(materials_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!materials) return blobs_error(materials.error());
  auto blobs = platform::open_file_at(*materials, "blobs", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!blobs) return blobs_error(blobs.error());

  // The source is opened without blocking: a FIFO swapped in after it was examined must not hold
  // the pool thread, and only a regular file is copied.
  auto source = platform::open_file(source_path, O_RDONLY | O_NONBLOCK);
  if (!source) return std::unexpected(copy_error(source.error().text()));
  auto info = platform::stat_file(*source);
  if (!info) return std::unexpected(copy_error(info.error().text()));
  // The check is made on the open descriptor, not the path, so the file examined is the very one
  // copied.
  if (!info->is_regular()) return std::unexpected(copy_error("not a regular file"));

  StagedBlob staged;
  staged.materials_folder = std::string(materials_folder);
  staged.id = std::move(id);
  staged.bytes = bytes;
  std::optional<std::string_view> name = base::path_file_name(source_path);
  if (name) {
    staged.filename = base::utf8_lossy(*name);
    if (auto extension = base::file_extension(*name); extension && !extension->empty()) {
      staged.extension = base::utf8_lossy(*extension);
    }
  }
  // For id "01J" and source "scan.PDF" the placed name is "01J.PDF", the blob "blobs/01J.PDF" and
  // the staging name ".01J.importing". The case of the extension is kept; the media type lookup
  // ignores it.
  staged.placed_name_ = staged.extension ? staged.id + "." + *staged.extension : staged.id;
  staged.blob = "blobs/" + staged.placed_name_;
  staged.staging_name_ = "." + staged.id + ".importing";
  staged.staging_path = base::join_path(blobs_path, staged.staging_name_);

  // O_EXCL refuses a staging name that already exists. At that point blobs_ is not yet set, so the
  // destructor leaves the existing file alone.
  auto target = platform::open_file_at(*blobs, staged.staging_name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (!target) return std::unexpected(copy_error(target.error().text()));
  staged.blobs_ = std::move(*blobs);  // from here on, dropping `staged` removes the staging file
  if (auto copied = platform::copy_file_contents(*source, *target); !copied) {
    return std::unexpected(copy_error(copied.error().text()));
  }
  // The contents are flushed before copy_in returns, so the later rename can't give the final name
  // to data that is not yet on the device.
  if (auto synced = platform::sync_file(*target); !synced) return std::unexpected(copy_error(synced.error().text()));
  // The close is checked as well, because some file systems report a failed write only then.
  if (auto closed = target->close(); !closed) return std::unexpected(copy_error(closed.error().text()));
  return staged;
}

StagedBlob::~StagedBlob() {
  // Removes the file only when this object created it and it still has its staging name: an open
  // blobs_ marks the first, placed the second.
  if (!placed && blobs_.is_open() && !staging_name_.empty()) (void)platform::unlink_at(blobs_, staging_name_);
}

// The order is rename, folder flush, record, journal. A record is written only once its file is in
// place, and the journal reports only a material whose record was written.
base::Result<MaterialSummary> place_imported_file(std::string_view document_path, StagedBlob& staged,
                                                  std::string_view anchor, std::string_view anchor_title,
                                                  const std::optional<std::string>& note) {
  if (auto renamed = platform::rename_at(staged.blobs_, staged.staging_name_, staged.blobs_, staged.placed_name_);
      !renamed) {
    return base::fail("cannot place file: " + renamed.error().text());
  }
  // The staging name is gone after the rename, so the StagedBlob's destructor has nothing left to
  // remove and the guard below takes over.
  staged.placed = true;
  // Until its record is written the placed file is removed again on every way out, an exception
  // included (a failed removal is ignored).
  struct PlacedFile {
    StagedBlob& staged;
    bool kept = false;
    ~PlacedFile() {
      if (!kept) (void)platform::unlink_at(staged.blobs_, staged.placed_name_);
    }
  } placed{staged};
  // The record must never outlive its file: the new name is made durable before the record is.
  if (auto flushed = platform::sync_open_folder(staged.blobs_); !flushed) {
    return base::fail("cannot place file: " + flushed.error().text());
  }

  // Taken once, so that both times of a new record are equal.
  const std::string now = base::now_utc_timestamp();
  MaterialFile record{
      .id = staged.id,
      .anchor = std::string(anchor),
      .anchor_title = std::string(anchor_title),
      .kind = "file",
      .note = trim_optional_text(note),
      .created_at = now,
      .updated_at = now,
      .blob = staged.blob,
      .filename = staged.filename,
      .mime = std::string(import_mime_type(staged.extension)),
      .bytes = staged.bytes,
  };
  // Returning here runs the guard, which removes the placed file that no record refers to.
  if (auto written = write_material_file(staged.materials_folder, record); !written) {
    return std::unexpected(std::move(written.error()));
  }
  // Set before the journal is touched: the record now refers to the file, so even an exception
  // from the steps below must not remove it.
  placed.kept = true;
  const std::array<nlohmann::json, 1> events{journal::make_journal_event(
      "material-collect", anchor, {{"material", staged.id}, {"kind", "file"}, {"bytes", staged.bytes}})};
  journal::append_journal_best_effort(document_path, events);
  return material_summary(record, staged.materials_folder);
}

}  // namespace scrivlane::materials
