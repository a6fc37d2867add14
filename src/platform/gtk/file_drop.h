// Files dragged onto a window's web view reach the page as the shell's drag events, and a
// dropped file never navigates the view. Only drags that carry a text/uri-list are taken; every
// other drag (text dragged inside the page) stays the view's own.
//
// Events, in order, to the page of the window the drag is over:
//   "drag-enter" {paths, position: {x, y}}  once the dragged list has been read
//   "drag-over"  {position: {x, y}}          for each later move
//   "drag-drop"  {paths, position: {x, y}}  when the files are dropped
//   "drag-leave" null                        when the drag leaves, after a drop too
// A position is in the view's logical pixels. A list without a local file is refused as a
// whole: no event, no drop.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace scrivlane::platform::gtk {

// The local paths of the file: URIs of a text/uri-list (lines of URIs, "#" lines comments, CR LF
// or LF line ends), in order; URIs of other schemes or of another host are left out.
std::vector<std::string> file_paths_of_uri_list(std::string_view list);

using DragEventSink = std::function<void(std::string_view event, nlohmann::json payload)>;

// Takes the file drags of `view` for as long as it lives, reporting them to `sink`.
void take_file_drags(GtkWidget* view, DragEventSink sink);

}  // namespace scrivlane::platform::gtk
