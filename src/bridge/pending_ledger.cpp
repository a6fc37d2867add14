#include "bridge/pending_ledger.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/os_error.h"
#include "base/utf.h"
#include "bridge/flat_json_scan.h"
#include "platform/app_folder.h"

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

// A JSON integer at s[i] as the general reader would hold it; false for anything else (a
// fraction, an exponent, a value out of the 64-bit ranges), which the general reader then judges.
bool scan_integer(std::string_view s, size_t& i, nlohmann::json& out) {
  ScannedInteger n;
  if (!scan_json_integer(s, i, n)) return false;
  if (!n.negative) {
    out = n.magnitude;
  } else {
    out = n.magnitude == 0 ? nlohmann::json(static_cast<int64_t>(0))
                           : nlohmann::json(static_cast<int64_t>(0 - n.magnitude));
  }
  return true;
}

// The ledger's lines are flat objects of texts and integers: this one pass reads exactly those
// (as the general reader would read them) and leaves everything else to the general reader.
std::optional<nlohmann::json> read_flat_object(std::string_view s) {
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && is_json_space(s[i])) ++i;
  };
  skip();
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  nlohmann::json object = nlohmann::json::object();
  skip();
  if (i < s.size() && s[i] == '}') {
    ++i;
  } else {
    for (;;) {
      skip();
      std::string key;
      if (i >= s.size() || s[i] != '"' || !scan_json_string(s, i, &key)) return std::nullopt;
      skip();
      if (i >= s.size() || s[i] != ':') return std::nullopt;
      ++i;
      skip();
      if (i >= s.size()) return std::nullopt;
      nlohmann::json value;
      const std::string_view rest = s.substr(i);
      if (s[i] == '"') {
        std::string text;
        if (!scan_json_string(s, i, &text)) return std::nullopt;
        value = std::move(text);
      } else if (s[i] == '-' || (s[i] >= '0' && s[i] <= '9')) {
        if (!scan_integer(s, i, value)) return std::nullopt;
      } else if (rest.starts_with("true")) {
        value = true;
        i += 4;
      } else if (rest.starts_with("false")) {
        value = false;
        i += 5;
      } else if (rest.starts_with("null")) {
        i += 4;
      } else {
        return std::nullopt;
      }
      object[std::move(key)] = std::move(value);
      skip();
      if (i >= s.size()) return std::nullopt;
      if (s[i] == ',') {
        ++i;
        continue;
      }
      if (s[i] != '}') return std::nullopt;
      ++i;
      break;
    }
  }
  skip();
  if (i != s.size()) return std::nullopt;
  return object;
}

// The lines of the ledger as read_pending_ledger gives them, without the locks.
base::Result<std::vector<nlohmann::json>> read_lines(std::string_view ledger_path) {
  auto text = platform::read_file(ledger_path);
  if (!text) {
    if (text.error().is(ENOENT)) return std::vector<nlohmann::json>{};
    return base::fail("read pending ledger: " + text.error().text());
  }
  std::vector<nlohmann::json> lines;
  lines.reserve(static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) + 1);
  std::string_view rest(*text);
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line cut inside a character is skipped like any other torn line.
    if (!base::is_valid_utf8(line)) continue;
    line = base::trim_white_space(line);
    if (line.empty()) continue;
    if (auto flat = read_flat_object(line)) {
      lines.push_back(std::move(*flat));
    } else if (auto value = base::parse_json(line)) {
      lines.push_back(std::move(*value));
    }
  }
  return lines;
}

base::Result<bool> failed(std::string text, std::optional<std::string>* first_error) {
  if (first_error != nullptr && !first_error->has_value()) *first_error = text;
  return base::fail(std::move(text));
}

// The folder that holds `path` ("." for a bare name).
std::string folder_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Writes `kept` to the staging file and moves it over the ledger; then flushes the folder, whose
// failure is ignored because the rename has already happened.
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
  auto closed = file->close();
  (void)platform::sync_folder(folder_of(ledger_path));
  return closed;
}

