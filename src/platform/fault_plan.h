// The fault seam of the durable-file primitives.
//
// Every primitive of durable_file.h asks the installed fault plan, just before its system call,
// whether that call should fail. A test installs a plan with ScopedFaultPlan for its own span and
// describes which operations fail, on which paths, how often and with which error. With no plan
// installed the check costs one atomic load.
//
// The plan is process-wide: while it is installed, calls from every thread consult it. Only one
// plan is installed at a time; a nested ScopedFaultPlan replaces the outer one until it ends.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.h"

namespace scrivlane::platform {

// The operations a plan can fail. Paths are those the primitive was given; for calls on an open
// file, the path it was opened with (openat joins the folder's path and the name).
enum class FileOp : uint8_t {
  Open,      // open, openat, exclusive creation
  Read,      // each read(2) of an open file
  Write,     // each write(2) or pwrite(2) of an open file
  Fsync,     // fsync(2) of an open file
  FsyncDir,  // the fsync of a folder (sync_folder, sync_open_folder)
  Close,     // close(2) reported by File::close
  Rename,    // path = the source; the destination is matched too
  Unlink,
  RemoveDir,
  Mkdir,     // mkdir, mkdirat
  Stat,      // stat, lstat, fstat and fstatat
  Chmod,     // fchmod
  Chown,     // fchown
  Truncate,  // ftruncate
  RealPath,
  CurrentDir,
  ListDir,
  Seek,      // lseek(2) of an open file
  Exchange,  // renameat2(2) with RENAME_EXCHANGE: path = the first; the second is matched too
  Lock,      // flock(2) of an open file
  Link,      // symlinkat(2) and linkat(2): path = the new link
  Copy,      // each copy_file_range(2) or sendfile(2) of a whole-file copy: path = the destination
};

std::string_view file_op_name(FileOp op);

struct FaultRule {
  FileOp op = FileOp::Open;
  // The rule applies to calls whose path contains this text; empty matches every path.
  std::string path_part;
  // errno reported by a failing call; 0 makes the rule fail nothing (it only runs `on_fire`).
  int error = EIO;
  // Matching calls that succeed before the rule starts to fail.
  uint64_t skip = 0;
  // How many matching calls fail once the rule is active (then it is spent).
  uint64_t times = std::numeric_limits<uint64_t>::max();
  // Write only: this many bytes (over all matching writes) reach the file first; the write that
  // would pass the budget writes what is left of it and then fails.
  std::optional<uint64_t> after_bytes;
  // Write only: the failing write reports 0 bytes written instead of an error.
  bool write_zero = false;
  // Run (outside the plan's lock) each time the rule fires, before the call goes on: lets a test
  // act at that exact moment, for example as another writer of the same file.
  std::function<void()> on_fire;
};

// One primitive call seen while a plan was installed.
struct FileCall {
  FileOp op;
  std::string path;
  bool failed;
  // Read: the bytes the call returned (0 at the end of the file and on failure); Write: the
  // bytes handed to the call; 0 for every other operation.
  uint64_t bytes = 0;
};

// What the seam decided for one call.
struct FaultDecision {
  std::optional<base::OsError> error;  // set: the call fails (after `allowed` bytes for writes)
  size_t allowed = 0;                  // Write: bytes to write before failing
  bool write_zero = false;             // Write: report a write of 0 bytes
  // Where the call stands in the plan's log, for record_transfer.
  class FaultPlan* plan = nullptr;
  size_t log_index = 0;
};

class FaultPlan {
 public:
  // Adds a rule; rules are tried in the order added, the first that fires decides.
  FaultPlan& add(FaultRule rule);
  // Shorthand: every call of `op` on a path containing `path_part` fails with `error`.
  FaultPlan& fail(FileOp op, std::string path_part = {}, int error = EIO);
  // Shorthand: the first matching call of `op` fails with `error`, later ones succeed.
  FaultPlan& fail_once(FileOp op, std::string path_part = {}, int error = EIO);

  // Calls of `op` seen so far on paths containing `path_part` (failed ones included).
  uint64_t calls(FileOp op, std::string_view path_part = {}) const;
  // Every call seen so far, in order.
  std::vector<FileCall> log() const;

  // Used by the primitives: decides the fate of one call and records it.
  FaultDecision decide(FileOp op, std::string_view path, size_t bytes);
  // Used by the primitives: the bytes a recorded call moved.
  void record_transfer(size_t log_index, uint64_t bytes);

 private:
  struct Active {
    FaultRule rule;
    uint64_t matched = 0;
    uint64_t fired = 0;
    uint64_t bytes_passed = 0;
  };
  mutable std::mutex mu_;
  std::vector<Active> rules_;
  std::vector<FileCall> log_;
};

// Installs a fresh plan for its lifetime and restores the previous one (usually none) after.
class ScopedFaultPlan : public FaultPlan {
 public:
  ScopedFaultPlan();
  ~ScopedFaultPlan();
  ScopedFaultPlan(const ScopedFaultPlan&) = delete;
  ScopedFaultPlan& operator=(const ScopedFaultPlan&) = delete;

 private:
  FaultPlan* previous_;
};

// The seam's answer for a call of `op` on `path` (moving `bytes` for reads and writes). Returns
// an empty decision when no plan is installed.
FaultDecision check_fault(FileOp op, std::string_view path, size_t bytes = 0);
// Records in the plan that decided `decision` the bytes its call moved (nothing without a plan).
void record_transfer(const FaultDecision& decision, uint64_t bytes);

}  // namespace scrivlane::platform
