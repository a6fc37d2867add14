/*
 * Saves an image that arrives as base64 text into a folder beside its document. The request is
 * read into a payload, and the save then runs inside client::with_issued_document, which hands
 * over the entry holding the document's path. Type, data and names are checked before the disk is
 * touched; then the assets folder is made, confirmed to lie within the document's folder, and the
 * image written under a new name. Requests that cannot be accepted answer invalid-target, failed
 * file operations write-failed.
 */
#include "materials/asset_save.h"

#include <fcntl.h>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/path.h"
#include "base/utf.h"
#include "client/issued_document_guard.h"
#include "ipc/document_ref.h"
#include "materials/image_base64.h"
#include "materials/material_ids.h"
#include "platform/durable_file.h"

namespace scrivlane::materials {

namespace {

ipc::CommandFailure failure(std::string_view code, std::string detail) {
  return ipc::CommandFailure{ipc::V2CommandError::with_detail(code, std::move(detail))};
}

// Only the name is folded to lower case, so the suffix must be passed in lower case. Bytes other
// than A to Z, UTF-8 sequences included, are compared unchanged.
bool ends_with_ascii_lower(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  std::string_view end = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < end.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// True when `inner`'s components begin with all of `outer`'s.
bool lies_inside(std::string_view inner, std::string_view outer) {
  // Compares whole components, not text: /notes-old/a.assets is not inside /notes, although its
  // text begins the same way. Equal paths count as inside. Links are not followed here, so the
  // caller resolves both paths first.
  const auto in = base::path_components(inner);
  const auto out = base::path_components(outer);
  if (in.size() < out.size()) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!(in[i] == out[i])) return false;
  }
  return true;
}

// Writes the image through its staging file and makes both the file and its name durable. On
// every way out before that, an exception included, the staging file (after the rename, the
// image) is removed again; a failed removal is ignored.
base::OsResult<void> write_asset(const std::string& folder, const std::string& staging, const std::string& target,
                                 std::string_view bytes) {
  // Holds a pointer so that the name to remove can be switched after the rename, or set to null
  // once the image is to stay.
  struct Leftover {
    const std::string* path;
    ~Leftover() {
      if (path != nullptr) (void)platform::unlink_path(*path);
    }
  };
  auto file = platform::open_file(staging, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return std::unexpected(std::move(file.error()));
  // Set up only after the open has succeeded, so a failed open removes nothing.
  Leftover leftover{&staging};
  if (auto written = platform::write_all(*file, bytes); !written) return written;
  // The content must reach the disk before the final name does; renamed first, a crash could leave
  // that name on an empty or partial image.
  if (auto synced = platform::sync_file(*file); !synced) return synced;
  // Closed by hand so that an error reported by the close is returned to the caller before the
  // rename.
  if (auto closed = file->close(); !closed) return closed;
  if (auto renamed = platform::rename_path(staging, target); !renamed) return renamed;
  leftover.path = &target;
  // The rename is a change to the folder, so it needs the folder's own sync to survive a crash.
  if (auto flushed = platform::sync_folder(folder); !flushed) return flushed;
  leftover.path = nullptr;
  return {};
}

}  // namespace

base::Result<SaveAssetPayload> read_save_asset_payload(const base::Json& value) {
  // Built on the first call and reused by later ones.
  static const auto record = base::JsonRecord<SaveAssetPayload>::structure(
      "SaveAssetPayload", {base::json_member("document", &SaveAssetPayload::document, ipc::read_document_ref),
                           base::json_member("mime", &SaveAssetPayload::mime, base::read_json_string),
                           base::json_member("bytes", &SaveAssetPayload::bytes, base::read_json_string)});
  return record.read(value);
}

std::string SavedAsset::to_json() const {
  base::JsonWriter w;
  w.begin_object();
  w.key("path").string(path);
  w.key("bytes").uint(bytes);
  w.end_object();
  return w.take();
}

// Matches the type exactly: image/PNG, or image/png followed by a parameter, gives no extension
// and makes save_asset refuse the request.
std::optional<std::string_view> asset_extension(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  return std::nullopt;
}

// Takes off one ending at most: Book.MD gives Book.assets, a.md.markdown gives a.md.assets and
// Book.txt gives Book.txt.assets. The 9 and 3 are the suffix lengths with the dot.
std::string assets_folder_name(std::string_view document_name) {
  std::string_view stem = document_name;
  if (ends_with_ascii_lower(stem, ".markdown")) {
    stem.remove_suffix(9);
  } else if (ends_with_ascii_lower(stem, ".md")) {
    stem.remove_suffix(3);
  }
  return std::string(stem) + ".assets";
}

ipc::CommandAnswer<SavedAsset> save_asset(const ipc::CommandContext& context, const ipc::CallerScope& caller,
                                          const SaveAssetPayload& payload) {
  return client::with_issued_document(
      context, caller, payload.document, [&](const store::IssuedDocument& entry) -> ipc::CommandAnswer<SavedAsset> {
        const std::optional<std::string_view> extension = asset_extension(payload.mime);
        if (!extension) {
          return std::unexpected(
              failure("invalid-target", fmt::format("{} is not an image the body can render", payload.mime)));
        }
        // Decoded completely before any folder is made, so bad data leaves nothing on disk.
        auto image = decode_image_base64(payload.bytes);
        if (!image) return std::unexpected(failure("invalid-target", image.error().text()));

        const std::string& document_path = entry.document_path;
        const std::optional<std::string> parent = base::path_parent(document_path);
        if (!parent || parent->empty()) {
          return std::unexpected(failure("invalid-target", "document has no parent directory"));
        }
        const std::optional<std::string_view> name = base::path_file_name(document_path);
        // The name becomes part of the path in the answer, which is written as JSON text and so
        // needs valid UTF-8.
        if (!name || !base::is_valid_utf8(*name)) {
          return std::unexpected(failure("invalid-target", "document name is not valid UTF-8"));
        }
        const std::string folder_name = assets_folder_name(*name);
        const std::string folder = base::join_path(*parent, folder_name);
        // Has to come before the check of where the folder lies, because real_path can resolve
        // only a path that exists.
        if (auto made = platform::create_folders(folder); !made) {
          return std::unexpected(failure("write-failed", "cannot create assets dir: " + made.error().text()));
        }
        auto resolved_parent = platform::real_path(*parent);
        if (!resolved_parent) {
          return std::unexpected(
              failure("write-failed", "cannot resolve document directory: " + resolved_parent.error().text()));
        }
        auto resolved_folder = platform::real_path(folder);
        if (!resolved_folder) {
          return std::unexpected(
              failure("write-failed", "cannot resolve assets dir: " + resolved_folder.error().text()));
        }
        // Both sides are resolved, so a document reached through a link still passes. If
        // Book.assets is itself a link to a folder elsewhere, it resolves outside and is refused
        // before the image is written.
        if (!lies_inside(*resolved_folder, *resolved_parent)) {
          return std::unexpected(
              failure("invalid-target", fmt::format("{} resolves outside the document's directory", folder_name)));
        }

        const std::string file_name = fmt::format("{}.{}", new_material_id(), *extension);
        const std::string target = base::join_path(folder, file_name);
        // Staged in the same folder so that the rename stays within one file system. For an id m1
        // and type image/png the target is m1.png and the staging file .m1.png.tmp.
        const std::string staging = base::join_path(folder, "." + file_name + ".tmp");
        if (auto written = write_asset(folder, staging, target, *image); !written) {
          return std::unexpected(failure("write-failed", "cannot write asset: " + written.error().text()));
        }
        // The path is relative to the document's folder. The size counts decoded bytes: 3 bytes
        // sent as 4 base64 characters are reported as 3.
        return SavedAsset{folder_name + "/" + file_name, image->size()};
      });
}

}  // namespace scrivlane::materials
