// Importing a file from the user's disk as a material of kind "file": the copy into the "blobs"
// folder of the materials folder under a hidden staging name, then its placing under the name the
// record keeps.
//
// "blobs" lies in the sidecar folder, which travels with the document and may come from anywhere:
// it is created refusing a symbolic link at its path (files::create_record_folder), opened without
// following one, and every later step (the staging file's creation, the rename, the flush, the
// removals) works through that open folder, so a link planted on the way never leads a file
// elsewhere. The source is the user's own path and is followed, but it is opened without blocking
// and copied only when it is a regular file (a FIFO would hang the copy, /dev/zero fill the disk).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "materials/material_summary.h"
#include "platform/durable_file.h"

namespace scrivlane::materials {

// The media type a file gets by its extension, compared after ASCII lower-casing: the table of
// text, image, document and audio types; "application/octet-stream" for anything else and for no
// extension.
std::string_view import_mime_type(std::optional<std::string_view> extension);

// A copy in progress: the copied file under its staging name ".{id}.importing" in "blobs", and
// what its record will say. Dropping one that was never placed removes the staging file (a failed
// removal is ignored), so every failure after the copy began leaves nothing behind.
class StagedBlob {
 public:
  // Copies `source_path` (size `bytes` as examined before) into a new staging file of `id` in the
  // "blobs" folder of `materials_folder`, creating that folder, and flushes the copy to the device;
  // no lock is needed. The blob is "blobs/{id}.{extension}" (the extension of the last path
  // component as it stands, invalid UTF-8 replaced) or "blobs/{id}" without one.
  //
  // Failures: "cannot create blobs dir: {error}" (also a link at "blobs" or its folder: ELOOP),
  // "cannot copy file: {error}" for the open of the source, "not a regular file" when it is none,
  // the staging file's creation, the copy, its flush and its close.
  static base::Result<StagedBlob> copy_in(std::string_view materials_folder, std::string_view source_path,
                                          std::string id, uint64_t bytes);

  StagedBlob(StagedBlob&& other) noexcept = default;
  StagedBlob& operator=(StagedBlob&&) = delete;
  StagedBlob(const StagedBlob&) = delete;
  StagedBlob& operator=(const StagedBlob&) = delete;
  ~StagedBlob();

  std::string materials_folder;
  std::string staging_path;             // "{materials}/blobs/.{id}.importing"
  std::string blob;                     // relative to the materials folder
  std::optional<std::string> filename;  // the source's last component, as text
  std::optional<std::string> extension;
  std::string id;
  uint64_t bytes = 0;
  bool placed = false;

 private:
  StagedBlob() = default;
  friend base::Result<MaterialSummary> place_imported_file(std::string_view, StagedBlob&, std::string_view,
                                                           std::string_view, const std::optional<std::string>&);

  platform::File blobs_;  // the open "blobs" folder
  std::string staging_name_;
  std::string placed_name_;
};

// The placing of a staged copy, with the open document's state lock held by the caller: renames
// the staging file to its blob name and flushes "blobs" ("cannot place file: {error}"; after a
// failed flush the placed file is removed again), writes the record (anchor, its title, the
// trimmed note, now as both times, the blob, file name, media type and size; a failed write
// removes the placed file and answers the write's text), appends one "material-collect" event
// ("material", "kind" "file", "bytes") to the journal of `document_path` (a failure only stored),
// and answers the record's summary.
base::Result<MaterialSummary> place_imported_file(std::string_view document_path, StagedBlob& staged,
                                                  std::string_view anchor, std::string_view anchor_title,
                                                  const std::optional<std::string>& note);

}  // namespace scrivlane::materials
