// Helpers for the store's tests: documents on disk in a temporary folder, loaded the way a
// transition loads them (the text read becomes this process's witness).
#pragma once

#include <string>
#include <string_view>

#include "platform/testing/temp_dir.h"
#include "store/doc_state.h"

namespace scrivlane::store::testing {

using platform::testing::read_text;
using platform::testing::TempDir;

// Two-section document with markers everywhere, a title node, an inbox and a graveyard.
std::string sample_document_text();

// Writes `text` to `path` and loads it into a record whose canonical and source path are `path`,
// recording `text` as this process's witness (as a load from disk does). The record is clean.
OpenDocument open_on_disk(const std::string& path, std::string_view text);

// Replaces the file's content behind the registry's back (another program's write), keeping or
// replacing the inode.
void write_foreign_in_place(const std::string& path, std::string_view bytes);
void write_foreign_by_rename(const std::string& path, std::string_view bytes);

// Staging files ("*.tmp~") in a folder.
std::vector<std::string> staging_files(const std::string& folder);

}  // namespace scrivlane::store::testing
