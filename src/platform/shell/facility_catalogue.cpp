#include "platform/shell/facility_catalogue.h"

namespace scrivlane::platform {

namespace {

using enum FacilityArea;

constexpr Facility kCatalogue[] = {
    // Application information.
    {"app.name", Application},
    {"app.version", Application},
    {"app.identifier", Application},
    {"app.bundle_type", Application},
    {"app.supports_multiple_windows", Application},
    {"app.shell_version", Application},
    {"app.register_listener", Application},
    {"app.remove_listener", Application},
    {"app.show", Application},
    {"app.hide", Application},
    {"app.default_window_icon", Application},
    {"app.data_store_identifiers", Application},
    {"app.remove_data_store", Application},
    {"app.set_theme", Application},
    {"app.set_dock_visibility", Application},
    // Events.
    {"event.listen", Events},
    {"event.unlisten", Events},
    {"event.emit", Events},
    {"event.emit_to", Events},
    // Images.
    {"image.new", Images},
    {"image.from_bytes", Images},
    {"image.from_path", Images},
    {"image.rgba", Images},
    {"image.size", Images},
    // Menus.
    {"menu.new", Menus},
    {"menu.create_default", Menus},
    {"menu.append", Menus},
    {"menu.prepend", Menus},
    {"menu.insert", Menus},
    {"menu.remove", Menus},
    {"menu.remove_at", Menus},
    {"menu.items", Menus},
    {"menu.get", Menus},
    {"menu.popup", Menus},
    {"menu.set_as_app_menu", Menus},
    {"menu.set_as_window_menu", Menus},
    {"menu.set_as_windows_menu", Menus},
    {"menu.set_as_help_menu", Menus},
    {"menu.text", Menus},
    {"menu.set_text", Menus},
    {"menu.is_enabled", Menus},
    {"menu.set_enabled", Menus},
    {"menu.set_accelerator", Menus},
    {"menu.is_checked", Menus},
    {"menu.set_checked", Menus},
    {"menu.set_icon", Menus},
    // Paths.
    {"path.resolve_directory", Paths},
    {"path.resolve", Paths},
    {"path.normalize", Paths},
    {"path.join", Paths},
    {"path.dirname", Paths},
    {"path.extname", Paths},
    {"path.basename", Paths},
    {"path.is_absolute", Paths},
    // Resources.
    {"resources.close", Resources},
    // Tray.
    {"tray.new", Tray},
    {"tray.get_by_id", Tray},
    {"tray.remove_by_id", Tray},
    {"tray.set_icon", Tray},
    {"tray.set_icon_as_template", Tray},
    {"tray.set_menu", Tray},
    {"tray.set_title", Tray},
    {"tray.set_tooltip", Tray},
    {"tray.set_visible", Tray},
    {"tray.set_temp_dir_path", Tray},
    {"tray.set_show_menu_on_left_click", Tray},
    // The older name of set_show_menu_on_left_click, kept for pages written against it.
    {"tray.set_menu_on_left_click", Tray},
    // Web views.
    {"webview.list", Webview},
    {"webview.position", Webview},
    {"webview.size", Webview},
    {"webview.toggle_devtools", Webview},
    {"webview.set_zoom", Webview},
    {"webview.create", Webview},
    {"webview.create_window", Webview},
    {"webview.close", Webview},
    {"webview.show", Webview},
    {"webview.hide", Webview},
    {"webview.set_position", Webview},
    {"webview.set_size", Webview},
    {"webview.set_focus", Webview},
    {"webview.set_auto_resize", Webview},
    {"webview.set_background_color", Webview},
    {"webview.reparent", Webview},
    {"webview.print", Webview},
    {"webview.clear_browsing_data", Webview},
    // Windows.
    {"window.list", Window},
    {"window.available_monitors", Window},
    {"window.current_monitor", Window},
    {"window.primary_monitor", Window},
    {"window.monitor_from_point", Window},
    {"window.inner_position", Window},
    {"window.outer_position", Window},
    {"window.inner_size", Window},
    {"window.outer_size", Window},
    {"window.scale_factor", Window},
    {"window.title", Window},
    {"window.theme", Window},
    {"window.cursor_position", Window},
    {"window.is_focused", Window},
    {"window.is_visible", Window},
    {"window.is_enabled", Window},
    {"window.is_decorated", Window},
    {"window.is_closable", Window},
    {"window.is_resizable", Window},
    {"window.is_maximizable", Window},
    {"window.is_minimizable", Window},
    {"window.is_maximized", Window},
    {"window.is_minimized", Window},
    {"window.is_fullscreen", Window},
    {"window.is_always_on_top", Window},
    {"window.activity_name", Window},
    {"window.scene_identifier", Window},
    {"window.toggle_maximize", Window},
    {"window.set_title", Window},
    {"window.set_fullscreen", Window},
    {"window.create", Window},
    {"window.close", Window},
    {"window.destroy", Window},
    {"window.show", Window},
    {"window.hide", Window},
    {"window.set_focus", Window},
    {"window.set_position", Window},
    {"window.set_size", Window},
    {"window.set_min_size", Window},
    {"window.set_max_size", Window},
    {"window.center", Window},
    {"window.minimize", Window},
    {"window.unminimize", Window},
    {"window.maximize", Window},
    {"window.unmaximize", Window},
    {"window.start_dragging", Window},
    {"window.start_resize_dragging", Window},
    {"window.request_user_attention", Window},
    {"window.set_resizable", Window},
    {"window.set_decorations", Window},
    {"window.set_shadow", Window},
    {"window.set_always_on_top", Window},
    {"window.set_always_on_bottom", Window},
    {"window.set_visible_on_all_workspaces", Window},
    {"window.set_content_protected", Window},
    {"window.set_enabled", Window},
    {"window.set_closable", Window},
    {"window.set_maximizable", Window},
    {"window.set_minimizable", Window},
    {"window.set_skip_taskbar", Window},
    {"window.set_icon", Window},
    {"window.set_theme", Window},
    {"window.set_background_color", Window},
    {"window.set_cursor_icon", Window},
    {"window.set_cursor_position", Window},
    {"window.set_cursor_visible", Window},
    {"window.set_cursor_grab", Window},
    {"window.set_ignore_cursor_events", Window},
    {"window.set_progress_bar", Window},
    {"window.set_badge_count", Window},
    // Native dialogs.
    {"dialog.message", Dialogs},
    {"dialog.open", Dialogs},
    {"dialog.save", Dialogs},
    // The page script's answer to the page's built-in confirmation prompt.
    {"dialog.confirm", Dialogs},
    // Opener.
    {"opener.open_url", Opener},
    {"opener.reveal_item_in_dir", Opener},
    {"opener.open_path", Opener},
    // Updater.
    {"updater.check", Updater},
    {"updater.download", Updater},
    {"updater.install", Updater},
    {"updater.download_and_install", Updater},
    // Window state.
    {"window_state.save", WindowState},
    {"window_state.restore", WindowState},
    {"window_state.filename", WindowState},
};

}  // namespace

std::span<const Facility> facility_catalogue() { return kCatalogue; }

std::optional<Facility> find_facility(std::string_view name) {
  for (const Facility& f : kCatalogue) {
    if (f.name == name) return f;
  }
  return std::nullopt;
}

std::string_view facility_area_name(FacilityArea area) {
  switch (area) {
    case Application:
      return "app";
    case Events:
      return "event";
    case Images:
      return "image";
    case Menus:
      return "menu";
    case Paths:
      return "path";
    case Resources:
      return "resources";
    case Tray:
      return "tray";
    case Webview:
      return "webview";
    case Window:
      return "window";
    case Dialogs:
      return "dialog";
    case Opener:
      return "opener";
    case Updater:
      return "updater";
    case WindowState:
      return "window_state";
  }
  return "";
}

}  // namespace scrivlane::platform
