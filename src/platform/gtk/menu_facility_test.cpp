// The menu facilities over their model, as the page calls them, with a host that records what
// would be shown. Needs no display.
#include "platform/gtk/menu_facility.h"

#include <gtest/gtest.h>

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;

// A host with the single window "main". It keeps what it is asked to show and lets each pop-up
// succeed, so the refusals seen in these tests come from the facility's own checks.
class RecordingHost : public MenuHost {
 public:
  std::string app_name() const override { return "Scrivlane"; }
  bool has_window(std::string_view label) const override { return label == "main"; }
  void set_app_menu(std::shared_ptr<MenuNode> root) override { app_menu = std::move(root); }
  void set_window_menu(const std::string& label, std::shared_ptr<MenuNode> root) override {
    window_menu = {label, std::move(root)};
  }
  base::Result<void> popup(std::shared_ptr<MenuNode> menu, const std::string& window,
                           std::optional<MenuPoint> at) override {
    popups.push_back({std::move(menu), window, at});
    return {};
  }
  void menus_changed() override { ++changes; }

  struct Popup {
    std::shared_ptr<MenuNode> menu;
    std::string window;
    std::optional<MenuPoint> at;
  };
  std::shared_ptr<MenuNode> app_menu;
  std::pair<std::string, std::shared_ptr<MenuNode>> window_menu;
  std::vector<Popup> popups;
  int changes = 0;
};

// Table and host live for a whole test, so a handle from one call can be used in the next.
class Menus : public ::testing::Test {
 protected:
  // The call's answer: the value when resolved; a refusal's text is kept in `refusal_`.
  json call(std::string_view name, json args) {
    Invocation inv;
    inv.command = std::string(name);
    inv.args = std::move(args);
    inv.window_label = "main";
    std::optional<InvokeAnswer> got;
    // The responder writes to a local by reference, which works because the facility answers
    // before run_menu_facility returns.
    inv.responder = Responder([&](InvokeAnswer a) { got = std::move(a); });
    EXPECT_TRUE(run_menu_facility(table_, host_, name, inv, inv.responder));
    EXPECT_TRUE(got.has_value()) << name;
    refusal_.clear();
    if (!got->ok) {
      // A refusal arrives as a JSON string; parsing it gives the plain text that the tests
      // compare.
      refusal_ = json::parse(got->json).get<std::string>();
      return json("refused");
    }
    return json::parse(got->json);
  }
  // Makes an item and returns its handle. A refused call yields a string, on which looking up
  // "rid" throws, so a failed setup ends the test there.
  json rid(std::string_view kind, json options) {
    return call("menu.new", {{"kind", kind}, {"options", options}})["rid"];
  }

  ResourceTable table_;
  RecordingHost host_;
  std::string refusal_;
};

