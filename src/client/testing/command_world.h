// The command world every family's command tests run in: a document file on disk in a temporary
// folder, loaded into `DocState`; the client states managed on a fake shell; a client made active
// by a real page load and a real hello; and the real command table, which a test fills with its
// family's registration. Calls go through the table's handlers, so through the one wrapper.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "client/bootstrap_client_registry.h"
#include "client/page_load.h"
#include "client/published_context.h"
#include "ipc/command_table.h"
#include "platform/shell/testing/fake_shell.h"
#include "platform/shell/testing/invocation.h"
#include "platform/testing/temp_dir.h"
#include "store/doc_state.h"

namespace scrivlane::client::testing {

using platform::testing::CapturedAnswer;

// A "ui" caller of `client_run` with `resource` (a JSON resource scope).
nlohmann::json ui_caller(const std::string& client_run, nlohmann::json resource);

// Makes `client_run` the active client of ("main", "main") directly, as a completed hello would.
void make_active_client(BootstrapClientRegistry& registry, const std::string& client_run);

class CommandWorld {
 public:
  // "Book.md" holding `document_text` in a fresh folder (its canonical path), loaded and open;
  // the client commands registered; a trusted page load of the main web view and a hello that
  // made its client run active.
  explicit CommandWorld(std::string_view document_text = kDefaultDocument);
  CommandWorld(const CommandWorld&) = delete;
  CommandWorld& operator=(const CommandWorld&) = delete;

  static constexpr std::string_view kDefaultDocument =
      "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
      "Intro.\n"
      "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
      "First body.\n";

  // Adds a family's commands to the table (fails the test when a name is taken).
  void add(base::Result<void> (*register_family)(ipc::CommandTable&));

  // Calls `command` with the argument object `args` from `webview` in `window`, through its
  // handler in the table ("Command {} not found" when the table has none, as the shell says).
  CapturedAnswer call_args(std::string_view command, nlohmann::json args, std::string window = "main",
                           std::string webview = "main");
  // The same with {"envelope": {"caller": caller, "payload": payload}}.
  CapturedAnswer call(std::string_view command, const nlohmann::json& caller, const nlohmann::json& payload,
                      std::string webview = "main");

  // Calls `command` as the application's dispatcher runs it: a synchronous command as call_args
  // does, an asynchronous one as a task on a thread of its own (the async runtime's stand-in), whose
  // answer is awaited; the call returns once the task has ended. A handler that throws fails the
  // test. For tests that run a family's commands of both kinds alike.
  CapturedAnswer dispatch_args(std::string_view command, nlohmann::json args, std::string window = "main",
                               std::string webview = "main");
  // The same with {"envelope": {"caller": caller, "payload": payload}}.
  CapturedAnswer dispatch(std::string_view command, const nlohmann::json& caller, const nlohmann::json& payload,
                          std::string webview = "main");

  // The active client run, and callers of it.
  const std::string& client_run() const { return client_run_; }
  nlohmann::json caller(nlohmann::json resource) const { return ui_caller(client_run_, std::move(resource)); }
  nlohmann::json session_caller() const;  // "document-current" with the open session
  nlohmann::json app_caller() const;      // "app"

  // A trusted page load of the main web view: a new candidate delivered, the old client retired.
  // Answers the candidate.
  std::string page_load();

  uint64_t session() const { return session_; }
  const std::string& source() const { return source_; }  // canonical path of "Book.md"

  platform::testing::TempDir dir;
  platform::testing::FakeShell shell;
  ipc::CommandTable table;
  std::shared_ptr<BootstrapClientRegistry> registry = std::make_shared<BootstrapClientRegistry>();
  std::shared_ptr<TrustedPageLoadState> pending = std::make_shared<TrustedPageLoadState>();
  std::shared_ptr<store::DocState> doc_state = std::make_shared<store::DocState>();
  std::shared_ptr<PublishedContext> shared = std::make_shared<PublishedContext>();

 private:
  std::string source_;
  uint64_t session_ = 0;
  std::string client_run_;
};

}  // namespace scrivlane::client::testing
