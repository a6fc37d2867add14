/*
 * Answers the page's menu calls over a tree of shared MenuNode objects. run_menu_facility claims
 * names that begin with "menu.", builds a MenuCall for the one call and passes the outcome of run,
 * a JSON value or a refusal, to the responder. Handles in the arguments are looked up in the
 * resource table, and nodes that have no handle yet get one when they are first described to the
 * page. After a change to an existing node the host is told through menus_changed, so that shown
 * menus can follow.
 */
#include "platform/gtk/menu_facility.h"

#include <fmt/format.h>

#include "platform/gtk/facility_args.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

// One call in progress. It keeps references and a string view into the caller's data, so it must
// not outlive the call.
class MenuCall {
 public:
  MenuCall(ResourceTable& resources, MenuHost& host, std::string_view name, const Invocation& call)
      : resources_(resources), host_(host), name_(name), call_(call) {}

  Step<json> run();

 private:
  const json* arg(std::string_view key) const { return call_.arg(key); }

  // Tells two failures apart: a value that does not read as a handle is refused as a bad argument
  // under `key`, while a readable handle without an open MenuNode behind it is refused by its
  // number.
  Step<std::shared_ptr<MenuNode>> node_at(const json* value, std::string_view key) const {
    auto rid = read_resource_id(value);
    if (!rid) return refuse(invalid_args_text(key, name_, "a resource handle"));
    auto node = resources_.get<MenuNode>(*rid);
    if (!node) return refuse(fmt::format("resource {} is not an open menu or menu item", *rid));
    return node;
  }
  Step<std::shared_ptr<MenuNode>> target() const { return node_at(arg("rid"), "rid"); }

  Step<std::shared_ptr<MenuNode>> container() const {
    auto node = target();
    if (node && !(*node)->is_container()) return refuse(fmt::format("resource {} is not a menu", arg("rid")->dump()));
    return node;
  }

  Step<bool> flag(std::string_view key) const {
    const json* v = arg(key);
    if (!v || !v->is_boolean()) return refuse(invalid_args_text(key, name_, "a boolean"));
    return v->get<bool>();
  }

  // A non-negative integer may be stored in JSON as signed or unsigned, depending on how it was
  // made, so both are accepted: 4 passes either way, while -1 and 2.5 are refused. Whether the
  // position fits the menu is for the callers to check.
  Step<size_t> position() const {
    const json* v = arg("position");
    if (!v || !v->is_number_integer() || (v->is_number_integer() && !v->is_number_unsigned() && v->get<int64_t>() < 0))
      return refuse(invalid_args_text("position", name_, "a position"));
    return static_cast<size_t>(v->get<uint64_t>());
  }

  // Accepts a list or a single value, each element being a handle or an object with "rid". No
  // value gives an empty list. One bad element refuses the whole list before the caller has
  // inserted anything.
  Step<std::vector<std::shared_ptr<MenuNode>>> item_list(const json* value, std::string_view key) const {
    std::vector<std::shared_ptr<MenuNode>> out;
    if (!value) return out;
    // Holds the wrapped single value; `list` may point to it, so it must live as long as the loop.
    json one = json::array();
    const json* list = value;
    if (!value->is_array()) {
      one.push_back(*value);
      list = &one;
    }
    for (const auto& item : *list) {
      const json* rid = item.is_object() && item.contains("rid") ? &item["rid"] : &item;
      auto node = node_at(rid, key);
      if (!node) return std::unexpected(node.error());
      out.push_back(std::move(*node));
    }
    return out;
  }

  // Reuses the handle a node already has, so the page sees the same rid each time it meets the
  // same node. Only a node without one is added to the table, as happens with the children of the
  // default menu.
  json describe(const std::shared_ptr<MenuNode>& node) {
    auto rid = resources_.find(node);
    ResourceId id = rid ? *rid : resources_.add(node);
    return {{"rid", id}, {"id", node->id}, {"kind", menu_kind_name(node->kind)}};
  }

  Step<json> make();
  Step<json> add_items(size_t pos);

  ResourceTable& resources_;
  MenuHost& host_;
  std::string_view name_;
  const Invocation& call_;
};

