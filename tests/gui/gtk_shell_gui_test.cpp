// The GTK shell in process, on a real display and a real web process: a test page served from
// the embedded frontend runs its cases through the real channel and reports them through a
// test-only command. Run inside tests/gui/gui-session (its own X server, bus and HOME).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/testing/fake_file_manager.h"
#include "platform/gtk/testing/page_harness.h"
#include "platform/shell/shell_texts.h"
#include "platform/testing/loopback_http_server.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::platform::gtk {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page: every case runs in order and each records what it saw; the report ends the run.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><textarea id="editor"></textarea><script>
const api = window.__SCRIVLANE_INTERNALS__;
const post = window.__scrivlane_post__;
const results = {};
const answer = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
const step = (name) => api.invoke('step', { name });
const raw = (cmd, text) => new Promise((res) => post(cmd, text, (ok, reply) => res({ ok, reply })));
(async () => {
  await step('echo');
  results.echo = await answer(api.invoke('echo', { a: [1, '墨'] }));
  await step('unknown');
  results.unknown = await answer(api.invoke('nope', {}));
  await step('unknownFacility');
  results.unknownFacility = await answer(api.invoke('window.close', {}));
  await step('afterUnknown');
  results.afterUnknown = await answer(api.invoke('echo', { n: 1 }));
  await step('confirmPrompt');
  results.confirmPrompt = window.confirm('sure?');
  await step('confirmFacility');
  results.confirmFacility = await answer(api.invoke('dialog.confirm', { message: 'sure?' }));
  await step('message');
  results.message = await answer(api.invoke('dialog.message', { message: 'hello' }));
  await step('open');
  results.open = await answer(api.invoke('dialog.open', { multiple: true }));
  await step('fileUrl');
  results.fileUrl = await answer(api.invoke('opener.open_url', { url: 'file:///etc/hosts' }));
  await step('openPath');
  results.openPath = await answer(api.invoke('opener.open_path', { path: '/etc/hosts' }));
  await step('updater');
  results.updater = await answer(api.invoke('updater.check', {}));
  await step('windowState');
  results.windowState = await answer(api.invoke('window_state.save', {}));
  await step('huge');
  results.huge = await answer(api.invoke('echo', { s: 'x'.repeat(80 * 1024 * 1024) }));
  await step('afterHuge');
  results.afterHuge = await answer(api.invoke('echo', { n: 2 }));
  await step('notJson');
  results.notJson = await raw('echo', 'not json');
  await step('notObject');
  results.notObject = await raw('echo', '[1]');
  await step('afterRaw');
  results.afterRaw = await answer(api.invoke('echo', { n: 3 }));
  const seen = [];
  let done;
  const all = new Promise((res) => { done = res; });
  await api.listen('seq', (e) => { seen.push(e.payload.eventSeq); if (seen.length === 8 * 50) done(); });
  let heard;
  const pageEvent = new Promise((res) => { heard = res; });
  await api.listen('from-page', (e) => heard(e.payload));
  await api.emit('from-page', { hi: 1 });
  await step('pageEvent');
  results.pageEvent = await pageEvent;
  await api.invoke('start-threads', {});
  await all;
  await step('seqInOrder');
  results.seqInOrder = seen.every((s, i) => s === i + 1);
  await step('seqCount');
  results.seqCount = seen.length;
  await api.invoke('report', results);
})();
</script></body></html>)HTML";

// Holds a page and a shell configuration that serves it. A test that wants another page calls
// serve() before it hands config_ to build().
class GtkShellGui : public ::testing::Test {
 protected:
  void SetUp() override {
    // What local content in "main" may call. Facilities that the pages try and that are missing
    // here, such as window.close, dialog.confirm and updater.check, are expected to be refused.
    std::vector<GrantEntry> entries;
    for (const char* name : {"event.listen", "event.unlisten", "event.emit", "event.emit_to", "dialog.message",
                             "dialog.open", "dialog.save", "opener.open_url", "opener.reveal_item_in_dir"}) {
      // The entry is tied to local content as well as to the window, so a page from elsewhere
      // loaded into "main" gains nothing from it.
      entries.push_back(GrantEntry{name, "main", PageContent::Local});
    }
    // The last list is the scope of opener.open_url. It has no pattern for file URLs, which is why
    // the pages see those refused although the facility itself is granted.
    auto config = testing::page_shell_config(page_, "com.velto.scrivlane.guitest", 1280, 860, entries,
                                             {"mailto:*", "tel:*", "http://*", "https://*"});
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs with an
    // empty configuration.
    ASSERT_TRUE(config) << config.error().text();
    config_ = std::move(*config);
  }

