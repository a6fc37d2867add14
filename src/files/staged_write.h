// Staged writes: a file is replaced whole or not at all.
//
// The new bytes go into a uniquely named staging file in the target's folder
// ("{name}.{pid}.{counter}.tmp~", created exclusively), are flushed to the device, and a rename
// puts the staging file in the target's place; the folder is flushed after. A reader sees the old
// file or the complete new one, never a partial file. Every failure before the rename leaves the
// target untouched and removes the staging file.
//
// Permission bits: with the default mode, a target that is an existing regular file passes its
// permission bits (and, where the process may, its owner and group) to the staging file before
// any byte is written, so a file the user restricted stays restricted while it is written and
// after; a new file gets 0666 less the umask. A caller that names a mode gets exactly that mode.
//
// No lock is held here. Callers serialise writes to one target (DocState for documents, the
// per-path lock for sidecar files). The staging counters are atomic, so concurrent writers on
// any thread get distinct names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/os_error.h"
#include "platform/durable_file.h"

namespace scrivlane::files {

enum class StagedWritePhase : uint8_t {
  TempAllocation = 0,        // "temp-allocation"
  Write = 1,                 // "write"
  TempFileFsync = 2,         // "temp-file-fsync"
  PreRename = 3,             // "pre-rename"
  Rename = 4,                // "rename"
  ParentDirectoryFsync = 5,  // "parent-directory-fsync"
};

std::string_view staged_write_phase_name(StagedWritePhase phase);

enum class StagingCleanupKind { NotCreated, Removed, AlreadyGone, RemovalFailed };

// What became of the staging file after a failure.
struct StagingCleanup {
  StagingCleanupKind kind = StagingCleanupKind::NotCreated;
  std::optional<base::OsError> removal_error;  // RemovalFailed only
};

struct StagedWriteError {
  StagingCleanup cleanup;
  base::OsError error;
  StagedWritePhase phase = StagedWritePhase::TempAllocation;
};

struct StagedWriteOutcome {
  enum class Kind { Committed, CommittedWithFolderWarning, Failed };
  Kind kind = Kind::Committed;
  std::optional<base::OsError> folder_error;  // CommittedWithFolderWarning
  std::optional<StagedWriteError> failure;    // Failed
};

// A step of a staged write that failed, and the phase it failed in.
struct StagedStepError {
  StagedWritePhase phase = StagedWritePhase::Write;
  base::OsError error;
};

// A staging file made for a target, open for writing. A staged write fills it and commits it; a
// caller that puts several files in one folder in its own order (recovery bundles) fills each
// and then commits them one by one.
struct StagingFile {
  std::string path;
  platform::File file;  // open for writing only, until filled

