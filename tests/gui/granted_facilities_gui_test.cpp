// The application's real grant over the GTK shell's real channel: the page in "main", local
// content, calls every granted facility with arguments that make sense, and each answers with a
// value or with the facility's own refusal of its arguments, never the grant's and never "not
// available"; every other facility of the catalogue is refused by the grant; a page of the
// same content in a window "other" has every facility refused. Each refused call is followed by
// one that answers. Run inside tests/gui/gui-session.
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/app_grant.h"
#include "platform/app_folder.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/testing/fake_file_manager.h"
#include "platform/shell/facility_catalogue.h"
#include "platform/shell/shell_texts.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;

// Turns a page's text into the Brotli stream that the EmbeddedFile entries below are given. The
// string returned holds raw bytes, zero bytes included, so its length has to travel with it and it
// cannot pass through a C string.
std::string brotli(std::string_view text) {
  // Going in, `size` is the capacity of the buffer, an upper bound for text of this length; the
  // encoder overwrites it with the number of bytes it wrote.
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::string out(size, '\0');
  // An EXPECT rather than an ASSERT, because ASSERT returns without a value and this function has
  // to return a string.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // Cuts the buffer to the written length; otherwise the stream would be followed by the unused
  // zero bytes of the bound.
  out.resize(size);
  return out;
}