  // Serves `html` in place of the page the cases share.
  void serve(std::string_view html) {
    // The member is replaced first, because install() then puts the page now held in page_ into
    // config_.
    page_ = testing::EmbeddedPage(html);
    page_.install(config_);
  }

  // Declared before config_, and so destroyed after it: the page outlives the configuration it was
  // installed in.
  testing::EmbeddedPage page_{kPage};
  ShellConfig config_;
};

// The page drives this test: it runs its cases one after another, and the handler answers, notes
// the step reached and starts the emitting threads when asked. The page's report ends the run, and
// what it saw is checked afterwards.
TEST_F(GtkShellGui, PageCallsReachTheShellThroughTheRealChannel) {
  auto shell = std::make_shared<GtkShell>();
  shell->add_plugin(DialogsPlugin{});
  shell->add_plugin(OpenerPlugin{});
  // Guards the report, the page loads and the last step. The numbering of events has its own lock,
  // seq_mu, so the emitting threads do not contend with the handler for this one.
  std::mutex mu;
  json report;
  std::vector<std::string> loads;
  std::string last_step;
  std::vector<std::thread> emitters;
  std::mutex seq_mu;
  uint64_t seq = 0;
  // dialog.open gets two paths and anything else gets true, so dialog.message answers true without
  // a user.
  shell->set_dialog_answerer_for_testing([](std::string_view facility, const json&) -> json {
    if (facility == "dialog.open") return json::array({"/tmp/a", "/tmp/b"});
    return true;
  });
  // Keeps the load events in the order they come, each as a word and the address, so that order
  // and address can be checked together.
  shell->set_page_load_handler([&](Shell&, const PageLoadEvent& ev) {
    std::lock_guard lock(mu);
    loads.push_back(std::string(ev.kind == PageLoadKind::Started ? "started " : "finished ") + ev.url);
  });
  shell->set_invoke_handler([&](Shell& app, Invocation&& inv) {
    if (inv.command == "echo") {
      // Returning the arguments untouched lets the page's value cross the channel in both
      // directions before it is compared.
      inv.responder.resolve(inv.args);
    } else if (inv.command == "start-threads") {
      inv.responder.resolve(nullptr);
      // Eight threads of 50 events make 400, the count at which the page's "seq" listener stops
      // waiting; the two must change together.
      for (int t = 0; t < 8; ++t) {
        // The threads refer to the shell, the lock and the counter of the test, so they have to be
        // joined before any of those goes away.
        emitters.emplace_back([&app, &seq_mu, &seq] {
          for (int i = 0; i < 50; ++i) {
            // As the core numbers its events: the number taken and the event emitted under one lock.
            std::lock_guard lock(seq_mu);
            // The first number is 1, and the page expects event i, counted from 0, to carry i + 1.
            // If the lock were dropped between the two steps, one thread could take 7, another
            // take 8 and emit it first, and the page would see them out of order.
            ++seq;
            (void)app.emit("seq", json{{"eventSeq", seq}}.dump());
          }
        });
      }
    } else if (inv.command == "step") {
      std::lock_guard lock(mu);
      // If the page hangs, this name ends up in the failure message and tells which case it was
      // in.
      last_step = inv.args.value("name", "");
      inv.responder.resolve(nullptr);
    } else {
      json got;
      // A command that is not the report is left unhandled. The page's call of "nope" goes this
      // way and must come back as "Command nope not found".
      if (!testing::take_report(app, inv, got)) return false;
      std::lock_guard lock(mu);
      report = std::move(got);
    }
    return true;
  });
  ASSERT_TRUE(shell->build(config_));
  // Gives the page 30 seconds; a run that ends without the report yields a status other than 0.
  const int code = testing::run_with_deadline(*shell, 30s);
  // Comes before the ASSERT below: that returns from the test on failure, and destroying a thread
  // that has not been joined would end the whole program.
  for (auto& t : emitters) t.join();
  ASSERT_EQ(code, 0) << "the page did not report in time; its last step: " << last_step << "; loads: " << loads.size();

  std::lock_guard lock(mu);
  // Makes sure both entries exist before they are indexed.
  ASSERT_GE(loads.size(), 2u);
  EXPECT_EQ(loads[0], "started scrivlane://localhost/");
  EXPECT_EQ(loads[1], "finished scrivlane://localhost/");

  // The number and the non-ASCII character have to return unchanged from the trip through the
  // page, the channel and the handler.
  EXPECT_EQ(report["echo"], (json{{"ok", true}, {"v", {{"a", {1, "墨"}}}}}));
  EXPECT_EQ(report["unknown"], (json{{"ok", false}, {"e", "Command nope not found"}}));
  // The call is refused because the fixture's grant has no window.close, and the echo sent next
  // must still answer.
  EXPECT_FALSE(report["unknownFacility"]["ok"].get<bool>());
  EXPECT_EQ(report["afterUnknown"]["ok"], true);
  // The answerer replies true to everything but dialog.open, so false shows that window.confirm
  // did not get its answer from it.
  EXPECT_EQ(report["confirmPrompt"], false);
  // The dialogs plugin is installed, but this facility is not in the grant, and that alone is
  // enough for a refusal.
  EXPECT_FALSE(report["confirmFacility"]["ok"].get<bool>());
  EXPECT_EQ(report["message"], (json{{"ok", true}, {"v", true}}));
  // The inner braces make an array of two strings, the same value that the answerer gave for
  // dialog.open.
  EXPECT_EQ(report["open"], (json{{"ok", true}, {"v", {"/tmp/a", "/tmp/b"}}}));
  // Here the facility is granted and the argument is at fault: a file URL matches none of the four
  // patterns of the scope.
  EXPECT_FALSE(report["fileUrl"]["ok"].get<bool>());
  EXPECT_FALSE(report["openPath"]["ok"].get<bool>());
  EXPECT_FALSE(report["updater"]["ok"].get<bool>());
  EXPECT_FALSE(report["windowState"]["ok"].get<bool>());
  // The string has 80 * 1024 * 1024 = 83,886,080 characters. A message of that size has to come
  // back as a refusal, not as silence, and the small echo after it must work again.
  EXPECT_FALSE(report["huge"]["ok"].get<bool>());
  EXPECT_EQ(report["afterHuge"]["ok"], true);
  // The raw post skips the JSON encoding of invoke(). "not json" does not parse and "[1]" parses
  // but is no object; both name the command echo, which would have resolved them had they reached
  // it.
  EXPECT_EQ(report["notJson"]["ok"], false);
  EXPECT_EQ(report["notObject"]["ok"], false);
  EXPECT_EQ(report["afterRaw"]["ok"], true);
  // The page emitted this itself, so the payload went out through event.emit and came back to its
  // own listener.
  EXPECT_EQ(report["pageEvent"], (json{{"hi", 1}}));
  EXPECT_EQ(report["seqInOrder"], true);
  // Together with the order check this means the numbers 1 to 400 came in sequence, with none lost
  // or repeated.
  EXPECT_EQ(report["seqCount"], 400);
}