// Builds the node completely before adding it to the table, so a refused option leaves no handle
// behind.
Step<json> MenuCall::make() {
  const json* kind_arg = arg("kind");
  auto kind = kind_arg && kind_arg->is_string() ? menu_kind(kind_arg->get_ref<const std::string&>()) : std::nullopt;
  if (!kind) return refuse(invalid_args_text("kind", name_, "a menu kind"));
  const json* options = arg("options");
  // Without an options object, the options are read from the call's arguments themselves.
  const json& o = options && options->is_object() ? *options : call_.args;
  // An explicit null counts as an option that was not given.
  auto member = [&](const char* key) -> const json* {
    auto it = o.find(key);
    return it == o.end() || it->is_null() ? nullptr : &*it;
  };
  auto node = std::make_shared<MenuNode>();
  node->kind = *kind;
  // The standard item replaces the whole node, its kind included: asked for "Separator", the node
  // becomes a Separator. From here on *kind is what the page asked for and node->kind is what it
  // got.
  if (*kind == MenuNode::Kind::Predefined) {
    const json* item = member("item");
    std::optional<MenuNode> standard;
    if (item && item->is_string()) standard = predefined_item(item->get_ref<const std::string&>(), host_.app_name());
    if (!standard) return refuse(invalid_args_text("item", name_, "a standard menu entry"));
    *node = std::move(*standard);
  }
  if (const json* v = member("id"); v) {
    if (!v->is_string()) return refuse(invalid_args_text("id", name_, "a string"));
    // A standard item keeps its own id; one given by the page is checked for its type and then
    // ignored.
    if (*kind != MenuNode::Kind::Predefined) node->id = v->get<std::string>();
  }
  if (const json* v = member("text"); v) {
    if (!v->is_string()) return refuse(invalid_args_text("text", name_, "a string"));
    node->text = v->get<std::string>();
  }
  if (const json* v = member("enabled"); v) {
    if (!v->is_boolean()) return refuse(invalid_args_text("enabled", name_, "a boolean"));
    node->enabled = v->get<bool>();
  }
  if (const json* v = member("checked"); v) {
    if (!v->is_boolean()) return refuse(invalid_args_text("checked", name_, "a boolean"));
    node->checked = v->get<bool>();
  }
  if (const json* v = member("accelerator"); v) {
    // The node stores the parsed, normalised text: "CmdOrCtrl+K" becomes "Ctrl+K".
    auto parsed = v->is_string() ? parse_accelerator(v->get_ref<const std::string&>()) : std::nullopt;
    if (!parsed) return refuse(invalid_args_text("accelerator", name_, "an accelerator"));
    node->accelerator = std::move(parsed);
  }
  if (const json* v = member("icon"); v) {
    auto rid = read_resource_id(v);
    auto image = rid ? resources_.get<Image>(*rid) : nullptr;
    if (!image) return refuse(invalid_args_text("icon", name_, "an open image"));
    node->icon = std::move(image);
  }
  if (node->is_container()) {
    auto items = item_list(member("items"), "items");
    if (!items) return std::unexpected(items.error());
    for (auto& item : *items) {
      // The size is read anew for each item, so each goes to the end and the list keeps its order.
      if (auto ok = node->insert(item, node->items.size()); !ok) return refuse(ok.error().text());
    }
  }
  ResourceId rid = resources_.add(node);
  // The id is made from the handle, so it can only be set after the node was added: handle 7 gives
  // "menu-item-7". A separator keeps its empty id.
  if (node->id.empty() && node->kind != MenuNode::Kind::Separator) node->id = fmt::format("menu-item-{}", rid);
  return json{{"rid", rid}, {"id", node->id}, {"kind", menu_kind_name(node->kind)}};
}

