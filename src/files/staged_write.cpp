/*
 * Replaces a file's content by way of a staging file, so that readers of the target see the old
 * bytes or the new ones and not a mixture. A write creates the staging file, fills and flushes it,
 * lets an optional hook refuse, renames it over the target and flushes the folder. The rename
 * divides the outcomes: a failure before it removes the staging file and is an error, while a
 * failed folder flush after it is a warning on a write that succeeded. Those warnings go to a
 * per-thread collector, and the observed variant also keeps the observation registry in step.
 */
#include "files/staged_write.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/path.h"
#include "base/safe_counter.h"
#include "base/utf.h"
#include "files/observation_registry.h"

namespace scrivlane::files {

using base::os_fail;
using base::OsError;

namespace {

// Bounds the retries when staging names are already taken; other creation errors end the loop at
// once.
constexpr int kMaxStagingAttempts = 128;

constexpr std::string_view kStagingCounterExhausted = "staging file counter exhausted";

// The two counters run independently, so recovery files do not advance staging_counter_value. Both
// feed the same name pattern and may yield the same name in one folder; exclusive creation detects
// that and the next number is tried.
base::SafeCounter g_staging_counter{kStagingCounterExhausted};
base::SafeCounter g_recovery_counter{kStagingCounterExhausted};

// The innermost live ScopedDurabilityWarnings of this thread. While null, pushed warnings are
// dropped.
thread_local std::vector<std::string>* t_collector = nullptr;

// The bits and owner the staging file for `target` must carry.
struct StagingMode {
  mode_t create_mode = 0666;                   // given to open(2); the umask may narrow it
  std::optional<mode_t> exact;                 // set with fchmod before any byte is written
  std::optional<platform::FileInfo> owner_of;  // the replaced file, whose owner is kept
};

// An explicit mode wins: the target is not examined and its owner is not carried over. For 04755,
// exact is 04755 and create_mode 0755, so the special bits arrive only with the later permission
// call. Without a mode, an existing regular file passes on its bits and owner.
base::OsResult<StagingMode> staging_mode(std::string_view target, std::optional<mode_t> mode) {
  StagingMode out;
  if (mode) {
    out.exact = *mode & 07777;
    out.create_mode = *mode & 0777;
    return out;
  }
  auto info = platform::stat_path(target);
  if (!info) {
    // No file there yet: a new file. Any other failure leaves the target's bits unknown, and a
    // staging file must not be made more open than the file it replaces.
    if (info.error().is(ENOENT) || info.error().is(ENOTDIR)) return out;
    return std::unexpected(std::move(info.error()));
  }
  if (!info->is_regular()) return out;
  out.exact = info->permissions();
  out.create_mode = info->permissions() & 0777;
  out.owner_of = *info;
  return out;
}

// For target "/docs/Book.md", pid 42 and number 7 the file is "Book.md.42.7.tmp~" in the given
// folder. The mode is settled before the loop, so a target that cannot be examined leaves no
// staging file behind.
base::OsResult<StagingFile> create_with_counter(base::SafeCounter& counter, std::string_view target,
                                                std::string_view folder, std::optional<mode_t> mode) {
  auto name = base::path_file_name(target);
  if (!name) return os_fail(OsError::from_message("write target has no file name"));
  auto wanted = staging_mode(target, mode);
  if (!wanted) return std::unexpected(std::move(wanted.error()));

  const pid_t pid = ::getpid();
  for (int attempt = 0; attempt < kMaxStagingAttempts; ++attempt) {
    std::optional<uint64_t> n = counter.try_next();
    if (!n) return os_fail(OsError::from_message(std::string(counter.exhausted_text())));
    std::string path = base::join_path(folder, fmt::format("{}.{}.{}.tmp~", *name, pid, *n));
    auto file = platform::create_exclusive(path, wanted->create_mode);
    if (!file) {
      if (file.error().is(EEXIST)) continue;
      return std::unexpected(std::move(file.error()));
    }
    // Ownership comes before permissions because changing the owner can clear set-user-ID and
    // set-group-ID bits.
    if (wanted->owner_of && (wanted->owner_of->uid != ::geteuid() || wanted->owner_of->gid != ::getegid())) {
      // Best effort: only a privileged process may give a file away.
      (void)platform::set_owner(*file, wanted->owner_of->uid, wanted->owner_of->gid);
    }
    // Undoes the umask: a file created with 0664 under umask 022 starts as 0644 and becomes 0664
    // here. On failure the empty file is removed, since the caller gets no path to clean up.
    if (wanted->exact) {
      auto set = platform::set_permissions(*file, *wanted->exact);
      if (!set) {
        (void)file->close();
        (void)platform::unlink_path(path);
        return std::unexpected(std::move(set.error()));
      }
    }
    return StagingFile{std::move(path), std::move(*file)};
  }
  return os_fail(OsError::from_message("could not allocate a unique staging file"));
}

StagedWriteOutcome failed(StagedWriteError error) {
  StagedWriteOutcome out;
  out.kind = StagedWriteOutcome::Kind::Failed;
  out.failure = std::move(error);
  return out;
}

}  // namespace

std::string_view staged_write_phase_name(StagedWritePhase phase) {
  switch (phase) {
    case StagedWritePhase::TempAllocation:
      return "temp-allocation";
    case StagedWritePhase::Write:
      return "write";
    case StagedWritePhase::TempFileFsync:
      return "temp-file-fsync";
    case StagedWritePhase::PreRename:
      return "pre-rename";
    case StagedWritePhase::Rename:
      return "rename";
    case StagedWritePhase::ParentDirectoryFsync:
      return "parent-directory-fsync";
  }
  return "?";
}

base::OsResult<StagingFile> create_staging_file(std::string_view target, std::string_view folder,
                                                std::optional<mode_t> mode) {
  return create_with_counter(g_staging_counter, target, folder, mode);
}

base::OsResult<StagingFile> create_recovery_staging_file(std::string_view target, std::optional<mode_t> mode) {
  std::string folder = base::path_parent(target).value_or("");
  return create_with_counter(g_recovery_counter, target, folder, mode);
}

uint64_t staging_counter_value() { return g_staging_counter.last(); }

// A bare name such as "Book.md" gives ".", so the folder flush in commit has a folder to name.
std::string staging_folder(std::string_view target) {
  auto parent = base::path_parent(target);
  if (!parent || parent->empty()) return ".";
  return *parent;
}

// Usable once, since the file is closed on success and on a failed write alike. Flushing before
// the rename keeps a crash from leaving the target's name on incomplete data. On failure the
// staging path is left for the caller to remove.
std::expected<void, StagedStepError> StagingFile::fill(std::string_view bytes) {
  if (auto written = platform::write_all(file, bytes); !written) {
    (void)file.close();
    return std::unexpected(StagedStepError{StagedWritePhase::Write, std::move(written.error())});
  }
  if (auto flushed = platform::sync_and_close(std::move(file)); !flushed) {
    return std::unexpected(StagedStepError{StagedWritePhase::TempFileFsync, std::move(flushed.error())});
  }
  return {};
}

// Call after fill has succeeded. The phase in the error tells the caller where the target stands:
// Rename means it was not replaced, ParentDirectoryFsync means the new content is in place but the
// new name may not survive a crash.
std::expected<void, StagedStepError> StagingFile::commit(std::string_view target, std::string_view folder) {
  if (auto renamed = platform::rename_path(path, target); !renamed) {
    return std::unexpected(StagedStepError{StagedWritePhase::Rename, std::move(renamed.error())});
  }
  if (auto synced = platform::sync_folder(folder); !synced) {
    return std::unexpected(StagedStepError{StagedWritePhase::ParentDirectoryFsync, std::move(synced.error())});
  }
  return {};
}

// Removes the staging file and reports how that went beside the original error, which a failed
// removal does not replace. Meant for failures up to the rename, while the staging name still
// belongs to this write.
StagedWriteError staged_write_failure(StagedWritePhase phase, OsError error, std::string_view staging_path) {
  StagedWriteError out{{}, std::move(error), phase};
  auto removed = platform::unlink_path(staging_path);
  if (removed) {
    out.cleanup.kind = StagingCleanupKind::Removed;
  } else if (removed.error().is(ENOENT)) {
    out.cleanup.kind = StagingCleanupKind::AlreadyGone;
  } else {
    out.cleanup.kind = StagingCleanupKind::RemovalFailed;
    out.cleanup.removal_error = removed.error();
  }
  return out;
}

base::Error write_failed_error(std::string_view target, const StagedWriteError& failure) {
  return base::Error::rv("write-failed", fmt::format("{} at {}: {}", base::utf8_lossy(target),
                                                     staged_write_phase_name(failure.phase), failure.error.text()));
}

std::string folder_warning_text(std::string_view target, const OsError& error) {
  return fmt::format("{} committed at rename but {} failed: {}", base::utf8_lossy(target),
                     staged_write_phase_name(StagedWritePhase::ParentDirectoryFsync), error.text());
}

void push_durability_warning(std::string text) {
  if (t_collector != nullptr) t_collector->push_back(std::move(text));
}

void push_durability_warnings(std::vector<std::string> texts) {
  if (t_collector == nullptr) return;
  for (std::string& text : texts) t_collector->push_back(std::move(text));
}

// Scopes nest: the inner one collects until it ends, then the outer one resumes. They must
// therefore end in reverse order, on the thread that created them.
ScopedDurabilityWarnings::ScopedDurabilityWarnings() : previous_(t_collector) { t_collector = &warnings_; }

ScopedDurabilityWarnings::~ScopedDurabilityWarnings() { t_collector = previous_; }

StagedWriteOutcome run_staged_write(std::string_view target, std::string_view bytes,
                                    const StagedWriteOptions& options) {
  std::string folder = staging_folder(target);
  auto staging = create_staging_file(target, folder, options.mode);
  if (!staging) {
    return failed({{StagingCleanupKind::NotCreated, {}}, staging.error(), StagedWritePhase::TempAllocation});
  }
  if (auto filled = staging->fill(bytes); !filled) {
    return failed(staged_write_failure(filled.error().phase, std::move(filled.error().error), staging->path));
  }
  // The hook sees a complete, flushed and closed file, and returning an error here leaves the
  // target untouched.
  if (options.pre_rename) {
    if (auto refused = options.pre_rename(staging->path)) {
      return failed(staged_write_failure(StagedWritePhase::PreRename, *refused, staging->path));
    }
  }
  StagedWriteOutcome out;
  if (auto committed = staging->commit(target, folder); !committed) {
    // After a failed folder flush the staging name has already become the target, so there is
    // nothing to remove and the write counts as committed.
    if (committed.error().phase != StagedWritePhase::ParentDirectoryFsync) {
      return failed(staged_write_failure(committed.error().phase, std::move(committed.error().error), staging->path));
    }
    out.kind = StagedWriteOutcome::Kind::CommittedWithFolderWarning;
    out.folder_error = std::move(committed.error().error);
  }
  return out;
}

base::Result<void> write_file_staged(std::string_view target, std::string_view bytes,
                                     const StagedWriteOptions& options) {
  StagedWriteOutcome outcome = run_staged_write(target, bytes, options);
  switch (outcome.kind) {
    case StagedWriteOutcome::Kind::Committed:
      return {};
    case StagedWriteOutcome::Kind::CommittedWithFolderWarning:
      push_durability_warning(folder_warning_text(target, *outcome.folder_error));
      return {};
    case StagedWriteOutcome::Kind::Failed:
      break;
  }
  return base::fail(write_failed_error(target, *outcome.failure));
}

// Registering comes first because an observer may read the target right after the rename, before
// this function returns; the new bytes must already be known as this process's own. A folder
// warning still reaches commit_own_write, since the target holds the new content.
base::Result<void> write_observed_file(std::string_view target, std::string_view bytes,
                                       const StagedWriteOptions& options) {
  register_own_write(target, bytes);
  StagedWriteOutcome outcome = run_staged_write(target, bytes, options);
  if (outcome.kind == StagedWriteOutcome::Kind::Failed) {
    // Without this, the same bytes written later by another program would pass for this process's
    // write.
    forget_own_write(target);
    return base::fail(write_failed_error(target, *outcome.failure));
  }
  commit_own_write(target, bytes);
  if (outcome.kind == StagedWriteOutcome::Kind::CommittedWithFolderWarning) {
    push_durability_warning(folder_warning_text(target, *outcome.folder_error));
  }
  return {};
}

}  // namespace scrivlane::files