// The page of "main". `call` records each answer; after a refusal it calls app.name, which must
// answer. The granted names come from the test; every one must have been called by the end.
constexpr std::string_view kMainPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const api = window.__SCRIVLANE_INTERNALS__;
const answer = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
const calls = [];
async function call(name, args) {
  const a = await answer(api.invoke(name, args === undefined ? {} : args));
  const entry = { name, args: args === undefined ? {} : args, ok: a.ok, v: a.v, e: a.e };
  if (!a.ok) entry.next = await answer(api.invoke('app.name', {}));
  calls.push(entry);
  return a.ok ? a.v : undefined;
}
(async () => {
  const cfg = await api.invoke('config', {});
  const r = {};

  // Application information, and a run event heard through a listener.
  for (const n of ['app.name', 'app.version', 'app.identifier', 'app.bundle_type', 'app.supports_multiple_windows',
                   'app.shell_version']) await call(n);
  let heard;
  const runEvent = new Promise((res) => { heard = res; });
  await api.listen('app-run-event', (e) => heard(e.payload));
  const listener = await call('app.register_listener');
  await api.invoke('request-exit', {});
  r.runEvent = await runEvent;
  await call('app.remove_listener', { id: listener });

  // Events.
  const own = await call('event.listen', { event: 'grant-check' });
  await call('event.unlisten', { event: 'grant-check', id: own });
  await call('event.emit', { event: 'grant-check', payload: 1 });
  await call('event.emit_to', { target: 'main', event: 'grant-check', payload: 2 });

  // Images.
  const img = await call('image.new', { rgba: [255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9],
                                        width: 2, height: 2 });
  await call('image.from_bytes', { bytes: cfg.png });
  await call('image.from_path', { path: cfg.pngPath });
  await call('image.rgba', { rid: img });
  await call('image.size', { rid: img });

  // Menus.
  const mk = async (kind, options) => (await call('menu.new', { kind, options })).rid;
  const item = await mk('MenuItem', { id: 'find', text: 'Find', accelerator: 'CmdOrCtrl+K' });
  const check = await mk('Check', { id: 'wrap', text: 'Wrap', checked: false });
  const icon = await mk('Icon', { id: 'pic', text: 'Picture', icon: img });
  const sub = await mk('Submenu', { text: 'Tools' });
  const root = await mk('Menu', {});
  const def = (await call('menu.create_default')).rid;
  await call('menu.append', { rid: sub, items: [item] });
  await call('menu.prepend', { rid: sub, items: [check] });
  await call('menu.insert', { rid: sub, items: [icon], position: 1 });
  await call('menu.items', { rid: sub });
  await call('menu.get', { rid: sub, id: 'find' });
  await call('menu.remove', { rid: sub, item: icon });
  await call('menu.remove_at', { rid: sub, position: 0 });
  await call('menu.append', { rid: root, items: [sub] });
  await call('menu.text', { rid: item });
  await call('menu.set_text', { rid: item, text: 'Find…' });
  await call('menu.is_enabled', { rid: item });
  await call('menu.set_enabled', { rid: item, enabled: false });
  await call('menu.set_accelerator', { rid: item, accelerator: 'CmdOrCtrl+J' });
  await call('menu.is_checked', { rid: check });
  await call('menu.set_checked', { rid: check, checked: true });
  await call('menu.set_icon', { rid: icon, icon: img });
  await call('menu.set_as_app_menu', { rid: root });
  await call('menu.set_as_window_menu', { rid: root, window: 'main' });
  await call('menu.set_as_windows_menu', { rid: sub });
  await call('menu.set_as_help_menu', { rid: sub });
  await call('menu.popup', { rid: sub, at: { x: 10, y: 10 } });

  // Paths.
  await call('path.resolve_directory', { directory: 'AppData', path: 'notes/a.md' });
  await call('path.resolve', { paths: ['a', '../b'] });
  await call('path.normalize', { path: 'a//b/../c' });
  await call('path.join', { paths: ['/a', 'b'] });
  await call('path.dirname', { path: '/a/b.md' });
  await call('path.extname', { path: '/a/b.md' });
  await call('path.basename', { path: '/a/b.md', ext: '.md' });
  await call('path.is_absolute', { path: '/a' });

  // Resources.
  await call('resources.close', { rid: def });

  // Tray.
  const tray = (await call('tray.new', { id: 'grant-tray', title: 'Grant' })).rid;
  await call('tray.get_by_id', { id: 'grant-tray' });
  await call('tray.set_temp_dir_path', { rid: tray, path: cfg.tmp });
  await call('tray.set_icon', { rid: tray, icon: img });
  await call('tray.set_icon_as_template', { rid: tray, asTemplate: true });
  await call('tray.set_menu', { rid: tray, menu: root });
  await call('tray.set_title', { rid: tray, title: 'Grant 2' });
  await call('tray.set_tooltip', { rid: tray, tooltip: 'tip' });
  await call('tray.set_visible', { rid: tray, visible: false });
  await call('tray.set_show_menu_on_left_click', { rid: tray, onLeft: true });
  await call('tray.set_menu_on_left_click', { rid: tray, onLeft: false });
  await call('tray.remove_by_id', { id: 'grant-tray' });

  // Web view.
  for (const n of ['webview.list', 'webview.position', 'webview.size']) await call(n);
  await call('webview.toggle_devtools');
  await call('webview.toggle_devtools');
  await call('webview.set_zoom', { scaleFactor: 1.25 });
  await call('webview.set_zoom', { scaleFactor: 1 });

  // Window: the readings, the maximise toggle (twice, back where it was), and the two changes.
  for (const n of ['window.list', 'window.available_monitors', 'window.current_monitor', 'window.primary_monitor',
                   'window.inner_position', 'window.outer_position', 'window.inner_size', 'window.outer_size',
                   'window.scale_factor', 'window.theme', 'window.cursor_position', 'window.is_focused',
                   'window.is_visible', 'window.is_enabled', 'window.is_decorated', 'window.is_closable',
                   'window.is_resizable', 'window.is_maximizable', 'window.is_minimizable', 'window.is_maximized',
                   'window.is_minimized', 'window.is_always_on_top', 'window.activity_name',
                   'window.scene_identifier']) await call(n);
  await call('window.monitor_from_point', { x: 10, y: 10 });
  await call('window.toggle_maximize');
  await call('window.toggle_maximize');
  await call('window.set_title', { title: 'Grant check 墨' });
  r.title = await call('window.title');
  await call('window.set_fullscreen', { fullscreen: true });
  r.fullscreen = await call('window.is_fullscreen');
  await call('window.set_fullscreen', { fullscreen: false });

  // Native dialogs (answered by the test) and the opener.
  await call('dialog.message', { message: 'hello' });
  await call('dialog.open', { multiple: true });
  await call('dialog.save', {});
  await call('opener.open_url', { url: 'file:///etc/hosts' });
  await call('opener.reveal_item_in_dir', { path: cfg.pngPath });

  // Everything the grant does not hold, each followed by a call that answers.
  const refused = [];
  for (const n of cfg.notGranted) {
    const a = await answer(api.invoke(n, {}));
    refused.push({ name: n, ok: a.ok, e: a.e, next: await answer(api.invoke('app.name', {})) });
  }
  r.confirmPrompt = window.confirm('sure?');
  r.command = await answer(api.invoke('v2_grant_probe', { n: 1 }));
  r.calls = calls;
  r.refused = refused;
  await api.invoke('report', r);
})();
</script></body></html>)HTML";

// The page of "other": every facility of the catalogue, each followed by a command that answers.
constexpr std::string_view kOtherPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const api = window.__SCRIVLANE_INTERNALS__;
const answer = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
(async () => {
  const cfg = await api.invoke('config', {});
  const refused = [];
  for (const n of cfg.all) {
    const a = await answer(api.invoke(n, {}));
    refused.push({ name: n, ok: a.ok, e: a.e, next: await answer(api.invoke('v2_grant_probe', { n: 2 })) });
  }
  await api.invoke('report', { refused });
})();
</script></body></html>)HTML";