// Shared by append, prepend and insert, which differ only in `pos`. A position equal to the size
// is valid and means the end: a menu of 3 items takes 0 to 3.
Step<json> MenuCall::add_items(size_t pos) {
  auto menu = container();
  if (!menu) return std::unexpected(menu.error());
  auto items = item_list(arg("items") ? arg("items") : arg("item"), "items");
  if (!items) return std::unexpected(items.error());
  // Checked before anything changes, so that a refused call changes nothing.
  if (pos > (*menu)->items.size()) return refuse(fmt::format("menu position {} is out of range", pos));
  // An item that is this menu, or has it somewhere below, would close a cycle: the shared pointers
  // would keep each other alive and a recursive walk would not end.
  for (const auto& item : *items) {
    if (item->holds(menu->get())) return refuse("a menu cannot hold itself");
  }
  for (auto& item : *items) {
    // Advancing `pos` keeps the order of the list: a and b put at 1 into [x, y] give [x, a, b, y].
    if (auto ok = (*menu)->insert(item, pos++); !ok) return refuse(ok.error().text());
  }
  // Told once for the whole list, after the last insertion.
  host_.menus_changed();
  return json(nullptr);
}

// Names that create a menu or work on a menu's list of items come first, each returning its own
// answer. The rest work on the single node named by "rid"; among them, the property setters fall
// through to the shared notification at the end, while reads and the calls that show a menu return
// early.
Step<json> MenuCall::run() {
  if (name_ == "menu.new") return make();
  if (name_ == "menu.create_default") {
    auto root = node_of(default_app_menu(host_.app_name()));
    // Only the root gets a handle here; its descendants get theirs when menu.items, menu.get or
    // menu.remove_at answers them.
    return describe(root);
  }
  if (name_ == "menu.append") {
    auto menu = container();
    if (!menu) return std::unexpected(menu.error());
    // The current size is the position behind the last item.
    return add_items((*menu)->items.size());
  }
  if (name_ == "menu.prepend") return add_items(0);
  if (name_ == "menu.insert") {
    auto pos = position();
    if (!pos) return std::unexpected(pos.error());
    return add_items(*pos);
  }
  if (name_ == "menu.remove") {
    auto menu = container();
    if (!menu) return std::unexpected(menu.error());
    auto item = node_at(arg("item"), "item");
    if (!item) return std::unexpected(item.error());
    if (!(*menu)->remove(*item)) return refuse("the item is not in this menu");
    host_.menus_changed();
    return json(nullptr);
  }
  if (name_ == "menu.remove_at") {
    auto menu = container();
    if (!menu) return std::unexpected(menu.error());
    auto pos = position();
    if (!pos) return std::unexpected(pos.error());
    // Unlike menu.insert, a position past the last item is not refused: there is nothing to
    // remove, so the answer is null and the host is not told.
    if (*pos >= (*menu)->items.size()) return json(nullptr);
    auto removed = (*menu)->remove_at(*pos);
    host_.menus_changed();
    // `removed` keeps the node alive after it has left the menu, so it can still be given a handle
    // and put elsewhere.
    return describe(*removed);
  }
  if (name_ == "menu.items") {
    auto menu = container();
    if (!menu) return std::unexpected(menu.error());
    json out = json::array();
    for (const auto& item : (*menu)->items) out.push_back(describe(item));
    return out;
  }
  if (name_ == "menu.get") {
    auto menu = container();
    if (!menu) return std::unexpected(menu.error());
    const json* id = arg("id");
    if (!id || !id->is_string()) return refuse(invalid_args_text("id", name_, "a string"));
    // The search also goes into submenus, so the answer need not be a direct child.
    auto found = (*menu)->find(id->get_ref<const std::string&>());
    return found ? describe(found) : json(nullptr);
  }
  // Each name from here on needs a valid "rid". It is checked before the name, so even an unknown
  // name is first refused for a bad handle.
  auto node = target();
  if (!node) return std::unexpected(node.error());
  MenuNode& n = **node;
  if (name_ == "menu.text") return json(n.text);
  if (name_ == "menu.is_enabled") return json(n.enabled);
  if (name_ == "menu.is_checked") {
    if (n.kind != MenuNode::Kind::Check) return refuse("not a check item");
    return json(n.checked);
  }
  if (name_ == "menu.set_text") {
    const json* text = arg("text");
    if (!text || !text->is_string()) return refuse(invalid_args_text("text", name_, "a string"));
    n.text = text->get<std::string>();
  } else if (name_ == "menu.set_enabled") {
    auto on = flag("enabled");
    if (!on) return std::unexpected(on.error());
    n.enabled = *on;
  } else if (name_ == "menu.set_checked") {
    if (n.kind != MenuNode::Kind::Check) return refuse("not a check item");
    auto on = flag("checked");
    if (!on) return std::unexpected(on.error());
    n.checked = *on;
  } else if (name_ == "menu.set_accelerator") {
    const json* text = arg("accelerator");
    // A missing or null accelerator clears the current one; text that does not parse is refused
    // and leaves it as it was.
    if (!text || text->is_null()) {
      n.accelerator.reset();
    } else {
      auto parsed = text->is_string() ? parse_accelerator(text->get_ref<const std::string&>()) : std::nullopt;
      if (!parsed) return refuse(invalid_args_text("accelerator", name_, "an accelerator"));
      n.accelerator = std::move(parsed);
    }
  } else if (name_ == "menu.set_icon") {
    if (n.kind != MenuNode::Kind::Icon) return refuse("not an icon item");
    const json* icon = arg("icon");
    // As with the accelerator, missing or null removes the icon, and a bad handle leaves it in
    // place.
    if (!icon || icon->is_null()) {
      n.icon.reset();
    } else {
      auto rid = read_resource_id(icon);
      auto image = rid ? resources_.get<Image>(*rid) : nullptr;
      if (!image) return refuse(invalid_args_text("icon", name_, "an open image"));
      n.icon = std::move(image);
    }
  } else if (name_ == "menu.popup") {
    if (!n.is_container()) return refuse(fmt::format("resource {} is not a menu", arg("rid")->dump()));
    // The calling window is the default; a "window" argument overrides it and must name a window
    // the host has.
    std::string window = call_.window_label;
    if (const json* w = arg("window"); w && !w->is_null()) {
      if (!w->is_string()) return refuse(invalid_args_text("window", name_, "a window label"));
      window = w->get<std::string>();
    }
    if (!host_.has_window(window)) return refuse(fmt::format("window {} not found", window));
    // Stays empty when no position is given, which leaves the placing to the host. Both
    // coordinates must be JSON numbers, whole or fractional; the text "1" is refused.
    std::optional<MenuPoint> at;
    if (const json* p = arg("at"); p && !p->is_null()) {
      if (!p->is_object() || !p->contains("x") || !p->contains("y") || !(*p)["x"].is_number() || !(*p)["y"].is_number())
        return refuse(invalid_args_text("at", name_, "a position {x, y}"));
      at = MenuPoint{(*p)["x"].get<double>(), (*p)["y"].get<double>()};
    }
    if (auto ok = host_.popup(*node, window, at); !ok) return refuse(ok.error().text());
    return json(nullptr);
  } else if (name_ == "menu.set_as_app_menu" || name_ == "menu.set_as_window_menu") {
    // Stricter than menu.popup: a Submenu can pop up, but only a Menu can serve as a bar.
    if (n.kind != MenuNode::Kind::Menu) return refuse(fmt::format("resource {} is not a menu", arg("rid")->dump()));
    if (name_ == "menu.set_as_app_menu") {
      host_.set_app_menu(*node);
    } else {
      std::string window = call_.window_label;
      if (const json* w = arg("window"); w && !w->is_null()) {
        if (!w->is_string()) return refuse(invalid_args_text("window", name_, "a window label"));
        window = w->get<std::string>();
      }
      if (!host_.has_window(window)) return refuse(fmt::format("window {} not found", window));
      host_.set_window_menu(window, *node);
    }
    return json(nullptr);
  } else if (name_ == "menu.set_as_windows_menu" || name_ == "menu.set_as_help_menu") {
    return json(nullptr);
  } else {
    return refuse(facility_not_available_text(name_));
  }
  // Reached only by the setters that changed the node.
  host_.menus_changed();
  return json(nullptr);
}

}  // namespace

bool run_menu_facility(ResourceTable& resources, MenuHost& host, std::string_view name, const Invocation& call,
                       const Responder& responder) {
  // The prefix alone decides: an unknown "menu." name is still claimed and answered with a
  // refusal.
  if (!name.starts_with("menu.")) return false;
  answer_outcome(responder, MenuCall(resources, host, name, call).run());
  return true;
}

}  // namespace scrivlane::platform::gtk
