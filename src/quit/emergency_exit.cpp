/*
 * Runs a last save on its own thread, waits for it up to a deadline, and reports which steps were
 * attempted and which remain unfinished. The command handler passes the wait and any held recovery
 * to the coordinator, which bound_to ties to spawn_emergency_save. The saving thread records its
 * progress in a shared EmergencySteps and signals through a oneshot channel. The report is built
 * from those steps whether or not the signal came, so a slow save still yields an answer.
 */
#include "quit/emergency_exit.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "base/named_thread.h"
#include "client/guarded_call.h"
#include "ipc/command_wrapper.h"
#include "lifecycle/request_fingerprint.h"
#include "store/recovery_bundle.h"

namespace scrivlane::quit {

namespace {

std::mutex wait_hook_mu;
std::function<void()>& wait_hook() {
  // Allocated and never deleted, so no destructor runs at process exit and a thread still running
  // then can use it.
  static auto* hook = new std::function<void()>();
  return *hook;
}

void run_wait_hook() {
  std::function<void()> hook;
  {
    // The hook is copied under the lock but called outside it, so a hook may itself replace the
    // hook without deadlocking on this mutex.
    std::lock_guard lock(wait_hook_mu);
    hook = wait_hook();
  }
  if (hook) hook();
}

std::vector<EmergencyStep> without_adjacent_repeats(std::vector<EmergencyStep> steps) {
  // std::unique drops only neighbouring repeats: A, A, B, A becomes A, B, A. The repeat that
  // remains is left for holds_a_step_twice to find.
  steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
  return steps;
}

bool holds_a_step_twice(const std::vector<EmergencyStep>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    for (size_t j = i + 1; j < steps.size(); ++j) {
      if (steps[i] == steps[j]) return true;
    }
  }
  return false;
}

// now + wait on the monotonic clock; none when the sum leaves the clock's range.
std::optional<std::chrono::steady_clock::time_point> deadline_after(EmergencyWait wait) {
  using Clock = std::chrono::steady_clock;
  using Rep = Clock::duration::rep;
  constexpr Rep kNanosPerSecond = 1'000'000'000;
  const Rep now = Clock::now().time_since_epoch() / std::chrono::nanoseconds(1);
  const Rep room = std::numeric_limits<Rep>::max() - now;
  // Dividing the room, rather than multiplying the wait, keeps a huge number of seconds from
  // overflowing before it is rejected.
  if (wait.seconds > static_cast<uint64_t>(room / kNanosPerSecond)) return std::nullopt;
  const Rep span = static_cast<Rep>(wait.seconds) * kNanosPerSecond + static_cast<Rep>(wait.nanos);
  // The fraction can still go past the end. With 5.2 seconds of room, a wait of 5.3 passes the
  // whole-second test, as 5 is not above 5, and is turned down here.
  if (span > room) return std::nullopt;
  return Clock::time_point(std::chrono::nanoseconds(now + span));
}

}  // namespace

std::string_view emergency_step_word(EmergencyStep step) {
  switch (step) {
    case EmergencyStep::FlushBody:
      return "flush-body";
    case EmergencyStep::RescueHeldMaterials:
      return "rescue-held-materials";
    case EmergencyStep::CoreModelSave:
      return "core-model-save";
    case EmergencyStep::DeadlineExit:
      return "deadline-exit";
  }
  // Reached only by a value that matches none of the cases above.
  return "";
}

EmergencyStep report_step_of(store::EmergencyStep step) {
  // Converts by number, not by name: store value n becomes n + 1 here. Reordering either enum
  // would change which step is reported without a compile error.
  return static_cast<EmergencyStep>(static_cast<uint8_t>(step) + 1);
}

// Writes key and words without escaping, so they must hold no quotes, backslashes or control
// characters. An empty list gives "key":[].
void write_emergency_steps(std::string& out, std::string_view key, const std::vector<EmergencyStep>& steps) {
  out += '"';
  out += key;
  out += "\":[";
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    out += emergency_step_word(steps[i]);
    out += '"';
  }
  out += ']';
}

std::string EmergencyExitReport::to_json() const {
  std::string out = R"({"tag":"forced-risk",)";
  write_emergency_steps(out, "attempted", attempted);
  out += ',';
  write_emergency_steps(out, "unfinished", unfinished);
  out += '}';
  return out;
}

std::expected<EmergencyExitReport, ipc::V2CommandError> build_emergency_report(
    const std::vector<store::EmergencyStep>& attempted, const std::vector<store::EmergencyStep>& unfinished,
    bool no_signal) {
  EmergencyExitReport report;
  for (store::EmergencyStep s : attempted) report.attempted.push_back(report_step_of(s));
  // The report lists flush-body first and deadline-exit last among the unfinished steps, whatever
  // the save achieved.
  report.unfinished.push_back(EmergencyStep::FlushBody);
  for (store::EmergencyStep s : unfinished) report.unfinished.push_back(report_step_of(s));
  // With no step attempted and no signal, the save's own lists may be empty, so its two steps are
  // named here. If they were already listed in this order, the second pair makes a non-adjacent
  // repeat and the report fails below.
  if (attempted.empty() && no_signal) {
    report.unfinished.push_back(EmergencyStep::RescueHeldMaterials);
    report.unfinished.push_back(EmergencyStep::CoreModelSave);
  }
  report.unfinished.push_back(EmergencyStep::DeadlineExit);
  report.attempted = without_adjacent_repeats(std::move(report.attempted));
  report.unfinished = without_adjacent_repeats(std::move(report.unfinished));
  if (holds_a_step_twice(report.attempted) || holds_a_step_twice(report.unfinished)) {
    return std::unexpected(ipc::V2CommandError::with_detail("write-failed", std::string(kDuplicateStepDetail)));
  }
  return report;
}

