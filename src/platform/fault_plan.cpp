/*
 * Decides, one file operation at a time, whether it fails, and logs each answer. check_fault loads
 * a single global pointer and passes the call to that plan's decide, which walks the rules under
 * the plan's mutex, advances their counters and appends a log entry. The decision carries the plan
 * and the entry's index, so a later record_transfer can fill in the bytes moved. ScopedFaultPlan
 * swaps the pointer in and puts the old one back, so nested scopes must end in reverse order of
 * their start.
 */
#include "platform/fault_plan.h"

#include <atomic>

namespace scrivlane::platform {

namespace {
std::atomic<FaultPlan*> g_plan{nullptr};
}

std::string_view file_op_name(FileOp op) {
  switch (op) {
    case FileOp::Open:
      return "open";
    case FileOp::Read:
      return "read";
    case FileOp::Write:
      return "write";
    case FileOp::Fsync:
      return "fsync";
    case FileOp::FsyncDir:
      return "fsync-dir";
    case FileOp::Close:
      return "close";
    case FileOp::Rename:
      return "rename";
    case FileOp::Unlink:
      return "unlink";
    case FileOp::RemoveDir:
      return "rmdir";
    case FileOp::Mkdir:
      return "mkdir";
    case FileOp::Stat:
      return "stat";
    case FileOp::Chmod:
      return "chmod";
    case FileOp::Chown:
      return "chown";
    case FileOp::Truncate:
      return "truncate";
    case FileOp::RealPath:
      return "realpath";
    case FileOp::CurrentDir:
      return "getcwd";
    case FileOp::ListDir:
      return "list-dir";
    case FileOp::Seek:
      return "seek";
    case FileOp::Exchange:
      return "exchange";
    case FileOp::Lock:
      return "lock";
    case FileOp::Link:
      return "link";
    case FileOp::Copy:
      return "copy";
  }
  return "?";
}

FaultPlan& FaultPlan::add(FaultRule rule) {
  std::lock_guard lock(mu_);
  rules_.push_back(Active{std::move(rule)});
  return *this;
}

FaultPlan& FaultPlan::fail(FileOp op, std::string path_part, int error) {
  return add(FaultRule{.op = op, .path_part = std::move(path_part), .error = error});
}

FaultPlan& FaultPlan::fail_once(FileOp op, std::string path_part, int error) {
  return add(FaultRule{.op = op, .path_part = std::move(path_part), .error = error, .times = 1});
}

uint64_t FaultPlan::calls(FileOp op, std::string_view path_part) const {
  std::lock_guard lock(mu_);
  uint64_t n = 0;
  for (const FileCall& call : log_) {
    if (call.op == op && call.path.find(path_part) != std::string::npos) ++n;
  }
  return n;
}

std::vector<FileCall> FaultPlan::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

FaultDecision FaultPlan::decide(FileOp op, std::string_view path, size_t bytes) {
  FaultDecision decision;
  std::function<void()> fired_hook;
  {
    std::lock_guard lock(mu_);
    for (Active& active : rules_) {
      const FaultRule& rule = active.rule;
      if (rule.op != op || path.find(rule.path_part) == std::string_view::npos) continue;
      // A spent rule is passed over, not final, so a later rule may still decide: an EIO rule with
      // times 1 followed by an ENOSPC rule gives EIO once, then ENOSPC.
      if (active.fired >= rule.times) continue;
      if (op == FileOp::Write && rule.after_bytes) {
        // With after_bytes 10 and writes of 6 bytes, the first fits and leaves a budget of 4; the
        // second exceeds it and fires with allowed 4. From then on the budget is 0, so each
        // further non-empty write fires with allowed 0 until times runs out.
        uint64_t budget = *rule.after_bytes - std::min(*rule.after_bytes, active.bytes_passed);
        if (bytes <= budget) {
          active.bytes_passed += bytes;
          continue;
        }
        active.bytes_passed += budget;
        ++active.fired;
        decision.allowed = static_cast<size_t>(budget);
      } else {
        // Counts before comparing: with skip 2 the calls seen as 0 and 1 pass and the third fires.
        // A call that an earlier rule has already decided never reaches this counter.
        if (active.matched++ < rule.skip) continue;
        ++active.fired;
      }
      // Copied here and run after the lock is released, since a hook that called back into this
      // plan would otherwise deadlock on the non-recursive mutex.
      fired_hook = rule.on_fire;
      // An error of 0 lets the call go on unharmed: the rule only runs its hook.
      if (rule.error == 0) break;
      decision.write_zero = op == FileOp::Write && rule.write_zero;
      decision.error = base::OsError::from_errno(rule.error);
      break;
    }
    // Set even when no rule fired, because successful calls report their bytes through
    // record_transfer too. The index is taken under the same lock as the append, and the log only
    // grows, so it stays valid.
    decision.plan = this;
    decision.log_index = log_.size();
    log_.push_back(FileCall{op, std::string(path), decision.error.has_value(), op == FileOp::Write ? bytes : 0});
  }
  if (fired_hook) fired_hook();
  return decision;
}

void FaultPlan::record_transfer(size_t log_index, uint64_t bytes) {
  std::lock_guard lock(mu_);
  if (log_index < log_.size()) log_[log_index].bytes = bytes;
}

// The base plan is fully built before the exchange publishes it, and the destructor takes it out
// of the pointer before the base members are destroyed.
ScopedFaultPlan::ScopedFaultPlan() : previous_(g_plan.exchange(this)) {}

ScopedFaultPlan::~ScopedFaultPlan() { g_plan.store(previous_); }

FaultDecision check_fault(FileOp op, std::string_view path, size_t bytes) {
  FaultPlan* plan = g_plan.load(std::memory_order_acquire);
  if (plan == nullptr) return {};
  return plan->decide(op, path, bytes);
}

void record_transfer(const FaultDecision& decision, uint64_t bytes) {
  if (decision.plan != nullptr) decision.plan->record_transfer(decision.log_index, bytes);
}

}  // namespace scrivlane::platform
