// The window-state file: the kept states of every window (size, position, maximised) in the
// application folder's ".window-state.json", restored when a window is created and saved as the
// states change and at exit.
//
// The file is one JSON object with a member per window label:
//   {"main":{"height":860,"maximized":false,"width":1280,"x":40,"y":30}}
// Sizes are in logical pixels (at least 1), positions may be negative. A file that does not read
// (missing, not a regular file, not JSON, too deep) gives the defaults for every window, and a
// window whose record has a member of the wrong kind, or lacks one, gives the defaults for that
// window: a broken file never stops a start.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::platform {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;

  friend bool operator==(const WindowGeometry&, const WindowGeometry&) = default;
};

// Window label -> its kept states.
using WindowStates = std::map<std::string, WindowGeometry, std::less<>>;

// The states `text` holds (see above for what is left out).
WindowStates parse_window_states(std::string_view text);

// The states of the file at `path`, read as every whole-file read is (a link is followed, the
// open never blocks, only a regular file is read); the defaults (no window) when it does not read.
WindowStates read_window_states(std::string_view path);

// The file's text for `states`, compact, windows in label order.
std::string window_states_text(const WindowStates& states);

// What replaces a file whole or not at all: the staged write (files/staged_write.h), given by the
// caller since the shell layer sits below it.
using FileReplacer = std::function<base::Result<void>(std::string_view path, std::string_view bytes)>;

// Writes `states` to `path` through `replace`.
base::Result<void> write_window_states(std::string_view path, const WindowStates& states, const FileReplacer& replace);

}  // namespace scrivlane::platform
