#include "bridge/pending_ledger.h"

#include <sys/file.h>

#include <cerrno>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/os_error.h"
#include "base/utf.h"

namespace scrivlane::bridge {
namespace {

// `path` with the extension of its last component replaced by `extension` (added when it has
// none).
std::string with_extension(std::string_view path, std::string_view extension) {
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  std::string out(path);
  if (dot != std::string_view::npos && dot > name_at) out.resize(dot);
  out += '.';
  out += extension;
  return out;
}

std::string text_member(const nlohmann::json& entry, const char* name) {
  if (!entry.is_object()) return {};
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The lines of the ledger as read_pending_ledger gives them, without the locks.
base::Result<std::vector<nlohmann::json>> read_lines(std::string_view ledger_path) {
  auto text = platform::read_file(ledger_path);
  if (!text) {
    if (text.error().is(ENOENT)) return std::vector<nlohmann::json>{};
    return base::fail("read pending ledger: " + text.error().text());
  }
  if (!base::is_valid_utf8(*text)) return base::fail("read pending ledger: stream did not contain valid UTF-8");
  std::vector<nlohmann::json> lines;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = base::trim_white_space(line);
    if (line.empty()) continue;
    if (auto value = base::parse_json(line)) lines.push_back(std::move(*value));
  }
  return lines;
}

base::Result<bool> failed(std::string text, std::optional<std::string>* first_error) {
  if (first_error != nullptr && !first_error->has_value()) *first_error = text;
  return base::fail(std::move(text));
}

// Writes `kept` to the staging file and moves it over the ledger.
base::OsResult<void> rewrite(std::string_view ledger_path, const std::vector<const nlohmann::json*>& kept) {
  std::string bytes;
  for (const auto* value : kept) {
    bytes += base::compact_json(*value);
    bytes += '\n';
  }
  const std::string staging = pending_ledger_staging_path(ledger_path);
  auto file = platform::open_file(staging, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto w = platform::write_all(*file, bytes); !w) return w;
  if (auto s = platform::sync_file(*file); !s) return s;
  if (auto r = platform::rename_path(staging, ledger_path); !r) return r;
  return file->close();
}

}  // namespace

std::mutex& pending_ledger_mutex() {
  static std::mutex mu;
  return mu;
}

std::string pending_ledger_lock_path(std::string_view ledger_path) { return with_extension(ledger_path, "lock"); }

std::string pending_ledger_staging_path(std::string_view ledger_path) {
  return with_extension(ledger_path, "jsonl.tmp");
}

std::optional<platform::File> lock_pending_ledger(std::string_view ledger_path) {
  auto file = platform::open_file(pending_ledger_lock_path(ledger_path), O_WRONLY | O_CREAT, 0666);
  if (!file) return std::nullopt;
  while (::flock(file->fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::nullopt;
  }
  return std::move(*file);
}

base::Result<std::vector<nlohmann::json>> read_pending_ledger(std::string_view ledger_path) {
  return read_lines(ledger_path);
}

InjectKey pending_entry_key(const nlohmann::json& entry) {
  return InjectKey{text_member(entry, "run"), text_member(entry, "ticket")};
}

bool inject_key_set_contains(const InjectKeySet& set, const InjectKey& key) { return set.contains(key); }

base::Result<bool> remove_pending_ledger_entries(std::string_view ledger_path, const InjectKeySet& keys,
                                                 std::optional<std::string>* first_error) {
  std::lock_guard in_process(pending_ledger_mutex());
  auto lock = lock_pending_ledger(ledger_path);
  if (!lock) return failed(std::string(kLockPendingLedgerFailed), first_error);
  auto lines = read_lines(ledger_path);
  if (!lines || lines->empty()) return false;
  std::vector<const nlohmann::json*> kept;
  kept.reserve(lines->size());
  for (const auto& line : *lines) {
    if (!keys.contains(pending_entry_key(line))) kept.push_back(&line);
  }
  if (kept.size() == lines->size()) return false;
  if (kept.empty()) {
    if (auto gone = platform::unlink_path(ledger_path); !gone && !gone.error().is(ENOENT)) {
      return failed("remove pending ledger: " + gone.error().text(), first_error);
    }
    return true;
  }
  if (auto written = rewrite(ledger_path, kept); !written) {
    return failed("rewrite pending ledger: " + written.error().text(), first_error);
  }
  return true;
}

}  // namespace scrivlane::bridge
