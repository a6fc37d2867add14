// The material store: the folder of a document's material records, the id rule, and reading,
// writing and listing records. Errors are plain texts that the material commands translate at
// their edge.
//
// Record files lie in the sidecar folder, which travels with the document and may come from
// anywhere: every record is read through a non-blocking open that follows no symbolic link at the
// record's path and accepts only a regular file, so a FIFO, device or link planted there is an
// ordinary read failure and never hangs the caller. Records are replaced only by rename (see
// files/durable_write.h), so a reader without a lock sees a whole record, old or new.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "files/path_lock.h"
#include "materials/material_file.h"

namespace scrivlane::materials {

// The folder "materials" in the sidecar folder of `document_path`; "document has no parent
// directory" when the path has none. The disk is not touched.
base::Result<std::string> materials_dir(std::string_view document_path);

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_"; else "invalid material id".
base::Result<void> validate_material_id(std::string_view id);

// True when `blob` names a file inside the "blobs" folder of the materials folder: a relative
// path whose first component is exactly "blobs", followed by at least one further name, with no
// ".." component anywhere (empty and "." components between names are passed over). Only such a
// "blob" is ever joined to the folder: a record may come from anywhere, and "/home/u/.ssh/x" or
// "blobs/../../x" must not lead outside it.
bool is_blob_inside_blobs(std::string_view blob);

// The process-wide lock of the record file of `id` in `folder`. Whoever changes an existing record
// holds it from before the read until after the write.
files::PathMutex material_file_lock(std::string_view folder, std::string_view id);

// The record of `id`: "invalid material id" (nothing touched), "cannot read material: {error}"
// (missing, unreadable, not a regular file, a link, or not UTF-8: "stream did not contain valid
// UTF-8"), "bad material file: {reader's text}", or "material id mismatch (file does not match
// its name)".
base::Result<MaterialFile> read_material_file(std::string_view folder, std::string_view id);

// Creates the folder with its parents, refusing a symbolic link at the folder or at the sidecar
// folder ("cannot create materials dir: {error}", see files::create_record_folder), then replaces
// "{id}.json" through the staging file "{id}.json.tmp~"; on failure the staging file is removed
// and the text is "cannot write material: {error}", the previous record being kept. The id is not
// checked: callers pass fresh, validated or listed ids.
base::Result<void> write_material_file(std::string_view folder, const MaterialFile& record);

// Every record of the folder that reads and parses and whose id equals its file stem, in the
// order the folder lists them; entries without the extension "json" (exactly), unreadable or
// misnamed ones are skipped. A folder that cannot be listed gives the empty list. No lock taken.
// A large folder is read and parsed on up to eight threads (the caller's and a pool of the
// store's own), each entry into its own slot, so the order is the folder's all the same.
std::vector<MaterialFile> list_material_files(std::string_view folder);

}  // namespace scrivlane::materials
