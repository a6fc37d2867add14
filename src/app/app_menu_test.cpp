/*
 * Checks the application menu against a shell run by a test harness. The first test builds the
 * menu in each language and compares the entries as flat strings; the second installs the event
 * handler, selects entries by id and observes the window state and the event frames that come out.
 * The second test depends on the process-wide event sequence, which it sets at the start and puts
 * back at the end.
 */
#include "app/app_menu.h"

#include <gtest/gtest.h>

#include "ipc/event_frame.h"
#include "platform/shell/testing/shell_harness.h"

namespace scrivlane::app {
namespace {

using nlohmann::json;
using platform::Menu;
using platform::MenuEntry;
using platform::UiLanguage;

// The labels of a submenu's entries ("-" for a separator), with the accelerator after a "@".
std::vector<std::string> labels(const MenuEntry& sub) {
  std::vector<std::string> out;
  for (const auto& e : sub.children) {
    if (e.kind == MenuEntry::Kind::Separator) {
      out.push_back("-");
    } else {
      out.push_back(e.id + ":" + e.label + (e.accelerator ? "@" + *e.accelerator : ""));
    }
  }
  return out;
}

// Returns the first match as a pointer into `m`, so the menu must outlive its use; null when no
// submenu has the title.
const MenuEntry* submenu(const Menu& m, std::string_view title) {
  for (const auto& e : m.entries) {
    if (e.is_submenu() && e.label == title) return &e;
  }
  return nullptr;
}

TEST(AppMenu, BuildsInBothLanguagesAroundTheShellsDefaultEntries) {
  struct Case {
    UiLanguage lang;
    std::string name;
    std::vector<std::string> file;
    std::string show;
  };
  // The table's "CmdOrCtrl+N" is expected here as "Ctrl+N", the parsed form. The shell's own
  // "Close Window" keeps its English label in both cases, since the builder only translates what
  // it adds.
  const Case cases[] = {
      {UiLanguage::English,
       "Scrivlane",
       {"kt-new:New@Ctrl+N", "kt-open:Open…@Ctrl+O", "kt-close:Close Document@Ctrl+Shift+W", "kt-save:Save@Ctrl+S",
        "kt-reveal:Show in File Manager@Ctrl+Shift+R", "-", "close-window:Close Window@Ctrl+W"},
       "kt-show:Show Scrivlane"},
      {UiLanguage::Chinese,
       "墨岚",
       {"kt-new:新建@Ctrl+N", "kt-open:打开…@Ctrl+O", "kt-close:关闭文档@Ctrl+Shift+W", "kt-save:保存@Ctrl+S",
        "kt-reveal:在文件管理器中显示@Ctrl+Shift+R", "-", "close-window:Close Window@Ctrl+W"},
       "kt-show:显示墨岚"},
  };
  for (const auto& c : cases) {
    platform::testing::ShellHarness h;
    ASSERT_TRUE(h.shell().build({"Scrivlane", "0", "id", {{"main", "main", "untitled", ""}}}).has_value());
    auto menu = build_app_menu(h.shell(), c.lang);
    ASSERT_TRUE(menu.has_value());
    EXPECT_EQ(menu->entries.front().label, c.name);
    EXPECT_EQ(h.shell().window_title("main"), c.name);
    EXPECT_EQ(labels(*submenu(*menu, "File")), c.file);
    EXPECT_EQ(labels(*submenu(*menu, "Window")).back(), c.show);
    // One more entry than the default menu: "kt-show" was added and nothing was replaced.
    EXPECT_EQ(labels(*submenu(*menu, "Window")).size(),
              labels(*submenu(h.shell().default_menu(), "Window")).size() + 1);
  }
}

TEST(AppMenu, ShowsTheMainWindowAndSendsTheCommandWord) {
  platform::testing::ShellHarness h;
  h.shell().add_menu_event_handler(on_menu_event);
  h.start();
  ipc::set_event_sequence_for_testing(41);
  // Puts the window out of sight in two ways, so that `revealed` holds only if the handler has
  // undone both.
  auto hide = [&] {
    h.on_main([&] {
      (void)h.shell().hide_application();
      h.shell().set_window_minimized("main", true);
    });
  };
  auto revealed = [&] { return !h.shell().application_hidden() && !*h.shell().is_window_minimized("main"); };

  hide();
  h.shell().menu_select("kt-other");
  // The empty task goes through the main thread after the selection, so the state is read once the
  // handler has had its turn.
  h.on_main([] {});
  EXPECT_FALSE(revealed()) << "an unknown id is ignored";

  h.shell().menu_select("kt-show");
  h.on_main([] {});
  EXPECT_TRUE(revealed());

  const std::pair<std::string, std::string> commands[] = {{"kt-new", "new"},
                                                          {"kt-open", "open"},
                                                          {"kt-close", "close-doc"},
                                                          {"kt-save", "save"},
                                                          {"kt-reveal", "reveal-doc"}};
  // Each command must use exactly one number: the five frames carry 41 to 45, and a skipped one
  // would leave wait_for without a match.
  uint64_t seq = 41;
  for (const auto& [id, word] : commands) {
    hide();
    h.shell().menu_select(id);
    h.on_main([] {});
    EXPECT_TRUE(revealed()) << id;
    json frame =
        h.wait_for([&](const json& l) { return l["type"] == "event" && l["frame"]["eventSeq"] == seq; })["frame"];
    EXPECT_EQ(frame, (json{{"eventSeq", seq}, {"scope", {{"kind", "app"}}}, {"payload", word}})) << id;
    ++seq;
  }
  // Counts every event line so far, adding each comparison as 0 or 1.
  size_t events = 0;
  for (const auto& l : h.lines()) events += l["type"] == "event";
  EXPECT_EQ(events, 5u) << "kt-show and unknown ids send nothing";

  // An exhausted sequence still reveals the window but sends nothing.
  ipc::set_event_sequence_for_testing(0, false);
  // Hidden again, because the last command left the window visible and the check below would pass
  // without a reveal.
  hide();
  h.shell().menu_select("kt-save");
  h.on_main([] {});
  EXPECT_TRUE(revealed());
  events = 0;
  for (const auto& l : h.lines()) events += l["type"] == "event";
  EXPECT_EQ(events, 5u);
  // The sequence is shared by the whole process, so it is made usable again for tests that run
  // later.
  ipc::set_event_sequence_for_testing(1);
}

}  // namespace
}  // namespace scrivlane::app
