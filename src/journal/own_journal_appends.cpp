#include "journal/own_journal_appends.h"

#include <sys/stat.h>

#include <mutex>
#include <vector>

namespace scrivlane::journal {

namespace {

constexpr size_t kRemembered = 64;

struct Run {
  JournalStamp last;  // the file as the run's last append (or the read that began it) left it
  uint64_t id = 0;
  uint64_t used = 0;  // when the run was last continued or asked for
};

struct Runs {
  std::mutex mutex;
  std::vector<Run> runs;
  uint64_t next_id = 1;
  uint64_t clock = 0;

  // The run of the file that `stamp` names, or null.
  Run* of(const JournalStamp& stamp) {
    for (Run& run : runs) {
      if (run.last.device == stamp.device && run.last.inode == stamp.inode) return &run;
    }
    return nullptr;
  }

  // Starts a new run for the file at `stamp`, in its old place or in that of the run used least
  // recently.
  Run& start(const JournalStamp& stamp) {
    Run* slot = of(stamp);
    if (slot == nullptr && runs.size() < kRemembered) slot = &runs.emplace_back();
    if (slot == nullptr) {
      slot = &runs.front();
      for (Run& run : runs) {
        if (run.used < slot->used) slot = &run;
      }
    }
    slot->last = stamp;
    slot->id = next_id++;
    return *slot;
  }
};

Runs& runs() {
  static Runs* all = new Runs;  // never destroyed: appends may run while the process ends
  return *all;
}

}  // namespace

base::OsResult<JournalStamp> journal_stamp(const platform::File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return base::os_fail(base::OsError::last());
  JournalStamp stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

void note_own_journal_append(const JournalStamp& before, const JournalStamp& after) {
  Runs& all = runs();
  std::lock_guard hold(all.mutex);
  Run* run = all.of(before);
  if (run == nullptr || run->last != before) run = &all.start(before);
  run->last = after;
  run->used = ++all.clock;
}

uint64_t own_append_run(const JournalStamp& now) {
  Runs& all = runs();
  std::lock_guard hold(all.mutex);
  Run* run = all.of(now);
  if (run == nullptr || run->last != now) run = &all.start(now);
  run->used = ++all.clock;
  return run->id;
}

}  // namespace scrivlane::journal
