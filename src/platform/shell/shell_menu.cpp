/*
 * Builds menu entries as plain values, edits submenus, assembles the default menu bar and turns
 * accelerator text into one canonical spelling. The entry factories set just the fields their kind
 * uses and leave the rest at their defaults. An accelerator given to an entry is stored as passed,
 * without going through the parser, so callers supply it already normalised, as the default menu
 * does.
 */
#include "platform/shell/shell_menu.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace scrivlane::platform {

MenuEntry MenuEntry::item(std::string id, std::string label, std::optional<std::string> accelerator) {
  MenuEntry e;
  e.kind = Kind::Item;
  e.id = std::move(id);
  e.label = std::move(label);
  e.accelerator = std::move(accelerator);
  return e;
}

MenuEntry MenuEntry::separator() {
  MenuEntry e;
  e.kind = Kind::Separator;
  return e;
}

MenuEntry MenuEntry::submenu(std::string title, std::vector<MenuEntry> children) {
  MenuEntry e;
  e.kind = Kind::Submenu;
  e.label = std::move(title);
  e.children = std::move(children);
  return e;
}

// Both checks run before anything changes, so a refused insert leaves the children as they were. A
// position equal to the number of children is allowed and appends: with 3 children, 3 works and 4
// fails.
base::Result<void> MenuEntry::insert(MenuEntry entry, size_t pos) {
  if (!is_submenu()) return base::fail("not a submenu");
  if (pos > children.size()) return base::fail(fmt::format("menu position {} is out of range", pos));
  children.insert(children.begin() + static_cast<std::ptrdiff_t>(pos), std::move(entry));
  return {};
}

base::Result<void> MenuEntry::append(MenuEntry entry) {
  if (!is_submenu()) return base::fail("not a submenu");
  children.push_back(std::move(entry));
  return {};
}

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can become.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool named_key(std::string_view key) {
  static constexpr std::string_view kNamed[] = {"enter",  "tab",      "space", "backspace", "delete", "escape",
                                                "up",     "down",     "left",  "right",     "home",   "end",
                                                "pageup", "pagedown", "plus",  "minus",     "comma",  "period"};
  std::string k = lower(key);
  if (std::find(std::begin(kNamed), std::end(kNamed), k) != std::end(kNamed)) return true;
  // F1..F24
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < k.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(k[i]))) return false;
      n = n * 10 + (k[i] - '0');
    }
    return n >= 1 && n <= 24;
  }
  return false;
}

}  // namespace

// Splits the text at each "+": every part before the last must be a modifier, and the last must be
// the key. Modifiers are only recorded as flags, so their order and repeats in the input vanish:
// "shift+cmd+w" sets shift and ctrl, takes "W" as key and yields "Ctrl+Shift+W".
std::optional<std::string> parse_accelerator(std::string_view text) {
  bool ctrl = false, shift = false, alt = false, super = false;
  std::string key;
  size_t start = 0;
  // The bound includes text.size() so that a trailing "+", as in "Ctrl+", still yields an empty
  // last part and is refused; empty text fails the same way.
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    bool last = plus == std::string_view::npos;
    if (part.empty()) return std::nullopt;
    if (!last) {
      std::string m = lower(part);
      if (m == "cmdorctrl" || m == "commandorcontrol" || m == "cmd" || m == "command" || m == "ctrl" ||
          m == "control") {
        ctrl = true;
      } else if (m == "shift") {
        shift = true;
      } else if (m == "alt" || m == "option") {
        alt = true;
      } else if (m == "super") {
        super = true;
      } else {
        return std::nullopt;
      }
      start = plus + 1;
      continue;
    }
    if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
      key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
    } else if (named_key(part)) {
      key = std::string(part);
    } else {
      return std::nullopt;
    }
    break;
  }
  if (key.empty()) return std::nullopt;
  std::string out;
  // This fixed order makes equal combinations compare equal as strings.
  if (ctrl) out += "Ctrl+";
  if (super) out += "Super+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  out += key;
  return out;
}

Menu default_app_menu(std::string_view app_name) {
  using E = MenuEntry;
  Menu m;
  m.entries.push_back(E::submenu(
      std::string(app_name),
      {E::item("about", fmt::format("About {}", app_name)), E::separator(),
       E::item("hide", fmt::format("Hide {}", app_name), "Ctrl+H"), E::item("hide-others", "Hide Others", "Ctrl+Alt+H"),
       E::item("show-all", "Show All"), E::separator(), E::item("quit", fmt::format("Quit {}", app_name), "Ctrl+Q")}));
  m.entries.push_back(E::submenu("File", {E::item("close-window", "Close Window", "Ctrl+W")}));
  m.entries.push_back(
      E::submenu("Edit", {E::item("undo", "Undo", "Ctrl+Z"), E::item("redo", "Redo", "Ctrl+Shift+Z"), E::separator(),
                          E::item("cut", "Cut", "Ctrl+X"), E::item("copy", "Copy", "Ctrl+C"),
                          E::item("paste", "Paste", "Ctrl+V"), E::item("select-all", "Select All", "Ctrl+A")}));
  m.entries.push_back(E::submenu("View", {E::item("fullscreen", "Toggle Full Screen", "Ctrl+Super+F")}));
  // The second Close Window entry has its own id, since ids tell selections apart, and carries no
  // accelerator because the File entry already holds Ctrl+W.
  m.entries.push_back(E::submenu("Window", {E::item("minimize", "Minimize", "Ctrl+M"), E::item("maximize", "Zoom"),
                                            E::separator(), E::item("close-window-2", "Close Window")}));
  return m;
}

}  // namespace scrivlane::platform