// A 1x1 PNG.
constexpr unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                  0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                  0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
                                  0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The local page: images of the document's folder and of a sibling, a frame of other content,
// then a navigation to other content, which comes back with what it could reach.
constexpr std::string_view kScopePage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const api = window.__SCRIVLANE_INTERNALS__;
const img = (src) => new Promise((res) => {
  const i = new Image();
  i.onload = () => res('shown');
  i.onerror = () => res('refused');
  i.src = src;
  document.body.appendChild(i);
});
(async () => {
  if (location.hash.startsWith('#back=')) {
    await api.invoke('report2', JSON.parse(decodeURIComponent(location.hash.slice(6))));
    return;
  }
  const results = {};
  const config = await api.invoke('config', {});
  results.docImage = await img(config.docImage);
  results.siblingImage = await img(config.siblingImage);
  results.localFetch = await fetch(config.docImage).then((r) => 'served ' + r.status, () => 'refused');
  const fromFrame = new Promise((res) => window.addEventListener('message', (e) => res(JSON.parse(e.data))));
  const frame = document.createElement('iframe');
  frame.src = config.server + '/frame.html';
  document.body.appendChild(frame);
  results.frame = await fromFrame;
  await api.invoke('report1', results);
  location.href = config.server + '/remote.html';
})();
</script></body></html>)HTML";

