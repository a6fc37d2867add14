// The application menu: the shell's default menu with the application's name in the user's
// language, five document commands at the top of "File" and an entry that shows the main window
// at the end of "Window".
//
// The menu does not act on documents itself: a document command brings the main window forward
// and sends the page "v2-lifecycle-menu-command" with the command's word; the page decides.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/preferred_languages.h"
#include "platform/shell/shell.h"

namespace scrivlane::app {

// The word a document command's menu id sends ("kt-new" -> "new", "kt-open" -> "open",
// "kt-close" -> "close-doc", "kt-save" -> "save", "kt-reveal" -> "reveal-doc"); none for any
// other id, "kt-show" included.
std::optional<std::string_view> menu_command_word(std::string_view id);

// Builds the menu in `language` from the shell's default menu: titles the first submenu (and the
// main window, when it exists) with the application's name ("Scrivlane" or "墨岚"), inserts the
// five document commands and a separator at positions 0 to 5 of the first submenu titled "File",
// and appends "kt-show" to the first submenu titled "Window". A menu without such a submenu
// simply goes without those entries. Main thread.
base::Result<platform::Menu> build_app_menu(platform::Shell& app, platform::UiLanguage language);

// The menu builder the start-up installs: build_app_menu in the user's preferred language.
base::Result<platform::Menu> build_app_menu(platform::Shell& app);

// Looks up the window "main" and brings the application and that window forward.
void show_main_window(platform::Shell& app);

// Sends "v2-lifecycle-menu-command" with `word` as its payload and the application scope, under
// the process-wide event sequence; nothing is sent once the sequence is exhausted.
void send_menu_command(platform::Shell& app, std::string_view word);

// The menu-event handler: "kt-show" shows the main window; the five document commands show it
// and send their word; every other id is ignored. Main thread.
void on_menu_event(platform::Shell& app, std::string_view id);

}  // namespace scrivlane::app
