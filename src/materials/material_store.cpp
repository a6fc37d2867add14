/*
 * Keeps each material record as one JSON file whose name is the record's id. Locking, single reads
 * and writes all build the path in record_path, so they agree on the file. A single read passes
 * through id check, file read, UTF-8 check, parse and id comparison, and reports the step that
 * failed; a listing uses the same read and parse but turns a failure into a skipped entry. Reads
 * and writes take no lock themselves, so a caller that changes a record must hold
 * material_file_lock around both.
 */
#include "materials/material_store.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/path.h"
#include "base/thread_pool.h"
#include "base/utf.h"
#include "files/durable_write.h"
#include "files/sidecar.h"
#include "platform/durable_file.h"

namespace scrivlane::materials {

namespace {

std::string record_path(std::string_view folder, std::string_view id) {
  return base::join_path(folder, fmt::format("{}.json", id));
}

// The whole record text, or the text after "cannot read material: ".
base::Result<std::string> read_record_text(const std::string& path) {
  auto bytes = platform::read_regular_file(path);
  if (!bytes) return base::fail(bytes.error().text());
  if (!base::is_valid_utf8(*bytes)) return base::fail("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace

base::Result<std::string> materials_dir(std::string_view document_path) {
  auto sidecar = files::sidecar_dir(document_path);
  if (!sidecar) return base::fail("document has no parent directory");
  return base::join_path(*sidecar, "materials");
}

base::Result<void> validate_material_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return base::fail("invalid material id");
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return base::fail("invalid material id");
  }
  return {};
}

bool is_blob_inside_blobs(std::string_view blob) {
  if (blob.empty() || blob.front() == '/') return false;
  bool first = true;
  bool named = false;
  size_t start = 0;
  // "blobs//./a.pdf" passes: "blobs" matches, the empty and "." parts are skipped, and "a.pdf"
  // sets named. "blobs/" ends with named still false, and "./blobs/a" fails at its first part. The
  // bound is <= so that the part after a trailing slash is looked at too; start then becomes size
  // + 1 and ends the loop.
  while (start <= blob.size()) {
    size_t end = blob.find('/', start);
    if (end == std::string_view::npos) end = blob.size();
    std::string_view part = blob.substr(start, end - start);
    if (first) {
      if (part != "blobs") return false;
      first = false;
    } else if (part == "..") {
      return false;
    } else if (!part.empty() && part != ".") {
      named = true;
    }
    start = end + 1;
  }
  return named;
}

files::PathMutex material_file_lock(std::string_view folder, std::string_view id) {
  return files::path_lock(record_path(folder, id));
}

base::Result<MaterialFile> read_material_file(std::string_view folder, std::string_view id) {
  // Must come before the path is built: the rule admits neither "/" nor ".", so the id cannot lead
  // out of the folder.
  if (auto ok = validate_material_id(id); !ok) return std::unexpected(std::move(ok.error()));
  auto text = read_record_text(record_path(folder, id));
  if (!text) return base::fail("cannot read material: " + text.error().text());
  auto record = parse_material_file(*text);
  if (!record) return base::fail("bad material file: " + record.error().text());
  // A copied or renamed file would otherwise be returned under an id it does not carry, and a
  // later write would go to the file named by that other id.
  if (record->id != id) return base::fail("material id mismatch (file does not match its name)");
  return std::move(*record);
}

base::Result<void> write_material_file(std::string_view folder, const MaterialFile& record) {
  if (auto made = files::create_record_folder(folder); !made) {
    return base::fail("cannot create materials dir: " + made.error().text());
  }
  const std::string target = record_path(folder, record.id);
  // The staging file lies beside the target, so the rename stays within one folder. Its extension
  // is not "json", so a listing ignores it. The name is fixed for each id, which is one more
  // reason for writers of the same record to hold the lock.
  const std::string staging = target + ".tmp~";
  // The result of the cleanup is ignored because the write error is the one the caller needs.
  if (auto written = files::write_file_durably(target, staging, render_material_file(record)); !written) {
    (void)platform::unlink_path(staging);
    return base::fail("cannot write material: " + written.error().text());
  }
  return {};
}

namespace {

// The record of one listed entry, or none when it is to be skipped.
std::optional<MaterialFile> listed_record(std::string_view folder, const std::string& name) {
  const std::string stem = base::utf8_lossy(base::file_stem(name));
  auto text = read_record_text(base::join_path(folder, name));
  if (!text) return std::nullopt;
  auto record = parse_material_file(*text);
  if (!record || record->id != stem) return std::nullopt;
  return std::move(*record);
}

// Below this many entries a listing reads on the calling thread alone.
constexpr size_t kParallelEntries = 64;
constexpr size_t kListThreads = 8;

// Created on the first large listing and shared by later ones. It has seven threads because the
// calling thread reads the eighth part itself.
base::ThreadPool& list_pool() {
  static base::ThreadPool pool("material-list", kListThreads - 1);
  return pool;
}

}  // namespace

std::vector<MaterialFile> list_material_files(std::string_view folder) {
  std::vector<MaterialFile> out;
  auto entries = platform::list_folder(folder);
  if (!entries) return out;
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (std::string& name : *entries) {
    auto extension = base::file_extension(name);
    if (extension && *extension == "json") names.push_back(std::move(name));
  }

  // Every entry has its slot, so the records keep the folder's order whichever thread read them.
  std::vector<std::optional<MaterialFile>> slots(names.size());
  // The slots are sized beforehand and the ranges do not overlap, so threads write to different
  // elements and need no lock.
  auto read_range = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) slots[i] = listed_record(folder, names[i]);
  };
  const size_t parts = names.size() < kParallelEntries ? 1 : kListThreads;
  // Rounded up so that no entry is left over: 300 names in 8 parts give 307 / 8 = 38 each, seven
  // ranges of 38 and a last one of 34. With no names this is 0, but the loop below then never
  // runs, so the zero step does no harm.
  const size_t per_part = (names.size() + parts - 1) / std::max<size_t>(parts, 1);
  std::vector<std::pair<size_t, size_t>> ranges;
  for (size_t begin = 0; begin < names.size(); begin += per_part) {
    ranges.emplace_back(begin, std::min(names.size(), begin + per_part));
  }
  std::vector<base::BlockingTask<void>> tasks;
  std::vector<base::TaskResult<void>> results;
  // Reserved before any task starts, so that the later push_backs need not reallocate. An
  // allocation failure there could unwind this frame while tasks still use it.
  tasks.reserve(ranges.size());
  results.reserve(ranges.size());
  for (size_t r = 1; r < ranges.size(); ++r) {
    tasks.push_back(
        list_pool().spawn_blocking([&read_range, range = ranges[r]] { read_range(range.first, range.second); }));
  }
  // The other parts refer to this frame: they are waited for even when this thread's part throws.
  std::exception_ptr thrown;
  try {
    if (!ranges.empty()) read_range(ranges[0].first, ranges[0].second);
  } catch (...) {
    thrown = std::current_exception();
  }
  for (auto& task : tasks) results.push_back(task.wait());
  // Only now, with every task finished, may the exception leave the frame that owns the names and
  // slots.
  if (thrown) std::rethrow_exception(thrown);
  // Range 0 was read by this thread, so results[r - 1] belongs to ranges[r]. Reading a
  // half-finished part again simply overwrites its slots.
  for (size_t r = 1; r < ranges.size(); ++r) {
    // A part the pool could not run (or that broke off) is read here instead.
    if (!results[r - 1]) read_range(ranges[r].first, ranges[r].second);
  }

  out.reserve(slots.size());
  for (auto& slot : slots) {
    if (slot) out.push_back(std::move(*slot));
  }
  return out;
}

}  // namespace scrivlane::materials
