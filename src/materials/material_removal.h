// Removing a material's files: its record and the stored copy of an imported file.
//
// The materials folder travels with the document and may come from anywhere, so a removal never
// follows a symbolic link: the materials folder and every folder below it on the way to the file
// are opened O_DIRECTORY|O_NOFOLLOW, and the file is removed by its last name in the last folder
// (unlinkat). A "blobs" planted as a link to another folder therefore leaves the file there alone.
#pragma once

#include <string_view>

#include "base/error.h"

namespace scrivlane::materials {

// Removes "{id}.json" from `folder`: "cannot delete material: {error}" when the folder cannot be
// opened that way (a link included) or the name cannot be removed; nothing is changed then.
base::Result<void> remove_material_record(std::string_view folder, std::string_view id);

// Removes the stored file `blob` of a record when it names a file inside the "blobs" folder
// (is_blob_inside_blobs); a "blob" of any other form is left alone. True when a file was removed;
// every failure (the file already gone, a link on the way, a folder at the last name) is false.
bool remove_material_blob(std::string_view folder, std::string_view blob);

}  // namespace scrivlane::materials
