// Pasted images: the bytes of an image the writer pasted into a section's body, stored as a new
// file in the folder beside the document that is named after it ("Novel.md" keeps its images in
// "Novel.assets"), answered with the relative link the body refers to it by.
//
// Nothing else is recorded (no journal event, no record): the image belongs to the document only
// through the link the page writes into a body. `DocState` is not taken; the issued document's
// lock orders saves for one document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_reader.h"
#include "ipc/caller_scope.h"
#include "ipc/command_context.h"

namespace scrivlane::materials {

struct SaveAssetPayload {
  std::string document;  // a canonical document reference
  std::string mime;
  std::string bytes;  // standard Base64
};

// An object with exactly "document", "mime" and "bytes" in any order, or an array of the three
// in that order.
base::Result<SaveAssetPayload> read_save_asset_payload(const base::Json& value);

// The saved image: its link relative to the document's folder and its size.
struct SavedAsset {
  std::string path;  // "{assets folder name}/{id}.{extension}"
  uint64_t bytes = 0;

  // {"path":…,"bytes":…}, compact.
  std::string to_json() const;
};

// The extension of an image media type the body can render: "image/png" png, "image/jpeg" jpg,
// "image/gif" gif, "image/webp" webp (exact comparison); none for any other.
std::optional<std::string_view> asset_extension(std::string_view mime);

// The assets folder's name for a document file's name: the name without a final ".markdown" or
// else ".md" (compared ASCII case-insensitively), followed by ".assets".
std::string assets_folder_name(std::string_view document_name);

// Saves the payload's image, the first failure answering:
//   1. to 5. client::with_issued_document with the payload's document (the caller guards, the
//      issued entry, whose lock is held to the end, the client again and the entry's path);
//   6. the media type: {"invalid-target", "{mime} is not an image the body can render"};
//   7. the Base64 text (decode_image_base64): "invalid-target" with its text, the size tested
//      before anything of that size is allocated;
//   8. the document's folder ("document has no parent directory") and UTF-8 name ("document name
//      is not valid UTF-8"), both "invalid-target";
//   10. the assets folder created with its parents: {"write-failed", "cannot create assets dir: …"};
//   11. both folders resolved: "cannot resolve document directory: …", "cannot resolve assets
//      dir: …" ("write-failed");
//   12. the resolved assets folder inside the resolved document folder, else {"invalid-target",
//      "{name} resolves outside the document's directory"}: an assets folder that links elsewhere
//      is refused;
//   14. the image written to ".{id}.{ext}.tmp", flushed, closed, renamed to "{id}.{ext}" and the
//      assets folder flushed, so that a saved body never links an image a power loss took away.
//      Any failure: {"write-failed", "cannot write asset: …"}, with the staging file (or, after
//      the rename, the image) removed.
ipc::CommandAnswer<SavedAsset> save_asset(const ipc::CommandContext& context, const ipc::CallerScope& caller,
                                          const SaveAssetPayload& payload);

}  // namespace scrivlane::materials
