/*
 * Builds a working client for command tests and carries calls to the command table. The
 * constructor writes and opens a document, manages the states, registers the client commands, then
 * runs a page load and a hello; each step needs the ones before it. Calls are wrapped as
 * invocations whose responder fills a CapturedAnswer, either on the calling thread or, for
 * asynchronous commands, on a thread that is joined before the answer is read.
 */
#include "client/testing/command_world.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "client/client_commands.h"
#include "client/client_hello.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::client::testing {

namespace {
constexpr std::string_view kHome = "scrivlane://localhost/";
}  // namespace

nlohmann::json ui_caller(const std::string& client_run, nlohmann::json resource) {
  return {{"kind", "ui"}, {"clientRun", client_run}, {"resource", std::move(resource)}};
}

void make_active_client(BootstrapClientRegistry& registry, const std::string& client_run) {
  auto clients = registry.clients.lock();
  // The claim and the entry get generation 1 whatever number `client_run` begins with, and the
  // registry's load counter is not moved.
  auto claim = std::make_shared<const ClientClaim>(ClientClaim{client_run, 1});
  clients->entries[ClientKey{"main", "main"}] = ClientEntry{ClientEntryState::Active, claim, client_run, 1};
}

CommandWorld::CommandWorld(std::string_view document_text) {
  // The folder is made canonical and the name appended, because canonical needs an existing path
  // and the file is not written yet.
  source_ = std::filesystem::canonical(dir.path()).string() + "/Book.md";
  // Binary mode keeps the line endings as given, so the file holds the same bytes as the text
  // passed to the loader. The temporary stream closes at the end of this statement.
  std::ofstream(source_, std::ios::binary) << document_text;
  auto loaded = *store::load_document_model(source_, source_, document_text);
  // Read before the document is moved into the state.
  session_ = loaded.doc.session;
  doc_state->lock()->set_open(std::move(loaded.doc));

  shell.states().manage(registry);
  shell.states().manage(pending);
  shell.states().manage(doc_state);
  shell.states().manage(shared);
  add(register_client_commands);

  client_run_ = page_load();
  CapturedAnswer hello = call(kClientHelloCommand, app_caller(), {{"clientRun", client_run_}});
  EXPECT_TRUE(hello.ok) << hello.value.dump();
}

void CommandWorld::add(base::Result<void> (*register_family)(ipc::CommandTable&)) {
  auto added = register_family(table);
  ASSERT_TRUE(added.has_value()) << added.error().text();
}

CapturedAnswer CommandWorld::call_args(std::string_view command, nlohmann::json args, std::string window,
                                       std::string webview) {
  CapturedAnswer answer;
  platform::Invocation inv = platform::testing::make_invocation(std::string(command), std::move(args), answer,
                                                                std::move(window), std::move(webview));
  if (const ipc::CommandTable::Entry* entry = table.find(command)) {
    entry->handler(std::move(inv), shell);
  } else {
    inv.responder.reject_message(platform::command_not_found_text(command));
  }
  EXPECT_TRUE(answer.answered) << command;
  return answer;
}

CapturedAnswer CommandWorld::call(std::string_view command, const nlohmann::json& caller, const nlohmann::json& payload,
                                  std::string webview) {
  return call_args(command, {{"envelope", {{"caller", caller}, {"payload", payload}}}}, "main", std::move(webview));
}

CapturedAnswer CommandWorld::dispatch_args(std::string_view command, nlohmann::json args, std::string window,
                                           std::string webview) {
  const ipc::CommandTable::Entry* entry = table.find(command);
  // An unknown command goes this way too, so call_args gives the not-found answer for both entry
  // points.
  if (entry == nullptr || entry->runs == ipc::CommandRuns::Sync) {
    return call_args(command, std::move(args), std::move(window), std::move(webview));
  }
  CapturedAnswer answer;
  platform::Invocation inv = platform::testing::make_invocation(std::string(command), std::move(args), answer,
                                                                std::move(window), std::move(webview));
  // Written by the task and read after join, which orders the two accesses. An exception leaving
  // the thread function would end the whole process, so it is caught and reported here.
  bool threw = false;
  std::thread task([&] {
    try {
      entry->handler(std::move(inv), shell);
    } catch (...) {
      threw = true;
    }
  });
  task.join();
  EXPECT_FALSE(threw) << command << " threw";
  EXPECT_TRUE(answer.answered) << command;
  return answer;
}

CapturedAnswer CommandWorld::dispatch(std::string_view command, const nlohmann::json& caller,
                                      const nlohmann::json& payload, std::string webview) {
  return dispatch_args(command, {{"envelope", {{"caller", caller}, {"payload", payload}}}}, "main", std::move(webview));
}

nlohmann::json CommandWorld::session_caller() const {
  return caller({{"kind", "document-current"}, {"session", session_}});
}

nlohmann::json CommandWorld::app_caller() const { return caller({{"kind", "app"}}); }

// The stored client run is not updated: after a further load, client_run() and caller() still name
// the run from construction, and the new one is in the returned text.
std::string CommandWorld::page_load() {
  shell.set_url("main", std::string(kHome));
  on_page_load(shell, {"main", "main", platform::PageLoadKind::Started, std::string(kHome)});
  on_page_load(shell, {"main", "main", platform::PageLoadKind::Finished, std::string(kHome)});
  auto clients = registry->clients.lock();
  const ClientEntry* entry = client_entry_for_webview(*clients, ClientKey{"main", "main"});
  EXPECT_NE(entry, nullptr);
  return entry ? entry->client_run : std::string();
}

}  // namespace scrivlane::client::testing