// What the append needs to know of the ledger before it writes: whether the file is there, and
// whether it ends in a torn line. Only the last byte is read; a file that cannot be opened or read
// counts as missing (no prefix), one that is not a regular file as present without a prefix.
struct LedgerTail {
  bool present = false;
  bool needs_line_feed = false;
};

LedgerTail ledger_tail(std::string_view ledger_path) {
  auto file = platform::open_file(ledger_path, O_RDONLY | O_NONBLOCK);
  if (!file) return {};
  LedgerTail tail{.present = true};
  auto info = platform::stat_file(*file);
  if (!info || !info->is_regular() || info->size == 0) return tail;
  char last = '\n';
  if (!platform::seek_file(*file, info->size - 1)) return tail;
  auto n = platform::read_some(*file, &last, 1);
  tail.needs_line_feed = n && *n == 1 && last != '\n';
  return tail;
}

// Opens the ledger for appending without blocking on anything that is not a regular file.
base::OsResult<platform::File> open_for_append(std::string_view ledger_path) {
  auto file = platform::open_file(ledger_path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0666);
  if (!file) return file;
  auto info = platform::stat_file(*file);
  if (!info) return std::unexpected(std::move(info.error()));
  if (!info->is_regular()) return base::os_fail(EINVAL);
  return file;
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

std::optional<std::string> pending_inject_ledger_path() {
  auto path = platform::app_folder_entry(kPendingLedgerName);
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::optional<platform::File> lock_pending_ledger(std::string_view ledger_path) {
  auto file = platform::open_file(pending_ledger_lock_path(ledger_path), O_WRONLY | O_CREAT, 0666);
  if (!file) return std::nullopt;
  if (!platform::lock_exclusive(*file)) return std::nullopt;
  return std::move(*file);
}

base::Result<std::vector<nlohmann::json>> read_pending_ledger(std::string_view ledger_path) {
  return read_lines(ledger_path);
}

InjectKey pending_entry_key(const nlohmann::json& entry) {
  return InjectKey{text_member(entry, "run"), text_member(entry, "ticket")};
}

bool inject_key_set_contains(const InjectKeySet& set, const InjectKey& key) { return set.contains(key); }

base::Result<void> append_pending_inject_record(std::string_view ledger_path, const PendingInjectRecord& record) {
  std::lock_guard in_process(pending_ledger_mutex());
  auto lock = lock_pending_ledger(ledger_path);
  if (!lock) return base::fail(std::string(kLockPendingLedgerFailed));
  const LedgerTail tail = ledger_tail(ledger_path);
  std::string bytes;
  if (tail.needs_line_feed) bytes += '\n';
  bytes += pending_inject_record_line(record);
  bytes += '\n';
  auto file = open_for_append(ledger_path);
  if (!file) return base::fail("open pending ledger: " + file.error().text());
  if (auto w = platform::write_all(*file, bytes); !w) return base::fail("write pending ledger: " + w.error().text());
  if (auto s = platform::sync_file(*file); !s) return base::fail("sync pending ledger: " + s.error().text());
  // A ledger this append created is durable only once its folder entry is.
  if (!tail.present) {
    if (auto s = platform::sync_folder(folder_of(ledger_path)); !s) {
      return base::fail("sync pending ledger: " + s.error().text());
    }
  }
  return {};
}

base::Result<bool> remove_pending_ledger_entries_locked(std::string_view ledger_path, const InjectKeySet& keys) {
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
      return base::fail("remove pending ledger: " + gone.error().text());
    }
    return true;
  }
  if (auto written = rewrite(ledger_path, kept); !written) {
    return base::fail("rewrite pending ledger: " + written.error().text());
  }
  return true;
}

base::Result<bool> remove_pending_ledger_entries(std::string_view ledger_path, const InjectKeySet& keys,
                                                 std::optional<std::string>* first_error) {
  std::lock_guard in_process(pending_ledger_mutex());
  auto lock = lock_pending_ledger(ledger_path);
  if (!lock) return failed(std::string(kLockPendingLedgerFailed), first_error);
  auto removed = remove_pending_ledger_entries_locked(ledger_path, keys);
  if (!removed) return failed(removed.error().text(), first_error);
  return removed;
}

}  // namespace scrivlane::bridge
