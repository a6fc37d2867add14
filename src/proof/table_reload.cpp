/*
 * Rebuilds the confusion table on command and exchanges it only once it is complete, so the slot
 * holds its former table throughout the build.
 */
#include "proof/table_reload.h"

#include <memory>
#include <utility>

#include "client/guarded_call.h"
#include "proof/confusion_table_slot.h"

namespace scrivlane::proof {

base::Result<ReloadProofTablesPayload> read_reload_proof_tables_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<ReloadProofTablesPayload>::structure("ReloadProofTablesPayload", {});
  return record.read(value);
}

ProofTableReloadLock& ProofTableReloadLock::instance() {
  static ProofTableReloadLock lock;
  return lock;
}

ipc::CommandAnswer<std::string> v2_proof_reload_proof_tables(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ReloadProofTablesPayload>& envelope) {
  auto call = client::GuardedCall::enter(context, envelope.caller, ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!call) return std::unexpected(std::move(call.error()));
  // Held across both build and replace. Otherwise a reload that read the user file earlier could
  // finish later and put its older table over a newer one.
  std::lock_guard lock(ProofTableReloadLock::instance().mutex);
  // Waiting for the mutex can take as long as another reload, so what enter established may no
  // longer hold.
  if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
  auto table = std::make_shared<const ConfusionTable>(build_confusion_table());
  confusion_table_slot().replace(std::move(table));
  return std::string("null");
}

}  // namespace scrivlane::proof