// Local content first tries the files and embeds a frame from the loopback server, then navigates
// its own window to a page of that server. Each stage tries the same picture, and the two foreign
// pages also try the bridge, so the differences come from where the content was loaded.
TEST_F(GtkShellGui, OtherContentReachesNeitherFacilityNorDispatcherNorFiles) {
  scrivlane::platform::testing::TempDir tmp;
  const std::string doc = tmp.path() + "/doc", sibling = tmp.path() + "/sibling";
  std::filesystem::create_directories(doc);
  std::filesystem::create_directories(sibling);
  for (const auto& folder : {doc, sibling}) {
    // The same picture lies in both folders, so a different outcome for the two can only come from
    // which folder is allowed.
    std::ofstream(folder + "/pic.png", std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  }
  const std::string doc_image = "scrivlane-file://localhost" + doc + "/pic.png";
  const std::string sibling_image = "scrivlane-file://localhost" + sibling + "/pic.png";

  scrivlane::platform::testing::LoopbackHttpServer server;
  // The frame's page, added first because it is the first one requested. It has no channel to the
  // shell, so it sends its findings to the parent window with postMessage. The literal is split to
  // put the address of the allowed picture into the script.
  server.add(scrivlane::platform::testing::ScriptedAnswer::text(200, R"HTML(<!doctype html><script>
(async () => {
  const r = {};
  r.post = typeof window.__scrivlane_post__;
  r.internals = typeof window.__SCRIVLANE_INTERNALS__;
  try { r.parentInternals = typeof window.parent.__SCRIVLANE_INTERNALS__; } catch (e) { r.parentInternals = 'blocked'; }
  r.fetch = await fetch(')HTML" + doc_image + R"HTML(').then((x) => 'served ' + x.status, () => 'refused');
  parent.postMessage(JSON.stringify(r), '*');
})();
</script>)HTML",
                                                                "text/html"));
  // The page for the top-level navigation. Its own calls are expected to be refused, so it cannot
  // report; it carries its findings back to the local page in the fragment after "#back=", and
  // that page sends them on as report2.
  server.add(scrivlane::platform::testing::ScriptedAnswer::text(200, R"HTML(<!doctype html><script>
(async () => {
  const r = {};
  const api = window.__SCRIVLANE_INTERNALS__;
  const answer = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
  r.facility = await answer(api.invoke('event.listen', { event: 'x' }));
  r.command = await answer(api.invoke('echo', {}));
  r.fetch = await fetch(')HTML" + doc_image + R"HTML(').then((x) => 'served ' + x.status, () => 'refused');
  location.href = 'scrivlane://localhost/#back=' + encodeURIComponent(JSON.stringify(r));
})();
</script>)HTML",
                                                                "text/html"));

  // Has to precede build(), which is given config_ with the page already in it.
  serve(kScopePage);
  auto shell = std::make_shared<GtkShell>();
  // Allows what lies below the document's folder. The sibling folder is left out, and its picture
  // must be refused even to local content.
  ASSERT_TRUE(shell->allow_file_access(doc + "/**"));
  std::mutex mu;
  json first, second;
  // Collects commands that the local page is not known to send. An echo from the server's page
  // would be recorded here if it got through.
  std::vector<std::string> reached;
  shell->set_invoke_handler([&](Shell& app, Invocation&& inv) {
    std::lock_guard lock(mu);
    if (inv.command == "config") {
      // The folder is temporary and the server's address is known only at run time, so the page
      // asks for them.
      inv.responder.resolve(
          json{{"docImage", doc_image}, {"siblingImage", sibling_image}, {"server", server.base_url()}});
    } else if (inv.command == "report1") {
      first = inv.args;
      inv.responder.resolve(nullptr);
    } else if (inv.command == "report2") {
      second = inv.args;
      inv.responder.resolve(nullptr);
      // The exit waits for the second report; ending at the first would leave out the navigation
      // that follows it.
      app.exit(0);
    } else {
      reached.push_back(inv.command);
      return false;
    }
    return true;
  });
  ASSERT_TRUE(shell->build(config_));
  const int code = testing::run_with_deadline(*shell, 60s);
  // The first report is printed because it shows how far things went: null means that not even the
  // local stage finished.
  ASSERT_EQ(code, 0) << "the pages did not report in time: " << first.dump();

  std::lock_guard lock(mu);
  EXPECT_EQ(first["docImage"], "shown");
  EXPECT_EQ(first["siblingImage"], "refused");
  // The control for the refusals below: local content can fetch this very address, so the file
  // exists and is served.
  EXPECT_EQ(first["localFetch"], "served 200");
  // In the frame the bridge is absent altogether: `typeof` gives "undefined" for both of its
  // names.
  EXPECT_EQ(first["frame"]["post"], "undefined");
  EXPECT_EQ(first["frame"]["internals"], "undefined");
  // Reading a property of a parent from another origin throws in the browser, and the frame's
  // script records that as "blocked".
  EXPECT_EQ(first["frame"]["parentInternals"], "blocked");
  EXPECT_EQ(first["frame"]["fetch"], "refused");
  // event.listen is granted to "main", and this page is in "main". It is refused because the grant
  // is for local content.
  EXPECT_EQ(second["facility"]["ok"], false) << second.dump();
  EXPECT_EQ(second["command"]["ok"], false) << second.dump();
  EXPECT_EQ(second["fetch"], "refused");
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(reached.empty()) << reached.front();
}