EmergencyWait EmergencyWait::from_millis(uint64_t deadline_ms) {
  // The remainder is at most 999, so the nanoseconds stay below one second and fit 32 bits. 1500
  // ms becomes 1 second and 500000000 nanoseconds.
  return EmergencyWait{deadline_ms / 1000, static_cast<uint32_t>((deadline_ms % 1000) * 1'000'000)};
}

store::HeldRescue held_rescue_of(const lifecycle::HeldRecovery& held) {
  store::HeldRescue rescue{held.session, lifecycle::plain_rescue_materials(held.materials), std::nullopt};
  auto digest = lifecycle::normalize_recovery_payload(held.materials);
  // The digest goes along only when one computed afresh from the materials equals it. On a
  // mismatch or a failed computation the materials are still passed on, without a digest.
  if (digest && *digest == held.payload_digest) rescue.digest = held.payload_digest;
  return rescue;
}

void emergency_save_body(std::shared_ptr<store::DocState> state, std::shared_ptr<store::EmergencySteps> steps,
                         std::optional<store::HeldRescue> held, base::OneshotSender<EmergencySaveDone> done) {
  // Looked up on the saving thread, so a slow lookup counts against the wait and cannot hold the
  // caller past its deadline.
  const std::optional<std::string> rescue_folder = store::resolve_rescue_dir_quiet();
  if (state) store::emergency_save(*state, rescue_folder, *steps, held);
  // Sent last, so the signal means the save has returned. With no document state it is sent
  // without any save.
  done.send(EmergencySaveDone{});
}

std::expected<EmergencyExitReport, ipc::V2CommandError> spawn_emergency_save(platform::Shell& app, EmergencyWait wait,
                                                                             std::optional<store::HeldRescue> held) {
  // Shared with the thread, so the caller can read the progress while the save is still running.
  auto steps = std::make_shared<store::EmergencySteps>();
  auto [sender, receiver] = base::make_oneshot<EmergencySaveDone>();
  std::shared_ptr<store::DocState> state = app.states().try_get<store::DocState>();
  // The body owns what it is given: a thread that outlives the wait keeps its own handles.
  auto started = base::NamedThread::start(std::string(kEmergencySaveThreadName),
                                          [state = std::move(state), steps, held = std::move(held),
                                           sender = std::make_shared<decltype(sender)>(std::move(sender))]() mutable {
                                            emergency_save_body(std::move(state), std::move(steps), std::move(held),
                                                                std::move(*sender));
                                          });
  // With no thread there is nothing to wait for. Empty lists and no_signal set give a report with
  // nothing attempted and all four steps unfinished.
  if (!started) return build_emergency_report({}, {}, true);
  run_wait_hook();
  // Computed after the hook returns, so time spent in the hook does not shorten the wait. A wait
  // beyond the clock's range has no deadline and blocks until the channel answers.
  const auto deadline = deadline_after(wait);
  auto signal = deadline ? receiver.recv_until(*deadline) : receiver.recv();
  const bool no_signal = !signal.has_value();
  std::vector<store::EmergencyStep> attempted = steps->attempted_steps();
  std::vector<store::EmergencyStep> unfinished = steps->unfinished_steps();
  // Joining instead would wait for the save to end, however far past the deadline that is.
  started->detach();
  return build_emergency_report(attempted, unfinished, no_signal);
}

std::shared_ptr<EmergencyExitCoordinator> EmergencyExitCoordinator::bound_to(platform::Shell& app) {
  // The shell is captured by reference, so it must outlive every use of the coordinator.
  return std::make_shared<EmergencyExitCoordinator>([&app](EmergencyWait wait, std::optional<store::HeldRescue> held) {
    return spawn_emergency_save(app, wait, std::move(held));
  });
}

ipc::CommandAnswer<std::string> v2_lifecycle_emergency_exit(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<EmergencyExitPayload>& envelope) {
  auto call = client::GuardedCall::enter(context, envelope.caller, ipc::RequiredResource{ipc::RequiredResource::App{}});
  if (!call) return std::unexpected(std::move(call.error()));
  auto coordinator = context.state<EmergencyExitCoordinator>("emergency");
  if (!coordinator) return std::unexpected(std::move(coordinator.error()));
  // The last check before the save starts; from here on the command has effects.
  if (auto again = call->recheck(); !again) return std::unexpected(std::move(again.error()));
  std::optional<store::HeldRescue> held;
  if (envelope.payload.held_recovery) held = held_rescue_of(*envelope.payload.held_recovery);
  auto report =
      (*coordinator)->run(EmergencyWait::from_millis(envelope.payload.policy.forced_exit.deadline_ms), std::move(held));
  if (!report) return std::unexpected(std::move(report.error()));
  return report->to_json();
}

base::Result<void> register_emergency_commands(ipc::CommandTable& table) {
  return table.add(kEmergencyExitCommand, ipc::CommandRuns::Sync,
                   ipc::serve_command(read_emergency_exit_payload, v2_lifecycle_emergency_exit));
}

void set_emergency_wait_hook_for_testing(std::function<void()> hook) {
  std::lock_guard lock(wait_hook_mu);
  // An empty function removes the hook, since run_wait_hook tests it before calling. A copy
  // already taken there still runs.
  wait_hook() = std::move(hook);
}

}  // namespace scrivlane::quit