  // Writes every byte of `bytes`, flushes them to the device and closes the file (closed in any
  // case). Fails in phase Write or TempFileFsync; the staging file stays for the caller to remove.
  std::expected<void, StagedStepError> fill(std::string_view bytes);
  // Renames the filled staging file to `target` (in the same folder) and flushes `folder`, the
  // folder holding both. Fails in phase Rename (the staging file stays) or ParentDirectoryFsync
  // (the target is in place, not yet durable).
  std::expected<void, StagedStepError> commit(std::string_view target, std::string_view folder);
};

// Creates the staging file for `target` in `folder`. `mode` empty: the default described above;
// set: exactly those bits.
//
// Fails with the message "write target has no file name" when the target's last component is
// not a plain name (empty path, "/", a trailing ".."; "a/b.md/" names b.md), and with "could
// not allocate a unique staging file" after 128 names in a row were taken. Any other failure of
// creation, or of setting the permission bits (the staging file is then removed), is returned.
base::OsResult<StagingFile> create_staging_file(std::string_view target, std::string_view folder,
                                                std::optional<mode_t> mode = std::nullopt);

// As create_staging_file in the target's parent folder (the empty relative folder when it has
// none), drawing from a counter of its own (recovery bundles).
base::OsResult<StagingFile> create_recovery_staging_file(std::string_view target,
                                                         std::optional<mode_t> mode = std::nullopt);

// The value the staging counter last handed out (tests predict the next staging names).
uint64_t staging_counter_value();

// The folder a staging file for `target` goes in: its parent, or "." when it has none.
std::string staging_folder(std::string_view target);

// Removes the staging file and records how that went.
StagedWriteError staged_write_failure(StagedWritePhase phase, base::OsError error, std::string_view staging_path);

// The code "write-failed" with the detail "{target} at {phase}: {error}" (the path shown as UTF-8,
// bad bytes replaced).
base::Error write_failed_error(std::string_view target, const StagedWriteError& failure);
// "{target} committed at rename but parent-directory-fsync failed: {error}".
std::string folder_warning_text(std::string_view target, const base::OsError& error);

// Appends `text` to the calling thread's durability warning collector; dropped when none is
// installed.
void push_durability_warning(std::string text);

// Installs an empty durability warning collector on the calling thread for its lifetime and
// restores the one installed before (if any) afterwards.
class ScopedDurabilityWarnings {
 public:
  ScopedDurabilityWarnings();
  ~ScopedDurabilityWarnings();
  ScopedDurabilityWarnings(const ScopedDurabilityWarnings&) = delete;
  ScopedDurabilityWarnings& operator=(const ScopedDurabilityWarnings&) = delete;

  const std::vector<std::string>& warnings() const { return warnings_; }
  std::vector<std::string> take() { return std::move(warnings_); }

 private:
  std::vector<std::string> warnings_;
  std::vector<std::string>* previous_;
};

// Appends each of `texts`, in order, to the calling thread's collector (dropped when none is
// installed): how a caller passes on the warnings that background work handed back.
void push_durability_warnings(std::vector<std::string> texts);

// A result of work done under collect_durability_warnings, with the warnings it raised.
template <class T>
struct WithDurabilityWarnings {
  T value;
  std::vector<std::string> warnings;
};
template <>
struct WithDurabilityWarnings<void> {
  std::vector<std::string> warnings;
};

// Runs `work()` with a collector of its own installed on the thread that runs it and hands back
// its result together with the warnings it raised, in order. The collector is per thread, so
// work done on another thread (a pool task) returns its warnings this way instead of losing them;
// the caller passes them on with push_durability_warnings. An exception escaping `work` passes
// through (the collector is restored).
template <class F>
auto collect_durability_warnings(F&& work) -> WithDurabilityWarnings<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  ScopedDurabilityWarnings collector;
  if constexpr (std::is_void_v<R>) {
    std::forward<F>(work)();
    return {collector.take()};
  } else {
    R value = std::forward<F>(work)();
    return {std::move(value), collector.take()};
  }
}

struct StagedWriteOptions {
  std::optional<mode_t> mode;
  // Asked after the staging file is flushed and closed, just before the rename; an error refuses
  // the write in phase "pre-rename".
  std::function<std::optional<base::OsError>(std::string_view staging_path)> pre_rename;
};

// Staging file, write, full flush, optional pre-rename check, rename, folder flush. Touches no
// registry and pushes no warning: the caller decides what the outcome means.
StagedWriteOutcome run_staged_write(std::string_view target, std::string_view bytes,
                                    const StagedWriteOptions& options = {});

// run_staged_write for a file no one watches (settings, sidecar files): a folder-flush failure
// pushes its warning and counts as success; a failure is the write-failed text.
base::Result<void> write_file_staged(std::string_view target, std::string_view bytes,
                                     const StagedWriteOptions& options = {});

// The standard sequence of a document write: the bytes are registered as this process's write
// in flight for `target` (its observation key), run_staged_write, then the witness recorded on
// success (with the warning pushed for a failed folder flush) or the in-flight mark dropped and
// the write-failed text returned on failure.
base::Result<void> write_observed_file(std::string_view target, std::string_view bytes,
                                       const StagedWriteOptions& options = {});

}  // namespace scrivlane::files
