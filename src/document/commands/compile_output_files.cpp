/*
 * Writes the two copies through a chain of steps in which any failure ends the work quietly. Both
 * files are opened relative to one folder handle, so the folder's path is not looked up again
 * between them.
 */
#include "document/commands/compile_output_files.h"

#include <fcntl.h>

#include <string>

#include "files/sidecar.h"
#include "platform/durable_file.h"

namespace scrivlane::document::commands {

namespace {

// A refused file only ends this call, so the caller still tries the next one.
void write_in_place(const platform::File& folder, std::string_view name, std::string_view bytes) {
  auto file = platform::open_regular_file_at(folder, name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return;
  (void)platform::write_all(*file, bytes);
}

}  // namespace

void write_compile_output(std::string_view source_path, std::string_view text, std::string_view ranges_json) {
  std::optional<std::string> sidecar = files::sidecar_dir(source_path);
  if (!sidecar) return;
  if (!files::open_sidecar_dir(*sidecar)) return;  // never through a link at the sidecar's own path
  const std::string folder_path = *sidecar + "/" + std::string(kCompileFolderName);
  if (!platform::create_folders(folder_path, 0777)) return;
  // Fails if "compile" is itself a link.
  auto folder = platform::open_file(folder_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder) return;
  write_in_place(*folder, kLatestFileName, text);
  write_in_place(*folder, kMapFileName, ranges_json);
}

}  // namespace scrivlane::document::commands
