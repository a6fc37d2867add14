/*
 * Turns two constant tables, the facility names and the opener's URL patterns, into the grant the
 * shell is configured with. app_grant pairs each name it receives with the main window and local
 * content, then passes the entries and the patterns to FacilityGrant::resolve and returns that
 * result as it is, success or failure. Until then a name is plain text, so a misspelt one compiles
 * and is refused only at run time.
 */
#include "config/app_grant.h"

#include <string>
#include <vector>

#include "config/generated_context.h"

namespace scrivlane::config {

namespace {

// Adding or removing a name changes what the page may call. The group counts here, those in the
// header and the expected numbers in app_grant_test.cpp are written by hand and have to move with
// it; the test also refuses a repeated name.
constexpr std::string_view kGranted[] = {
    // Application information (8).
    "app.name",
    "app.version",
    "app.identifier",
    "app.bundle_type",
    "app.supports_multiple_windows",
    "app.shell_version",
    "app.register_listener",
    "app.remove_listener",
    // Events (4).
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // Images (5).
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // Menus (22).
    "menu.new",
    "menu.create_default",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.popup",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_as_windows_menu",
    "menu.set_as_help_menu",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.set_accelerator",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_icon",
    // Paths (8).
    "path.resolve_directory",
    "path.resolve",
    "path.normalize",
    "path.join",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.is_absolute",
    // Resources (1).
    "resources.close",
    // Tray (12).
    "tray.new",
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_icon_as_template",
    "tray.set_menu",
    "tray.set_title",
    "tray.set_tooltip",
    "tray.set_visible",
    "tray.set_temp_dir_path",
    "tray.set_show_menu_on_left_click",
    "tray.set_menu_on_left_click",
    // Web view (5): the shell's reading set and the zoom factor.
    "webview.list",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    "webview.set_zoom",
    // Window (30): the shell's reading set, the title bar's maximise toggle, and as the only
    // changes the title and fullscreen.
    "window.list",
    "window.available_monitors",
    "window.current_monitor",
    "window.primary_monitor",
    "window.monitor_from_point",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.scale_factor",
    "window.title",
    "window.theme",
    "window.cursor_position",
    "window.is_focused",
    "window.is_visible",
    "window.is_enabled",
    "window.is_decorated",
    "window.is_closable",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_maximized",
    "window.is_minimized",
    "window.is_fullscreen",
    "window.is_always_on_top",
    "window.activity_name",
    "window.scene_identifier",
    "window.toggle_maximize",
    "window.set_title",
    "window.set_fullscreen",
    // Native dialogs (3): not the confirmation facility.
    "dialog.message",
    "dialog.open",
    "dialog.save",
    // Opener (2): not opening a path.
    "opener.open_url",
    "opener.reveal_item_in_dir",
};

// Passed to every grant, whichever facility names the caller chose.
constexpr std::string_view kUrlScope[] = {"mailto:*", "tel:*", "http://*", "https://*"};

}  // namespace

// The span views an array of static lifetime, so it stays valid for the whole run.
std::span<const std::string_view> granted_facilities() { return kGranted; }

std::span<const std::string_view> opener_url_scope() { return kUrlScope; }

// Duplicates are not filtered here: three names give three entries, even if two are equal. An
// empty span gives no entries but still carries the URL scope.
base::Result<platform::FacilityGrant> app_grant(std::span<const std::string_view> names) {
  std::vector<platform::GrantEntry> entries;
  entries.reserve(names.size());
  for (std::string_view name : names) {
    // Window and content are fixed here, so no choice of `names` can extend the grant to another
    // window or to remote content.
    entries.push_back({std::string(name), std::string(kMainLabel), platform::PageContent::Local});
  }
  // The 4 is the length of kUrlScope and must follow it: with a fifth pattern and the 4 left
  // alone, the last one would be dropped without an error.
  return platform::FacilityGrant::resolve(entries, std::vector<std::string>(kUrlScope, kUrlScope + 4));
}

}  // namespace scrivlane::config
