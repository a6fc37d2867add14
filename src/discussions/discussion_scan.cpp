/*
 * Finds the discussion records in a document's folder and hands the matching ones to a callback.
 * The folder is listed once and the names are filtered without opening a file; the calling thread
 * and any helpers then draw candidates from a shared counter, read, parse and check them. The
 * vector-returning forms are thin wrappers that scan on the calling thread alone.
 */
#include "discussions/discussion_scan.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

#include "base/json_probe.h"
#include "base/named_thread.h"
#include "base/path.h"
#include "base/utf.h"
#include "discussions/discussion_store.h"
#include "platform/durable_file.h"

namespace scrivlane::discussions {

namespace {

// Enough to reach the anchor of any record this system writes ("id" and "anchor" come first).
constexpr size_t kGlanceBytes = 4096;

// Reads the record at `path` whole, unless `anchor` is set and the first bytes already show the
// record is anchored elsewhere (none then, as for a file that cannot be read).
std::optional<std::string> read_record(const std::string& path, std::optional<std::string_view> anchor) {
  auto file = platform::open_regular_file(path, O_RDONLY);
  if (!file) return std::nullopt;
  std::string text;
  if (anchor) {
    text.resize(kGlanceBytes);
    size_t got = 0;
    // One read may return fewer bytes than asked for, so reading goes on until the buffer is full
    // or a read of zero marks the end of the file.
    while (got < text.size()) {
      auto n = platform::read_some(*file, text.data() + got, text.size() - got);
      if (!n) return std::nullopt;
      if (*n == 0) break;
      got += *n;
    }
    text.resize(got);
    // Only a definite mismatch rejects the file here; an undecided probe reads on, and the parsed
    // anchor is compared later.
    if (base::probe_outer_string(text, "anchor", 1, *anchor) == base::JsonProbe::Different) return std::nullopt;
    if (got < kGlanceBytes) return text;  // the whole file
  }
  // Continues where the glance stopped: of a 6000-byte file, 4096 bytes are already in `text` and
  // the remaining 1904 are appended.
  auto rest = platform::read_all(*file);
  if (!rest) return std::nullopt;
  text += *rest;
  return text;
}

}  // namespace

std::vector<record::DiscussionFile> load_discussion_files(std::string_view document_path) {
  return load_discussion_files(document_path, DiscussionScanFilter{});
}

void scan_discussion_files(std::string_view document_path, const DiscussionScanFilter& filter,
                           const std::function<void(size_t position, record::DiscussionFile&&)>& keep,
                           unsigned workers) {
  auto folder = discussions_dir(document_path);
  if (!folder) return;
  auto names = platform::list_folder(*folder);
  if (!names) return;
  // The names that may hold a record, with their listing positions.
  std::vector<std::pair<size_t, std::string_view>> candidates;
  // Positions count skipped names too: with "a.json", "notes.txt" and "b.json" listed, the
  // candidates get 0 and 2. The views in `candidates` point into `names`, which must outlive the
  // workers.
  for (size_t position = 0; position < names->size(); ++position) {
    const std::string& name = (*names)[position];
    auto extension = base::file_extension(name);
    if (!extension || *extension != "json") continue;
    std::string_view stem = base::file_stem(name);
    if (!base::is_valid_utf8(stem) || !validate_discussion_id(stem)) continue;
    if (filter.ids && std::find(filter.ids->begin(), filter.ids->end(), stem) == filter.ids->end()) continue;
    candidates.emplace_back(position, name);
  }

  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each fetch_add yields a different index, so no two threads take the same file.
    for (size_t i = next.fetch_add(1); i < candidates.size(); i = next.fetch_add(1)) {
      const auto& [position, name] = candidates[i];
      auto text = read_record(base::join_path(*folder, name), filter.anchor);
      if (!text) continue;
      auto record = record::DiscussionFile::from_json_slice(*text);
      // Frees the raw text before `keep` runs, so that a thread does not hold it beside the parsed
      // record.
      text.reset();
      if (!record || record->id != base::file_stem(name)) continue;
      if (filter.anchor && record->anchor != *filter.anchor) continue;
      keep(position, std::move(*record));
    }
  };

  std::vector<base::NamedThread> helpers;
  const size_t wanted = std::min<size_t>(workers, candidates.size());
  // Starts at 1 because the calling thread is a worker too: 4 workers and 10 candidates give 3
  // helpers, 8 workers and 2 candidates give 1.
  for (size_t i = 1; i < wanted; ++i) {
    auto helper = base::NamedThread::start("discussion scan", work);
    if (!helper) break;  // the threads already started and this one share the work
    helpers.push_back(std::move(*helper));
  }
  std::optional<std::string> panic;
  try {
    work();
  } catch (...) {
    // Moves the counter to the end so that helpers claim no further files. They must be joined
    // before the exception leaves, since `work` refers to locals of this function.
    next.store(candidates.size());
    for (auto& helper : helpers) (void)helper.join();
    throw;
  }
  for (auto& helper : helpers) {
    // All helpers are joined even after one has failed; the first failure in starting order is the
    // one kept.
    if (auto text = helper.join(); text && !panic) panic = std::move(text);
  }
  if (panic) throw std::runtime_error(*panic);
}

std::vector<record::DiscussionFile> load_discussion_files(std::string_view document_path,
                                                          const DiscussionScanFilter& filter) {
  std::vector<record::DiscussionFile> out;
  // The default of one worker keeps the callback on this thread, so push_back needs no lock and
  // the listing order is preserved.
  scan_discussion_files(document_path, filter,
                        [&](size_t, record::DiscussionFile&& file) { out.push_back(std::move(file)); });
  return out;
}

}  // namespace scrivlane::discussions