// A 1x1 PNG.
constexpr unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                  0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                  0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                                  0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Joins the entries with ", " for failure messages: "a" and "b" give "a, b", and an empty list
// gives an empty string. The entries may be whole descriptions of failed calls as well as bare
// names.
std::string names_of(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Two windows run their scripts at the same time and send one report each; the run ends when both
// have arrived, and the checks happen after that, on this thread. The expectations are computed
// from the grant and the catalogue, so the script of "main" has to keep pace with the grant.
TEST(GrantedFacilitiesGui, EveryGrantedFacilityAnswersAndEveryOtherIsRefusedByTheGrant) {
  auto granted_span = config::granted_facilities();
  const std::vector<std::string> granted(granted_span.begin(), granted_span.end());
  // Pins the size of the grant. Adding or removing a facility stops the test here, before the
  // page's calls are compared with the list.
  ASSERT_EQ(granted.size(), 100u);
  const std::set<std::string> granted_set(granted.begin(), granted.end());
  std::vector<std::string> all, not_granted;
  // Splits the catalogue while keeping its order. The page walks the lists in the order it gets
  // them, and check_refused later pairs answer i with name i, so the order must not change on the
  // way.
  for (const Facility& f : facility_catalogue()) {
    all.emplace_back(f.name);
    if (!granted_set.contains(std::string(f.name))) not_granted.emplace_back(f.name);
  }
  auto grant = config::app_grant();
  ASSERT_TRUE(grant) << grant.error().text();

  scrivlane::platform::testing::TempDir tmp;
  const std::string png_path = tmp.path() + "/pic.png";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // long before the page asks for it with image.from_path and opener.reveal_item_in_dir.
  std::ofstream(png_path, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  // Takes the place of the desktop's file manager for opener.reveal_item_in_dir, and has to be
  // ready before the page can make that call.
  platform::gtk::testing::FakeFileManager file_manager;
  ASSERT_TRUE(file_manager.ready());

  // Held in locals declared before the shell, so the compressed bytes outlive the shell that
  // serves them.
  const std::string main_page = brotli(kMainPage), other_page = brotli(kOtherPage);
  ShellConfig config;
  // The name, version and identifier are read back by the page and compared at the end, so these
  // values and the expectations below change together.
  config.product_name = "Scrivlane";
  config.version = "0.16.0";
  config.identifier = "com.velto.scrivlane.grantcheck";
  // Both windows load from the same scheme and host, so both are local content. What separates
  // them for the grant is the label: "main" is granted facilities and "other" is not.
  config.windows.push_back(WindowConfig{"main", "main", "Scrivlane", "scrivlane://localhost/", 900, 700});
  config.windows.push_back(WindowConfig{"other", "other", "Other", "scrivlane://localhost/other.html", 400, 300});
  config.frontend.add("/index.html", EmbeddedFile{main_page, "text/html"});
  config.frontend.add("/other.html", EmbeddedFile{other_page, "text/html"});
  // The grant is moved out here; the checks below work from the copied names in `granted`.
  config.grant = std::move(*grant);

  auto shell = std::make_shared<GtkShell>();
  shell->add_plugin(DialogsPlugin{});
  shell->add_plugin(OpenerPlugin{});
  // Answers the dialogs without a user: one path in an array for dialog.open, a single path for
  // dialog.save, and true for anything else, which is what dialog.message gets. The session has
  // nobody to press a button, so a real dialog would hold the page up until the watchdog fires.
  shell->set_dialog_answerer_for_testing([](std::string_view facility, const json&) -> json {
    if (facility == "dialog.open") return json::array({"/tmp/a"});
    if (facility == "dialog.save") return "/tmp/b";
    return true;
  });
  // Guards the two reports and the probes, which the handler fills during the run.
  std::mutex mu;
  json main_report, other_report;
  std::vector<json> probes;
  // Serves both windows, telling them apart by the window label. It knows four commands of the
  // test; facility calls are answered by the shell and are not expected here.
  shell->set_invoke_handler([&](Shell& app, Invocation&& inv) {
    std::lock_guard lock(mu);
    if (inv.command == "config") {
      json png = json::array();
      // The page gets the image as an array of numbers, the form it passes on to image.from_bytes;
      // these are the same bytes as in the file at `png_path`.
      for (unsigned char b : kPng) png.push_back(b);
      inv.responder.resolve(
          json{{"all", all}, {"notGranted", not_granted}, {"png", png}, {"pngPath", png_path}, {"tmp", tmp.path()}});
    } else if (inv.command == "request-exit") {
      // Raises an exit request without a status. The page waits to hear of it through its
      // "app-run-event" listener before it goes on, so the run callback below must keep the run
      // alive.
      app.request_exit();
      inv.responder.resolve(nullptr);
    } else if (inv.command == "v2_grant_probe") {
      // Each probe is kept to be counted at the end. The answer carries the caller's label, which
      // shows the page's command arrived under the right window.
      probes.push_back(inv.args);
      inv.responder.resolve(json{{"probe", inv.window_label}});
    } else if (inv.command == "report") {
      (inv.window_label == "main" ? main_report : other_report) = inv.args;
      inv.responder.resolve(nullptr);
      // A report still null has not arrived. Whichever window reports second ends the run with
      // status 0, so neither is cut off by the other finishing first.
      if (!main_report.is_null() && !other_report.is_null()) app.exit(0);
    } else {
      return false;
    }
    return true;
  });
  // Plugins, dialog answers and the handler are in place before this, so the pages find them from
  // their first call.
  ASSERT_TRUE(shell->build(config));
  std::atomic<bool> finished{false};
  // Bounds the run at 1800 waits of 100 ms, about 180 seconds, and then ends it with status 3,
  // which the check on `code` turns into a failure. The short waits let the thread notice
  // `finished` within about a tenth of a second.
  std::thread watchdog([&] {
    for (int i = 0; i < 1800 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) shell->exit(3);
  });
  json exit_requests = json::array();
  // Blocks until the run ends and returns the status given to exit: 0 from the handler or 3 from
  // the watchdog.
  int code = shell->run([&](Shell&, RunEvent& ev) {
    // The page's own request (no status) is kept from ending the run; the test's exit is not.
    if (ev.kind == RunEventKind::ExitRequested && !ev.exit_code) {
      // Leaves a trace of each request held back, so the test can check afterwards that there was
      // exactly one.
      exit_requests.push_back("prevented");
      ev.prevent_exit();
    }
  });
  // Has to come before the join: otherwise the join would last until the watchdog's time was up.
  finished = true;
  watchdog.join();
  std::lock_guard lock(mu);
  // Stops the test if a report is missing, since the checks below look inside both. The message
  // tells which window stayed silent.
  ASSERT_EQ(code, 0) << "the pages did not report in time; main " << (main_report.is_null() ? "silent" : "done")
                     << ", other " << (other_report.is_null() ? "silent" : "done");
  // One entry proves that the page's request reached the run callback and that the final exit(0),
  // which carries a status, was not taken for another.
  EXPECT_EQ(exit_requests, json::array({"prevented"}));

  // Every granted name was called, and answered: a value, or the facility's own refusal.
  const PageContent local = PageContent::Local;
  std::set<std::string> called;
  std::vector<std::string> failing;
  // These three may answer with a refusal of their own; opener.open_url is handed a file URL
  // outside its scope on purpose. Being listed does not excuse a refusal by the grant or a "not
  // available".
  const std::set<std::string> may_refuse = {"opener.open_url", "window.activity_name", "window.scene_identifier"};
  for (const json& c : main_report["calls"]) {
    const std::string name = c["name"];
    called.insert(name);
    // A call that answered has no `next` entry, so the rest of the loop is for refusals.
    if (c["ok"] == true) continue;
    const json& e = c["e"];
    const bool grant_or_missing =
        e == facility_not_allowed_text(name, "main", local) || e == facility_not_available_text(name);
    // opener.open_url refused for its scope passes here, the same call refused by the grant fails,
    // and menu.append refused for whatever reason fails, as it is not in `may_refuse`.
    if (grant_or_missing || !may_refuse.contains(name)) {
      failing.push_back(name + " " + c["args"].dump() + " -> " + e.dump());
    }
    // A refusal must leave the channel usable: the app.name call made right after it has to
    // answer.
    EXPECT_EQ(c["next"]["ok"], true) << name;
  }
  EXPECT_TRUE(failing.empty()) << failing.size() << " granted calls failed:\n  " << names_of(failing);
  // The reverse check: a facility in the grant that the page's script does not call is listed
  // here, so a newly granted one needs a call in kMainPage.
  std::vector<std::string> uncalled;
  for (const auto& name : granted) {
    if (!called.contains(name)) uncalled.push_back(name);
  }
  EXPECT_TRUE(uncalled.empty()) << "never called: " << names_of(uncalled);
  // For the file URL the exact text is required, so the refusal is known to come from the URL
  // scope.
  for (const json& c : main_report["calls"]) {
    if (c["name"] == "opener.open_url") {
      EXPECT_EQ(c["e"], url_not_in_scope_text("file:///etc/hosts"));
    }
  }
  // A few answers read back: the configuration, the build, the session's folders.
  std::map<std::string, json> first_value;
  // try_emplace keeps the first answer of a facility called several times, such as
  // webview.set_zoom. A refused call has no "v" in its JSON, and the default makes it null instead
  // of throwing.
  for (const json& c : main_report["calls"])
    first_value.try_emplace(c["name"].get<std::string>(), c.value("v", json()));
  // The expected folder is worked out in this process, so the comparison follows whatever home the
  // session has set up.
  auto app_data = app_folder();
  ASSERT_TRUE(app_data);
  EXPECT_EQ(first_value["app.name"], "Scrivlane");
  EXPECT_EQ(first_value["app.version"], "0.16.0");
  EXPECT_EQ(first_value["app.identifier"], "com.velto.scrivlane.grantcheck");
  EXPECT_EQ(first_value["app.supports_multiple_windows"], true);
  EXPECT_EQ(first_value["path.resolve_directory"], *app_data + "/notes/a.md");
  // The page asked for the base name of "/a/b.md" with ".md" given as the extension to drop.
  EXPECT_EQ(first_value["path.basename"], "b");
  // The image came from 16 bytes of RGBA, four for each pixel of a 2 by 2 square.
  EXPECT_EQ(first_value["image.size"], (json{{"width", 2}, {"height", 2}}));
  EXPECT_EQ(main_report["title"], "Grant check 墨");
  // The code is null because the request was made without a status, the same property that the run
  // callback tests before preventing it.
  EXPECT_EQ(main_report["runEvent"], (json{{"kind", "ExitRequested"}, {"code", nullptr}}));
  // The dialog answerer would have said true, so this false shows that the browser's own confirm
  // does not get its answer there.
  EXPECT_EQ(main_report["confirmPrompt"], false);
  // A command that is no facility passes by the grant and reaches the handler, which replies with
  // the label "main".
  EXPECT_EQ(main_report["command"], (json{{"ok", true}, {"v", {{"probe", "main"}}}}));

  // Everything else of the catalogue is refused by the grant in "main"; in "other", everything.
  auto check_refused = [&](const json& report, const std::vector<std::string>& expected, std::string_view window) {
    std::vector<std::string> wrong;
    // Guards the indexing below. Inside a lambda ASSERT leaves just the lambda, so a wrong count
    // for "main" still lets "other" be checked.
    ASSERT_EQ(report["refused"].size(), expected.size()) << window;
    for (size_t i = 0; i < expected.size(); ++i) {
      const json& r = report["refused"][i];
      EXPECT_EQ(r["name"], expected[i]);
      // The expected text is built with the window's label, so a refusal worded for the wrong
      // window counts as wrong too.
      if (r["ok"] != false || r["e"] != facility_not_allowed_text(expected[i], window, local))
        wrong.push_back(expected[i] + " -> " + r.dump());
      // The follow-up differs by page: "main" calls app.name, while "other", which is refused
      // app.name as well, calls v2_grant_probe.
      EXPECT_EQ(r["next"]["ok"], true) << window << " after " << expected[i];
    }
    EXPECT_TRUE(wrong.empty()) << window << ": " << names_of(wrong);
  };
  check_refused(main_report, not_granted, "main");
  // In "other" the list is the whole catalogue, including the 100 names that "main" may call.
  check_refused(other_report, all, "other");
  // The checks above follow whatever the two lists contain and would still pass if one of these
  // names became granted or left the catalogue. Naming them here pins them as known and withheld.
  for (const char* part_case :
       {"dialog.confirm", "opener.open_path", "updater.check", "updater.download", "updater.install",
        "updater.download_and_install", "window_state.save", "window_state.restore", "window_state.filename",
        "window.close", "window.set_size", "window.set_position"}) {
    EXPECT_NE(std::find(not_granted.begin(), not_granted.end(), part_case), not_granted.end()) << part_case;
  }
  for (const char* allowed : {"window.set_title", "window.set_fullscreen"}) {
    EXPECT_TRUE(granted_set.contains(allowed)) << allowed;
  }
  // The page of "other" sends one probe after each catalogue entry and "main" sends a single one,
  // hence the one extra.
  EXPECT_EQ(probes.size(), all.size() + 1);
}

}  // namespace
}  // namespace scrivlane::platform::gtk
