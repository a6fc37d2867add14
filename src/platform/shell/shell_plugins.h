// The plugins the desktop start-up adds to the shell, in its order: native dialogs, opener,
// updater, window state. A plugin is what it offers the page and the core (facilities of the
// catalogue, their page scripts, the window-state persistence); its settings travel with it.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scrivlane::platform {

// Message, open and save dialogs; its page script makes the page's alert and confirm use the
// message dialog and the confirmation facility. No settings.
struct DialogsPlugin {
  friend bool operator==(const DialogsPlugin&, const DialogsPlugin&) = default;
};

// Opening URLs within the grant's URL scope and revealing items in the file manager; its page
// script hands qualifying link clicks to it. No settings.
struct OpenerPlugin {
  friend bool operator==(const OpenerPlugin&, const OpenerPlugin&) = default;
};

// The signed self-update, driven by the core; its endpoint and key come from ShellConfig::updater.
struct UpdaterPlugin {
  friend bool operator==(const UpdaterPlugin&, const UpdaterPlugin&) = default;
};

// Which states of a window the window-state persistence keeps.
struct WindowStateFlags {
  bool size = true;
  bool position = true;
  bool maximized = true;
  bool visible = false;
  bool decorations = false;
  bool fullscreen = false;

  friend bool operator==(const WindowStateFlags&, const WindowStateFlags&) = default;
};

struct WindowStateSettings {
  WindowStateFlags states;
  // The file in the application folder that holds every window's state.
  std::string file_name = ".window-state.json";
  // Labels of windows whose state is neither restored nor saved.
  std::vector<std::string> denylist;
  // When true, a window is created without restoring its saved state.
  bool skip_initial_state = false;

  friend bool operator==(const WindowStateSettings&, const WindowStateSettings&) = default;
};

// Restores each window's kept states when it is created and saves them as they change and at exit.
struct WindowStatePlugin {
  WindowStateSettings settings;

  friend bool operator==(const WindowStatePlugin&, const WindowStatePlugin&) = default;
};

using ShellPlugin = std::variant<DialogsPlugin, OpenerPlugin, UpdaterPlugin, WindowStatePlugin>;

// "dialogs", "opener", "updater" or "window-state".
std::string_view plugin_name(const ShellPlugin& plugin);

}  // namespace scrivlane::platform
