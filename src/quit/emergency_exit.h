// The emergency exit: the page asks the core to rescue what it can of the open document within a
// deadline the page chooses, and learns which rescue steps were attempted and which remain
// unfinished (and so at risk). The command neither ends the process nor reads or changes the
// quit state.
//
// Each call starts the thread "lifecycle-emergency-save", which runs the store's emergency save
// with the material values the page still holds, and waits on the main thread at most until the
// deadline for the thread's one completion signal. The thread is detached and never joined: a
// save still running when the command answers goes on in the background, and what it records
// afterwards is read by no one. The thread holds shared handles of everything it uses (DocState,
// its steps, its channel end), never the shell, so it may outlive the call and the shell.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/oneshot.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"
#include "ipc/command_error.h"
#include "ipc/command_table.h"
#include "lifecycle/transition_request.h"
#include "platform/shell/shell.h"
#include "quit/emergency_exit_payload.h"
#include "store/doc_state.h"
#include "store/emergency_save.h"

namespace scrivlane::quit {

inline constexpr std::string_view kEmergencyExitCommand = "v2_lifecycle_emergency_exit";
inline constexpr std::string_view kEmergencySaveThreadName = "lifecycle-emergency-save";
inline constexpr std::string_view kDuplicateStepDetail = "emergency report contains a duplicate step";

// The steps of the report, in code order. A store step code becomes a report code by adding one.
enum class EmergencyStep : uint8_t {
  FlushBody = 0,            // "flush-body": the page's step; always unfinished
  RescueHeldMaterials = 1,  // "rescue-held-materials": store step 0
  CoreModelSave = 2,        // "core-model-save": store step 1
  DeadlineExit = 3,         // "deadline-exit": never performed by the command; always unfinished
};

std::string_view emergency_step_word(EmergencyStep step);
EmergencyStep report_step_of(store::EmergencyStep step);

// The reply: {"tag":"forced-risk","attempted":[...],"unfinished":[...]}, written compactly.
struct EmergencyExitReport {
  std::vector<EmergencyStep> attempted;
  std::vector<EmergencyStep> unfinished;

  std::string to_json() const;
  friend bool operator==(const EmergencyExitReport&, const EmergencyExitReport&) = default;
};

// Appends `"key":["word",...]` to `out`.
void write_emergency_steps(std::string& out, std::string_view key, const std::vector<EmergencyStep>& steps);

// The report from the store's attempted and unfinished steps and whether the completion signal
// failed to arrive (`no_signal`):
//   attempted: each store step as its report step, in order;
//   unfinished: "flush-body", each unfinished store step, then, only when nothing was attempted
//   and no signal came, "rescue-held-materials" and "core-model-save", then "deadline-exit";
// each list with runs of equal adjacent steps reduced to one. A list that still holds a step
// twice is the error {"write-failed", "emergency report contains a duplicate step"}.
std::expected<EmergencyExitReport, ipc::V2CommandError> build_emergency_report(
    const std::vector<store::EmergencyStep>& attempted, const std::vector<store::EmergencyStep>& unfinished,
    bool no_signal);

// How long the command waits: deadlineMs as whole seconds and the remaining nanoseconds.
struct EmergencyWait {
  uint64_t seconds = 0;
  uint32_t nanos = 0;
  static EmergencyWait from_millis(uint64_t deadline_ms);
  friend bool operator==(const EmergencyWait&, const EmergencyWait&) = default;
};

// What the command hands the save for `held`: the entries in payload order and, when the held
// recovery verifies (its normalised digest equals "payloadDigest" byte for byte), the digest.
// A held recovery that does not verify keeps its entries without a digest; nothing is reported.
store::HeldRescue held_rescue_of(const lifecycle::HeldRecovery& held);

struct EmergencySaveDone {};

// The body of the thread "lifecycle-emergency-save": resolves the rescue folder quietly, runs the
// store's emergency save of `state` (none: nothing to save) recording into `steps`, then sends
// the completion signal (dropped when the waiter is gone). An exception of the save ends the
// body without the signal.
void emergency_save_body(std::shared_ptr<store::DocState> state, std::shared_ptr<store::EmergencySteps> steps,
                         std::optional<store::HeldRescue> held, base::OneshotSender<EmergencySaveDone> done);

// Starts the save thread for `app`'s DocState and waits at most `wait` (a deadline beyond the
// monotonic clock's range waits without one) for its signal, then builds the report from the
// steps recorded so far; the no-signal flag is set unless the signal came. A thread that cannot
// start gives the report of two empty lists without a signal. The thread is detached. Main
// thread (it blocks the caller for at most `wait`).
std::expected<EmergencyExitReport, ipc::V2CommandError> spawn_emergency_save(platform::Shell& app, EmergencyWait wait,
                                                                             std::optional<store::HeldRescue> held);

// The managed state holding the emergency run operation bound to the application handle.
// Registered once by the setup step; holds nothing between calls (calls are not serialised).
class EmergencyExitCoordinator {
 public:
  using Run = std::function<std::expected<EmergencyExitReport, ipc::V2CommandError>(EmergencyWait,
                                                                                    std::optional<store::HeldRescue>)>;
  explicit EmergencyExitCoordinator(Run run) : run_(std::move(run)) {}

  // The coordinator whose run is spawn_emergency_save on `app` (the shell that manages it).
  static std::shared_ptr<EmergencyExitCoordinator> bound_to(platform::Shell& app);

  std::expected<EmergencyExitReport, ipc::V2CommandError> run(EmergencyWait wait,
                                                              std::optional<store::HeldRescue> held) const {
    return run_(wait, std::move(held));
  }

 private:
  Run run_;
};

// The command: states "registry" and "emergency"; the caller guards with the application
// resource, the re-check of the client run and of the resource (codes without detail), the held
// values, then the coordinator's run; the report as compact JSON text.
ipc::CommandAnswer<std::string> v2_lifecycle_emergency_exit(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<EmergencyExitPayload>& envelope);

base::Result<void> register_emergency_commands(ipc::CommandTable& table);

// Tests only: runs `hook` on the waiting thread after the save thread started and before the
// wait (none removes it). Process-wide; a test that sets it removes it.
void set_emergency_wait_hook_for_testing(std::function<void()> hook);

}  // namespace scrivlane::quit