// The opener's page: URLs of the scope opened, a file URL refused, an item revealed.
constexpr std::string_view kOpenerPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
const api = window.__SCRIVLANE_INTERNALS__;
const answer = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
(async () => {
  const results = {};
  results.https = await answer(api.invoke('opener.open_url', { url: 'https://example.invalid/a' }));
  results.mailto = await answer(api.invoke('opener.open_url', { url: 'mailto:a@example.invalid' }));
  results.file = await answer(api.invoke('opener.open_url', { url: 'file:///etc/hosts' }));
  results.reveal = await answer(api.invoke('opener.reveal_item_in_dir', { path: '/etc/hosts' }));
  await api.invoke('report', results);
})();
</script></body></html>)HTML";

// Registers a small script as the session's handler of web and mail addresses, so that what the
// opener really launched can be read from a file, and puts a fake file manager on the receiving
// end of the reveal.
TEST_F(GtkShellGui, TheOpenerOpensUrlsOfItsScopeAndRevealsThroughTheFileManager) {
  // The session's handler of web and mail addresses records what it is given.
  const std::string data_home = std::getenv("XDG_DATA_HOME");
  // The session has to set both folders, as a string cannot be built from the null pointer that
  // getenv returns for an unset name.
  const std::string config_home = std::getenv("XDG_CONFIG_HOME");
  const std::string record = data_home + "/opened.txt";
  std::filesystem::create_directories(data_home + "/applications");
  const std::string recorder = data_home + "/recorder.sh";
  // The script adds its first argument as one line. It appends, so the two launches do not erase
  // each other's record.
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
  // Without the execute permission the desktop entry could not start the script.
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  // The %u in the Exec line is replaced with the address being opened, which becomes the script's
  // first argument.
  std::ofstream(data_home + "/applications/scrivlane-test-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder
      << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;"
         "x-scheme-handler/tel;\n";
  std::filesystem::create_directories(config_home);
  // Makes the recorder the default for these schemes; the entry above only says that it is able to
  // handle them.
  std::ofstream(config_home + "/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=scrivlane-test-recorder.desktop\n"
         "x-scheme-handler/http=scrivlane-test-recorder.desktop\n"
         "x-scheme-handler/mailto=scrivlane-test-recorder.desktop\n";

  testing::FakeFileManager fm;
  ASSERT_TRUE(fm.ready());

  serve(kOpenerPage);
  auto shell = std::make_shared<GtkShell>();
  shell->add_plugin(OpenerPlugin{});
  json report;
  // The facilities are answered by the shell, so the page's report is the one command expected
  // here.
  shell->set_invoke_handler([&](Shell& app, Invocation&& inv) { return testing::take_report(app, inv, report); });
  ASSERT_TRUE(shell->build(config_));
  const int code = testing::run_with_deadline(*shell, 60s);
  ASSERT_EQ(code, 0) << "the page did not report in time";

  EXPECT_EQ(report["https"]["ok"], true) << report.dump();
  EXPECT_EQ(report["mailto"]["ok"], true) << report.dump();
  // The exact text tells a refusal by the URL scope from one by the grant.
  EXPECT_EQ(report["file"], (json{{"ok", false}, {"e", url_not_in_scope_text("file:///etc/hosts")}}));
  EXPECT_EQ(report["reveal"]["ok"], true) << report.dump();
  // The page gave a plain path, and the file manager is shown it as a file URL, exactly once.
  EXPECT_EQ(fm.shown(), std::vector<std::string>{"file:///etc/hosts"});
  // The handler runs on its own; its record is complete once both lines are there.
  std::vector<std::string> opened;
  // Looks up to 200 times with 50 ms between, about 10 seconds in all, and stops at two lines. If
  // they do not come, the comparison below fails and shows what was there.
  for (int i = 0; i < 200 && opened.size() < 2; ++i) {
    // The file is read from its start in each round, so lines from the round before must go or
    // they would be counted twice. A file not yet created just gives no lines.
    opened.clear();
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) opened.push_back(line);
    if (opened.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The two launches are separate processes and may write in either order; sorting puts the https
  // line before the mailto line.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.invalid/a", "mailto:a@example.invalid"}));
}

// Keys typed into the page's editor: Ctrl+Z reaches the page, which keeps it, and the Undo item
// of the menu does not act on it (the typed text stays whole).
constexpr std::string_view kEditorPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><textarea id="editor"></textarea><script>
const api = window.__SCRIVLANE_INTERNALS__;
const editor = document.getElementById('editor');
const seen = [];
let done;
const finished = new Promise((res) => { done = res; });
editor.addEventListener('keydown', (e) => {
  if (e.ctrlKey && e.key === 'z') {
    seen.push('ctrl+z');
    e.preventDefault();
  }
});
editor.addEventListener('input', () => { if (editor.value.endsWith('x')) done(); });
(async () => {
  editor.focus();
  await api.invoke('type', {});
  await finished;
  await api.invoke('report', { seen, value: editor.value });
})();
</script></body></html>)HTML";

// Real key events are sent through the X server to the window, so they take the same path as a
// user's typing. The page asks for them once its editor has the focus, and reports when the last
// letter has arrived.
TEST_F(GtkShellGui, AKeyReachesThePageBeforeTheMenusAccelerators) {
  serve(kEditorPage);
  auto shell = std::make_shared<GtkShell>();
  json report;
  // Declared outside the handler that starts it, so that it can be joined after the run.
  std::thread typist;
  shell->set_invoke_handler([&](Shell& app, Invocation&& inv) {
    if (inv.command == "type") {
      inv.responder.resolve(nullptr);
      // Typing has a thread of its own because the window must be handling keys while xdotool
      // sends them; the handler returns at once instead of waiting for the command.
      typist = std::thread([] {
        const std::string pid = std::to_string(::getpid());
        // Looks among the visible windows of this process and takes the first. With --sync the
        // command returns when the window has the focus, so the first letter is not lost.
        const std::string focus =
            "xdotool windowfocus --sync $(xdotool search --onlyvisible --pid " + pid + " | head -1)";
        // The parts are joined with &&, so a failed step stops the rest and shows in the status.
        // The closing "x" is what the page waits for, and since it is typed after Ctrl+Z the
        // shortcut has been dealt with by the time of the report.
        EXPECT_EQ(
            std::system((focus + " && xdotool type --delay 30 abc && xdotool key ctrl+z && xdotool type x").c_str()),
            0);
      });
      return true;
    }
    return testing::take_report(app, inv, report);
  });
  ASSERT_TRUE(shell->build(config_));
  const int code = testing::run_with_deadline(*shell, 60s);
  // The thread exists only if the page asked for typing, and joining an empty one would throw. It
  // is joined before the ASSERT, whose early return would otherwise destroy a running thread.
  if (typist.joinable()) typist.join();
  ASSERT_EQ(code, 0) << "the page did not report in time";
  // The page's listener got the shortcut, and got it once.
  EXPECT_EQ(report["seen"], json::array({"ctrl+z"}));
  // An undo by the menu would have taken away some of "abc" before the "x" was typed. The page
  // itself prevents the default action, so nothing else undoes the text either.
  EXPECT_EQ(report["value"], "abcx");
}

}  // namespace
}  // namespace scrivlane::platform::gtk