TEST_F(Menus, BuildsAMenuAndReadsItBack) {
  json check = rid("Check", {{"id", "wrap"}, {"text", "Wrap"}, {"checked", false}});
  json quit = rid("Predefined", {{"item", "Quit"}});
  json sep = rid("Predefined", {{"item", "Separator"}});
  json find = rid("MenuItem", {{"id", "find"}, {"text", "Find"}, {"accelerator", "CmdOrCtrl+K"}});
  // The submenu starts as find, separator, wrap: three items, so the valid insert positions below
  // are 0 to 3.
  json sub = rid("Submenu", {{"text", "Edit"}, {"items", {find, sep, check}}});
  json root = rid("Menu", {{"items", {sub}}});
  ASSERT_NE(root, "refused") << refusal_;

  json items = call("menu.items", {{"rid", root}});
  ASSERT_EQ(items.size(), 1u);
  // The item carries the handle it got when it was made, since describing a node does not give it
  // a second one.
  EXPECT_EQ(items[0]["rid"], sub);
  EXPECT_EQ(items[0]["kind"], "Submenu");
  EXPECT_EQ(call("menu.get", {{"rid", root}, {"id", "wrap"}})["rid"], check);  // found below the top
  EXPECT_EQ(call("menu.get", {{"rid", root}, {"id", "nothing"}}), nullptr);

  // The out-of-range insert is refused and changes nothing; the end itself is a position.
  EXPECT_EQ(call("menu.insert", {{"rid", sub}, {"items", {quit}}, {"position", 4}}), "refused");
  EXPECT_EQ(refusal_, "menu position 4 is out of range");
  EXPECT_EQ(call("menu.items", {{"rid", sub}}).size(), 3u);
  // The menu has 3 items, so position 3 puts quit behind wrap.
  EXPECT_EQ(call("menu.insert", {{"rid", sub}, {"items", {quit}}, {"position", 3}}), nullptr);
  // Passes one handle instead of a list, and one that is already in the menu: the same node may
  // stand in a menu twice.
  EXPECT_EQ(call("menu.prepend", {{"rid", sub}, {"items", find}}), nullptr);
  std::vector<std::string> ids;
  for (const auto& item : call("menu.items", {{"rid", sub}})) ids.push_back(item["id"]);
  // The prepended find comes first, then the original three with the separator's empty id, then
  // quit, whose id comes from the standard item.
  EXPECT_EQ(ids, (std::vector<std::string>{"find", "find", "", "wrap", "quit"}));
  // Takes out the first find only; the second stays, so the node can still be changed below.
  EXPECT_EQ(call("menu.remove_at", {{"rid", sub}, {"position", 0}})["rid"], find);
  // Four items are left, so 9 is past the end and the answer is null, not a refusal.
  EXPECT_EQ(call("menu.remove_at", {{"rid", sub}, {"position", 9}}), nullptr);
  EXPECT_EQ(call("menu.remove", {{"rid", sub}, {"item", quit}}), nullptr);
  // Quit was in the menu once, so a second removal finds nothing and is refused.
  EXPECT_EQ(call("menu.remove", {{"rid", sub}, {"item", quit}}), "refused");

  // Texts, states and the accelerator read back.
  EXPECT_EQ(call("menu.text", {{"rid", quit}}), "Quit Scrivlane");
  EXPECT_EQ(call("menu.set_text", {{"rid", find}, {"text", "查找"}}), nullptr);
  EXPECT_EQ(call("menu.text", {{"rid", find}}), "查找");
  EXPECT_EQ(call("menu.set_enabled", {{"rid", find}, {"enabled", false}}), nullptr);
  EXPECT_EQ(call("menu.is_enabled", {{"rid", find}}), false);
  EXPECT_EQ(call("menu.set_checked", {{"rid", check}, {"checked", true}}), nullptr);
  EXPECT_EQ(call("menu.is_checked", {{"rid", check}}), true);
  // Only check items have a checked state to read.
  EXPECT_EQ(call("menu.is_checked", {{"rid", find}}), "refused");
  // Created with "CmdOrCtrl+K", the item holds the normalised text.
  EXPECT_EQ(table_.get<MenuNode>(find.get<ResourceId>())->accelerator, "Ctrl+K");
  // "Hyper" is not a known modifier; the null in the next call clears the accelerator instead.
  EXPECT_EQ(call("menu.set_accelerator", {{"rid", find}, {"accelerator", "Hyper+K"}}), "refused");
  EXPECT_EQ(call("menu.set_accelerator", {{"rid", find}, {"accelerator", nullptr}}), nullptr);
  EXPECT_FALSE(table_.get<MenuNode>(find.get<ResourceId>())->accelerator);
  EXPECT_GT(host_.changes, 0);

  // The shell's model of the bar follows the tree.
  Menu model = menu_of(*table_.get<MenuNode>(root.get<ResourceId>()));
  ASSERT_EQ(model.entries.size(), 1u);
  EXPECT_EQ(model.entries[0].label, "Edit");
  // Five items less the removed find and quit leave find, separator and wrap, with the separator
  // in the middle.
  ASSERT_EQ(model.entries[0].children.size(), 3u);
  EXPECT_EQ(model.entries[0].children[1].kind, MenuEntry::Kind::Separator);
}

