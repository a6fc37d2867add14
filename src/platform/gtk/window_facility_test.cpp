// The window and web-view facilities without a display: the monitor answer in physical pixels,
// the monitor at a point, the theme, and the refusals a call meets before any window is touched.
#include "platform/gtk/window_facility.h"

#include <gtest/gtest.h>

#include "platform/gtk/webview_facility.h"

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;

// Position, size and work area are each multiplied by the monitor's own scale: at scale 2 the work
// area's y of 30 becomes 60 and its height of 770 becomes 1540.
TEST(WindowFacility, AMonitorIsAnsweredInPhysicalPixels) {
  MonitorInfo m{"DP-1", {1920, 0, 1280, 800}, {1920, 30, 1280, 770}, 2};
  EXPECT_EQ(monitor_json(m), json::parse(R"({"name": "DP-1", "position": {"x": 3840, "y": 0},
    "size": {"width": 2560, "height": 1600},
    "workArea": {"position": {"x": 3840, "y": 60}, "size": {"width": 2560, "height": 1540}},
    "scaleFactor": 2.0})"));
  // A default MonitorInfo has no name. The key must still be there with null, since at() throws on
  // a missing key.
  EXPECT_TRUE(monitor_json(MonitorInfo{}).at("name").is_null());
}

// The edges are half-open. The right monitor spans x from 960 * 2 = 1920 up to but not including
// 1920 + 1280 * 2 = 4480, so x 1920 belongs to it alone and x 4480 to neither. Both work areas are
// left empty, which shows that only the geometry decides.
TEST(WindowFacility, TheMonitorAtAPhysicalPointIsTheOneHoldingIt) {
  // Side by side: a 1920x1200 monitor at scale 1, then a scaled one whose physical rectangle
  // starts at x 1920 (logical 960 at scale 2).
  const std::vector<MonitorInfo> monitors{{"left", {0, 0, 1920, 1200}, {}, 1}, {"right", {960, 0, 1280, 800}, {}, 2}};
  // In the third place a plain 0 is the index of the left monitor, while {} is an empty optional,
  // meaning that no monitor holds the point.
  struct Case {
    double x, y;
    std::optional<size_t> want;
  } cases[] = {{0, 0, 0},     {1919.5, 1199, 0}, {1920, 0, 1}, {4479, 1599, 1},
               {4480, 0, {}}, {0, 1200, {}},     {-1, 5, {}},  {3000, 1500, 1}};
  for (const auto& c : cases) EXPECT_EQ(monitor_at(monitors, c.x, c.y), c.want) << c.x << "," << c.y;
  EXPECT_EQ(monitor_at({}, 0, 0), std::nullopt);
}

// Only an ending of "-dark" or ":dark" counts, in any case, so "darkness" stays light although it
// begins with the word. The preference alone is enough, whatever the theme name says.
TEST(WindowFacility, TheThemeIsDarkWhenPreferredOrADarkVariant) {
  struct Case {
    bool prefer;
    const char* name;
    const char* want;
  } cases[] = {{false, "Adwaita", "light"},
               {true, "Adwaita", "dark"},
               {false, "Adwaita-dark", "dark"},
               {false, "Adwaita:dark", "dark"},
               {false, "Yaru-DARK", "dark"},
               {false, "darkness", "light"},
               {false, "", "light"},
               {false, "-dark", "dark"}};
  for (const auto& c : cases) EXPECT_EQ(theme_of(c.prefer, c.name), c.want) << c.name;
}

// A shell with one window "main" whose toolkit objects are never reached: every case below is
// answered before the window is touched.
class NoWidgets : public WindowHost {
 public:
  // The window and its web view carry different labels, so a facility that looked up one by the
  // other's label would show: "main" is a window here but is refused as a web view.
  std::vector<HostWindow> host_windows() const override { return {HostWindow{"main", "main-view", nullptr, nullptr}}; }
  // The three changes are only recorded, with the label they were given, so a test can check both
  // what reached the shell and that nothing did.
  void set_title(const std::string& label, const std::string& title) override { titles.emplace_back(label, title); }
  void toggle_maximize(const std::string& label) override { toggled.push_back(label); }
  void set_fullscreen(const std::string& label, bool on) override { fullscreen.emplace_back(label, on); }
  std::vector<std::pair<std::string, std::string>> titles;
  std::vector<std::string> toggled;
  std::vector<std::pair<std::string, bool>> fullscreen;
};

// What one call came to. `handled` tells whether a facility took the name; `ok` and `value` keep
// their defaults when no answer was given.
struct Answer {
  bool handled = false;
  bool ok = false;
  json value;
};

// Plays a call coming from window "main" and its view "main-view". These labels are what a
// facility falls back on when the arguments name no window or view.
Answer call(WindowHost& host, std::string_view name, json args) {
  Invocation inv;
  inv.command = std::string(name);
  inv.args = std::move(args);
  inv.window_label = "main";
  inv.webview_label = "main-view";
  std::optional<InvokeAnswer> got;
  // The responder writes into a local by reference, so the answer has to come before this function
  // returns. The facilities tested here answer within the call.
  inv.responder = Responder([&](InvokeAnswer a) { got = std::move(a); });
  Answer out;
  // The web-view facility is tried only when the window facility returns false, which it does
  // without answering, so one call is not answered by both.
  out.handled =
      run_window_facility(host, name, inv, inv.responder) || run_webview_facility(host, name, inv, inv.responder);
  if (got) {
    out.ok = got->ok;
    // An answer carries JSON text. Once parsed, a refusal is a plain JSON string that can be
    // compared with the expected sentence.
    out.value = json::parse(got->json);
  }
  return out;
}

