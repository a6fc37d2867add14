// The relaunch into an installed update: the page, having run a restart-update transition that
// committed completely, asks the core to restart the application, naming that operation.
//
// A relaunch is accepted at most once per process, only for an operation the caller may act on,
// only when that operation is complete (it is the retained acknowledgement, or its status is
// committed-complete with a committed restart-update outcome), and only when this process
// installed an update. The checks run in this order, under these locks, each taken regardless of
// a poisoned mark: the RelaunchCoordinator lock; the re-check of the client run ("stale-client")
// and of the application resource ("invalid-resource"); the registry's takeover (coordinator
// state) lock, under which the authorisation ("stale-client") and the completeness are judged;
// then by the relaunch state: executing with the operation "operation-capacity", executing with
// another "operation-id-conflict", not complete "not-complete", and only then, under the update
// task's state lock, no installed update "update-install". Every lock is released (the takeover
// lock first) before the restart is asked of the shell. A refusal changes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/poison_mutex.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/operation_id.h"
#include "ipc/platform_payloads.h"

namespace scrivlane::quit {

inline constexpr std::string_view kRelaunchCommand = "v2_platform_relaunch";
inline constexpr std::string_view kRelaunchExecutingDetail = "the relaunch effect is already executing";
inline constexpr std::string_view kRelaunchConsumedDetail = "a different relaunch capability was already consumed";
inline constexpr std::string_view kRelaunchNotCompleteDetail =
    "relaunch requires a current CommittedComplete restart-update";
inline constexpr std::string_view kRelaunchNoUpdateDetail =
    "relaunch requires process-owned Installed update authority";

struct RelaunchState {
  struct Available {
    friend bool operator==(const Available&, const Available&) = default;
  };
  struct Executing {
    ipc::OperationId operation;  // the accepted relaunch
    friend bool operator==(const Executing&, const Executing&) = default;
  };
  std::variant<Available, Executing> value;
  friend bool operator==(const RelaunchState&, const RelaunchState&) = default;
};

// The managed state: one lock over the relaunch state, available from the start of the process
// and executing once a relaunch was accepted (never set back).
class RelaunchCoordinator {
 public:
  base::PoisonMutex<RelaunchState> state;
};

// The command: states "registry", "updates", "relaunch". On acceptance the shell restarts the
// application and the call is never answered; a shell whose restart returns (a test's) gets null.
ipc::CommandAnswer<std::string> v2_platform_relaunch(const ipc::CommandContext& context,
                                                     const ipc::V2CommandEnvelope<ipc::RelaunchPayload>& envelope);

}  // namespace scrivlane::quit
