// The convenience copy of the newest compilation: "latest.md" and "map.json" in the folder
// "compile" of the document's sidecar folder.
//
// The sidecar folder travels with the document and may come from anywhere, so nothing planted
// in it may redirect or stall the write: the folder "compile" is opened without following a
// symbolic link, and each file relative to it without following one and without blocking (a
// FIFO or device is refused, never waited on); only a regular file with a single link is
// truncated and written. Nothing here is reported: the reply carries the same text and ranges
// whatever happened on disk.
#pragma once

#include <string_view>

namespace scrivlane::document::commands {

inline constexpr std::string_view kCompileFolderName = "compile";
inline constexpr std::string_view kLatestFileName = "latest.md";
inline constexpr std::string_view kMapFileName = "map.json";

// Creates the folder "compile" (with every missing parent, 0777 less the umask) in the sidecar
// folder of `source_path`, then writes `text` to "latest.md" and `ranges_json` to "map.json",
// each created with 0666 less the umask or replaced in place. Each file is tried whatever became
// of the other. Nothing is done when the path has no sidecar folder or the folder cannot be made
// or opened. Not flushed to the device; no per-path lock (callers hold `DocState`).
void write_compile_output(std::string_view source_path, std::string_view text, std::string_view ranges_json);

}  // namespace scrivlane::document::commands
