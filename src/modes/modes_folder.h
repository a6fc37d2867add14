// The modes folder and the files in it that count as mode files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace scrivlane::modes {

// The folder "modes" inside the application folder; the resolver's text ("unknown path") when
// the application folder cannot be found. Neither creates nor checks the folder.
base::Result<std::string> modes_dir();

// True when a file name is taken as a mode file: it holds a "." that is not its first character
// and the text after its last "." is "md" in any letter case (a.md, a.MD and a.b.md are taken;
// .md, a.mdx and notes are not).
bool has_mode_file_extension(std::string_view file_name);

// The paths (folder joined with the name) of the entries of `folder` whose names are taken as
// mode files, in the order the folder lists them; an entry that cannot be read is passed over and
// the kind of entry is not looked at. None when the folder cannot be opened for listing.
std::optional<std::vector<std::string>> read_mode_dir_entries(std::string_view folder);

// `paths` in ascending path order (component by component; inside one folder the byte order of
// the file names). Stable.
void sort_mode_entries(std::vector<std::string>& paths);

}  // namespace scrivlane::modes