TEST_F(Menus, ShowsMenusThroughTheHost) {
  json item = rid("MenuItem", {{"text", "A"}});
  json root = rid("Menu", {{"items", {item}}});
  EXPECT_EQ(call("menu.set_as_app_menu", {{"rid", root}}), nullptr);
  // The host gets the very node in the table, not a copy, so later changes through the handle
  // reach the shown menu.
  EXPECT_EQ(host_.app_menu, table_.get<MenuNode>(root.get<ResourceId>()));
  EXPECT_EQ(call("menu.set_as_window_menu", {{"rid", root}, {"window", "main"}}), nullptr);
  EXPECT_EQ(host_.window_menu.first, "main");
  // The recording host has no window "other", so the call is refused before set_window_menu is
  // reached.
  EXPECT_EQ(call("menu.set_as_window_menu", {{"rid", root}, {"window", "other"}}), "refused");
  // A plain item cannot serve as a menu bar.
  EXPECT_EQ(call("menu.set_as_app_menu", {{"rid", item}}), "refused");
  EXPECT_EQ(call("menu.set_as_help_menu", {{"rid", root}}), nullptr);
  EXPECT_EQ(call("menu.set_as_windows_menu", {{"rid", root}}), nullptr);

  // Whole and fractional coordinates are both accepted as numbers.
  EXPECT_EQ(call("menu.popup", {{"rid", root}, {"at", {{"x", 10}, {"y", 20.5}}}}), nullptr);
  // With neither window nor position named, the pop-up goes to the calling window, "main", and
  // `at` stays empty.
  EXPECT_EQ(call("menu.popup", {{"rid", root}}), nullptr);
  ASSERT_EQ(host_.popups.size(), 2u);
  EXPECT_EQ(host_.popups[0].window, "main");
  EXPECT_DOUBLE_EQ(host_.popups[0].at->y, 20.5);
  EXPECT_FALSE(host_.popups[1].at);

  json dflt = call("menu.create_default", json::object());
  auto tree = table_.get<MenuNode>(dflt["rid"].get<ResourceId>());
  ASSERT_TRUE(tree);
  // Compares the number of top-level entries only, to show that the tree was built from the
  // default menu.
  EXPECT_EQ(menu_of(*tree).entries.size(), default_app_menu("Scrivlane").entries.size());
  // The About item lies below the root and had no handle so far; menu.get finds it by id and gives
  // it one.
  EXPECT_EQ(call("menu.get", {{"rid", dflt["rid"]}, {"id", "about"}})["kind"], "Predefined");
}

TEST_F(Menus, RefusesWhatDoesNotRead) {
  json item = rid("MenuItem", {{"text", "A"}});
  json root = rid("Menu", json::object());
  // One call that must be refused: the facility's name and its arguments.
  struct Case {
    std::string facility;
    json args;
  };
  // The cases cover an unknown kind, an unknown standard item, an accelerator without a key,
  // handles that name nothing, targets of the wrong kind, a menu put into itself, a negative
  // position, an unknown window and a coordinate given as text.
  const Case cases[] = {
      {"menu.new", {{"kind", "Window"}}},
      {"menu.new", {{"kind", "Predefined"}, {"options", {{"item", "Reboot"}}}}},
      {"menu.new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Ctrl+"}}}}},
      {"menu.new", {{"kind", "Icon"}, {"options", {{"icon", 999}}}}},
      {"menu.new", {{"kind", "Menu"}, {"options", {{"items", {999}}}}}},
      {"menu.append", {{"rid", item}, {"items", {root}}}},  // an item holds nothing
      {"menu.append", {{"rid", root}, {"items", {root}}}},  // a menu cannot hold itself
      {"menu.insert", {{"rid", root}, {"items", {item}}, {"position", -1}}},
      {"menu.text", {{"rid", 0}}},
      {"menu.set_icon", {{"rid", item}, {"icon", nullptr}}},  // not an icon item
      {"menu.popup", {{"rid", item}}},
      {"menu.popup", {{"rid", root}, {"window", "other"}}},
      {"menu.popup", {{"rid", root}, {"at", {{"x", "1"}, {"y", 2}}}}},
  };
  for (const auto& c : cases) {
    // Adds the call to the message of a failure, which would otherwise not show which case it was.
    SCOPED_TRACE(c.facility + " " + c.args.dump());
    EXPECT_EQ(call(c.facility, c.args), "refused");
  }
  // The refused append and insert left the root empty, and no refused pop-up reached the host.
  EXPECT_TRUE(table_.get<MenuNode>(root.get<ResourceId>())->items.empty());
  EXPECT_TRUE(host_.popups.empty());
  // A closed handle names nothing.
  ASSERT_TRUE(table_.close(item.get<ResourceId>()));
  // The number in `item` is unchanged, but the table no longer finds a node for it.
  EXPECT_EQ(call("menu.text", {{"rid", item}}), "refused");
}

}  // namespace
}  // namespace scrivlane::platform::gtk