// Covers unknown labels, arguments that are missing or of the wrong type, and names that exist on
// mobile only. The host's window and view are null, so each refusal has to come from the arguments
// and labels alone.
TEST(WindowFacility, CallsAreRefusedBeforeAnyWindowIsTouched) {
  NoWidgets host;
  struct Case {
    const char* name;
    const char* args;
    const char* refusal;
  } cases[] = {
      {"window.title", R"({"label": "other"})", "window other not found"},
      {"window.is_fullscreen", R"({"label": 7})", "invalid args `label` for command `window.is_fullscreen`: a string"},
      {"window.set_title", "{}",
       "invalid args `title` for command `window.set_title`: command window.set_title missing required key title"},
      {"window.set_title", R"({"title": 3})", "invalid args `title` for command `window.set_title`: a string"},
      {"window.set_title", R"({"title": "T", "label": "other"})", "window other not found"},
      {"window.set_fullscreen", R"({"fullscreen": "yes"})",
       "invalid args `fullscreen` for command `window.set_fullscreen`: a boolean"},
      {"window.toggle_maximize", R"({"label": "gone"})", "window gone not found"},
      {"window.monitor_from_point", R"({"x": 1})",
       "invalid args `y` for command `window.monitor_from_point`: command window.monitor_from_point missing "
       "required key y"},
      {"window.monitor_from_point", R"({"x": "1", "y": 2})",
       "invalid args `x` for command `window.monitor_from_point`: a finite number"},
      {"window.activity_name", "{}", "window.activity_name exists on mobile systems only"},
      {"window.scene_identifier", "{}", "window.scene_identifier exists on mobile systems only"},
      {"webview.size", R"({"label": "main"})", "webview main not found"},
      {"webview.set_zoom", R"({"scaleFactor": 0})",
       "invalid args `scaleFactor` for command `webview.set_zoom`: a finite number greater than zero"},
      {"webview.set_zoom", R"({"scaleFactor": -1.5})",
       "invalid args `scaleFactor` for command `webview.set_zoom`: a finite number greater than zero"},
      {"webview.set_zoom", R"({"scaleFactor": "2"})",
       "invalid args `scaleFactor` for command `webview.set_zoom`: a finite number greater than zero"},
      {"webview.set_zoom", "{}",
       "invalid args `scaleFactor` for command `webview.set_zoom`: command webview.set_zoom missing required key "
       "scaleFactor"},
      {"webview.toggle_devtools", R"({"label": "elsewhere"})", "webview elsewhere not found"},
  };
  for (const auto& c : cases) {
    Answer a = call(host, c.name, json::parse(c.args));
    EXPECT_TRUE(a.handled) << c.name;
    EXPECT_FALSE(a.ok) << c.name << " " << c.args;
    EXPECT_EQ(a.value, c.refusal) << c.name << " " << c.args;
  }
  // A refused change must not reach the shell either, for instance a valid title sent to the
  // unknown window "other".
  EXPECT_TRUE(host.titles.empty());
  EXPECT_TRUE(host.toggled.empty());
  EXPECT_TRUE(host.fullscreen.empty());
}

// The title and maximise calls name no window and must arrive with the caller's label "main"; the
// fullscreen call names it outright. Each change is answered with null.
TEST(WindowFacility, ChangesGoToTheShellAndListsNameEveryWindowAndView) {
  NoWidgets host;
  EXPECT_EQ(call(host, "window.set_title", {{"title", "Draft"}}).value, nullptr);
  EXPECT_EQ(call(host, "window.set_fullscreen", {{"fullscreen", true}, {"label", "main"}}).value, nullptr);
  EXPECT_EQ(call(host, "window.toggle_maximize", json::object()).value, nullptr);
  EXPECT_EQ(host.titles, (std::vector<std::pair<std::string, std::string>>{{"main", "Draft"}}));
  EXPECT_EQ(host.fullscreen, (std::vector<std::pair<std::string, bool>>{{"main", true}}));
  EXPECT_EQ(host.toggled, std::vector<std::string>{"main"});
  EXPECT_EQ(call(host, "window.list", json::object()).value, json({"main"}));
  // Each view is listed under its own label together with the label of the window that holds it.
  EXPECT_EQ(call(host, "webview.list", json::object()).value,
            json::parse(R"([{"label": "main-view", "windowLabel": "main"}])"));
  // Names outside the facilities served here are left to the caller.
  for (const char* other : {"window.close", "window.set_size", "webview.close", "menu.new"})
    EXPECT_FALSE(call(host, other, json::object()).handled) << other;
}

}  // namespace
}  // namespace scrivlane::platform::gtk
