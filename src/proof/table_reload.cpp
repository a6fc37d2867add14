#include "proof/table_reload.h"

#include <memory>
#include <utility>
#include <variant>

#include "client/bootstrap_client_registry.h"
#include "client/caller_guard.h"
#include "ipc/guards.h"
#include "proof/confusion_table_slot.h"

namespace scrivlane::proof {

namespace {

std::mutex hook_mutex;
std::function<void()> reload_wait_hook;  // guarded by hook_mutex

void run_reload_wait_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = reload_wait_hook;
  }
  if (hook) hook();
}

}  // namespace

base::Result<ReloadProofTablesPayload> read_reload_proof_tables_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<ReloadProofTablesPayload>::structure("ReloadProofTablesPayload", {});
  return record.read(value);
}

ProofTableReloadLock& ProofTableReloadLock::instance() {
  static ProofTableReloadLock lock;
  return lock;
}

std::function<void()> set_reload_wait_hook_for_testing(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex);
  return std::exchange(reload_wait_hook, std::move(hook));
}

ipc::CommandAnswer<std::string> v2_proof_reload_proof_tables(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ReloadProofTablesPayload>& envelope) {
  auto registry = context.state<client::BootstrapClientRegistry>("registry");
  if (!registry) return std::unexpected(std::move(registry.error()));
  const ipc::RequiredResource required{ipc::RequiredResource::App{}};
  auto caller =
      client::guard_current_caller(**registry, context.window_label, context.webview_label, envelope.caller, required);
  if (!caller) return std::unexpected(ipc::CommandFailure{std::move(caller.error())});
  run_reload_wait_hook();

  std::lock_guard lock(ProofTableReloadLock::instance().mutex);
  if (client::operation_client_is_stale(**registry, caller->key, caller->client_run)) {
    return std::unexpected(ipc::CommandFailure{ipc::V2CommandError::stale_client()});
  }
  if (auto resource = ipc::require_resource_scope(caller->resource, required); !resource) {
    return std::unexpected(ipc::CommandFailure{std::move(resource.error())});
  }
  auto table = std::make_shared<const ConfusionTable>(build_confusion_table());
  confusion_table_slot().replace(std::move(table));
  return std::string("null");
}

}  // namespace scrivlane::proof
