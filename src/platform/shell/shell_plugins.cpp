/*
 * Maps a plugin variant to its fixed name by visiting it with one overload per alternative; a new
 * alternative without an overload here fails to compile.
 */
#include "platform/shell/shell_plugins.h"

namespace scrivlane::platform {

std::string_view plugin_name(const ShellPlugin& plugin) {
  struct Name {
    std::string_view operator()(const DialogsPlugin&) const { return "dialogs"; }
    std::string_view operator()(const OpenerPlugin&) const { return "opener"; }
    std::string_view operator()(const UpdaterPlugin&) const { return "updater"; }
    std::string_view operator()(const WindowStatePlugin&) const { return "window-state"; }
  };
  return std::visit(Name{}, plugin);
}

}  // namespace scrivlane::platform
