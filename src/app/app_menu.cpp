/*
 * Adds the application's own entries to the shell's default menu and turns the selection of such
 * an entry into a reveal of the main window, followed for document commands by a message to the
 * page. One table, kCommands, feeds both halves: the builder takes ids, labels and accelerators
 * from it, and the event handler maps the id that comes back to its word through the same rows.
 */
#include "app/app_menu.h"

#include <array>

#include "quit/reveal_main_window.h"

namespace scrivlane::app {

namespace {

using platform::Menu;
using platform::MenuEntry;
using platform::UiLanguage;

struct CommandItem {
  std::string_view id;
  std::string_view english;
  std::string_view chinese;
  std::string_view accelerator;
  std::string_view word;
};

// In menu order: the File submenu receives them at positions 0 to 4.
constexpr std::array<CommandItem, 5> kCommands = {{
    {"kt-new", "New", "新建", "CmdOrCtrl+N", "new"},
    {"kt-open", "Open…", "打开…", "CmdOrCtrl+O", "open"},
    {"kt-close", "Close Document", "关闭文档", "CmdOrCtrl+Shift+W", "close-doc"},
    {"kt-save", "Save", "保存", "CmdOrCtrl+S", "save"},
    {"kt-reveal", "Show in File Manager", "在文件管理器中显示", "CmdOrCtrl+Shift+R", "reveal-doc"},
}};

constexpr std::string_view kMainWindow = "main";

std::string_view pick(UiLanguage lang, std::string_view english, std::string_view chinese) {
  return lang == UiLanguage::Chinese ? chinese : english;
}

}  // namespace

std::optional<std::string_view> menu_command_word(std::string_view id) {
  for (const auto& c : kCommands) {
    if (c.id == id) return c.word;
  }
  return std::nullopt;
}

base::Result<Menu> build_app_menu(platform::Shell& app, UiLanguage language) {
  Menu menu = app.default_menu();
  const std::string_view name = pick(language, "Scrivlane", "墨岚");

  if (!menu.entries.empty() && menu.entries.front().is_submenu()) menu.entries.front().label = std::string(name);
  // The result of the title change is discarded, so a failure there does not stop the menu from
  // being built.
  if (app.has_window(kMainWindow)) (void)app.set_window_title(kMainWindow, name);

  for (auto& entry : menu.entries) {
    if (!entry.is_submenu() || entry.label != "File") continue;
    size_t pos = 0;
    for (const auto& c : kCommands) {
      auto item = MenuEntry::item(std::string(c.id), std::string(pick(language, c.english, c.chinese)),
                                  platform::parse_accelerator(c.accelerator));
      // pos++ hands over the old value, so the items go in at 0 to 4 and pos ends at 5, where the
      // separator then sets them off from the shell's own entries.
      if (auto ok = entry.insert(std::move(item), pos++); !ok) return std::unexpected(std::move(ok.error()));
    }
    if (auto ok = entry.insert(MenuEntry::separator(), pos); !ok) return std::unexpected(std::move(ok.error()));
    break;
  }

  for (auto& entry : menu.entries) {
    if (!entry.is_submenu() || entry.label != "Window") continue;
    auto show = MenuEntry::item("kt-show", std::string(pick(language, "Show Scrivlane", "显示墨岚")));
    if (auto ok = entry.append(std::move(show)); !ok) return std::unexpected(std::move(ok.error()));
    break;
  }
  return menu;
}

base::Result<Menu> build_app_menu(platform::Shell& app) { return build_app_menu(app, platform::ui_language()); }

void show_main_window(platform::Shell& app) {
  // Stays empty when the window does not exist; the reveal is called either way.
  std::optional<std::string> window;
  if (app.has_window(kMainWindow)) window = std::string(kMainWindow);
  quit::reveal_main_window(app, window);
}

void on_menu_event(platform::Shell& app, std::string_view id) {
  if (id == "kt-show") {
    show_main_window(app);
    return;
  }
  // The lookup comes before the reveal, so an id outside the table leaves the window as it was.
  auto word = menu_command_word(id);
  if (!word) return;
  show_main_window(app);
  send_menu_command(app, *word);
}

}  // namespace scrivlane::app
