#include "bridge/pending_ledger_scan.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/json_reader.h"
#include "base/os_error.h"
#include "base/utf.h"
#include "bridge/flat_json_scan.h"
#include "platform/durable_file.h"

namespace scrivlane::bridge {
namespace {

// Where a member's value goes: one of the texts, "ts", or nowhere (a member no reader looks at).
struct Slot {
  std::optional<LedgerText>* text = nullptr;
  bool ts = false;
};

Slot slot_of(PendingLedgerLine& out, std::string_view name) {
  switch (name.size()) {
    case 2:
      if (name == "ts") return {.ts = true};
      break;
    case 3:
      if (name == "run") return {.text = &out.run};
      break;
    case 4:
      if (name == "kind") return {.text = &out.kind};
      if (name == "text") return {.text = &out.text};
      break;
    case 6:
      if (name == "source") return {.text = &out.source};
      if (name == "ticket") return {.text = &out.ticket};
      break;
    default:
      break;
  }
  return {};
}

// The flat object `s` read in place; false when it is not one (the general reader then judges
// it). A repeated member keeps its last value, as the general reader keeps it.
bool read_flat_line(std::string_view s, PendingLedgerLine& out) {
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && is_json_space(s[i])) ++i;
  };
  skip();
  if (i >= s.size() || s[i] != '{') return false;
  ++i;
  out = PendingLedgerLine{.object = true};
  skip();
  if (i < s.size() && s[i] == '}') {
    ++i;
  } else {
    std::string decoded_name;
    for (;;) {
      skip();
      if (i >= s.size() || s[i] != '"') return false;
      const size_t name_at = i;
      bool escaped = false;
      if (!scan_json_string(s, i, nullptr, &escaped)) return false;
      std::string_view name = s.substr(name_at + 1, i - name_at - 2);
      if (escaped) {
        decoded_name.clear();
        size_t again = name_at;
        scan_json_string(s, again, &decoded_name);
        name = decoded_name;
      }
      const Slot slot = slot_of(out, name);
      skip();
      if (i >= s.size() || s[i] != ':') return false;
      ++i;
      skip();
      if (i >= s.size()) return false;
      const char c = s[i];
      std::optional<LedgerText> text;
      std::optional<uint64_t> ts;
      if (c == '"') {
        const size_t at = i;
        bool value_escaped = false;
        if (!scan_json_string(s, i, nullptr, &value_escaped)) return false;
        text = LedgerText{s.substr(at + 1, i - at - 2), value_escaped};
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        ScannedInteger n;
        if (!scan_json_integer(s, i, n)) return false;
        // "-0" reads as the integer 0, which counts as a time like any non-negative one.
        if (!n.negative || n.magnitude == 0) ts = n.magnitude;
      } else if (s.substr(i).starts_with("true")) {
        i += 4;
      } else if (s.substr(i).starts_with("false")) {
        i += 5;
      } else if (s.substr(i).starts_with("null")) {
        i += 4;
      } else {
        return false;
      }
      if (slot.text != nullptr) *slot.text = text;
      if (slot.ts) out.ts = ts;
      skip();
      if (i >= s.size()) return false;
      if (s[i] == ',') {
        ++i;
        continue;
      }
      if (s[i] != '}') return false;
      ++i;
      break;
    }
  }
  skip();
  return i == s.size();
}

void view_general(const nlohmann::json& value, PendingLedgerLine& out) {
  out = PendingLedgerLine{};
  if (!value.is_object()) return;
  out.object = true;
  for (const auto& [name, member] : value.items()) {
    const Slot slot = slot_of(out, name);
    if (slot.text != nullptr && member.is_string()) {
      *slot.text = LedgerText{member.get_ref<const std::string&>(), false};
    } else if (slot.ts) {
      if (member.is_number_unsigned()) {
        out.ts = member.get<uint64_t>();
      } else if (member.is_number_integer() && member.get<int64_t>() >= 0) {
        out.ts = static_cast<uint64_t>(member.get<int64_t>());
      }
    }
  }
}

base::Result<void> read_failed(const base::OsError& error) {
  return base::fail("read pending ledger: " + error.text());
}

}  // namespace

std::string_view LedgerText::view(std::string& scratch) const {
  if (!escaped) return raw;
  // An escaped text is always one read in place: its quotes stand right around `raw`.
  scratch.clear();
  size_t at = 0;
  scan_json_string(std::string_view(raw.data() - 1, raw.size() + 2), at, &scratch);
  return scratch;
}

std::string LedgerText::str() const {
  std::string scratch;
  const std::string_view text = view(scratch);
  return escaped ? std::move(scratch) : std::string(text);
}

InjectKey pending_entry_key(const PendingLedgerLine& line) {
  return InjectKey{line.run ? line.run->str() : std::string(), line.ticket ? line.ticket->str() : std::string()};
}

bool read_pending_ledger_line(std::string_view line, PendingLedgerLine& out, std::deque<nlohmann::json>& general) {
  if (read_flat_line(line, out)) return true;
  auto value = base::parse_json(line);
  if (!value) return false;
  general.push_back(std::move(*value));
  view_general(general.back(), out);
  return true;
}

void PendingLedgerScan::clear() {
  lines_.clear();
  general_.clear();
}

base::Result<void> PendingLedgerScan::read(std::string_view ledger_path) {
  clear();
  // Opened as every whole-file read: without blocking (a FIFO answers at once), and read only
  // when it is a regular file.
  auto file = platform::open_file(ledger_path, O_RDONLY | O_NONBLOCK);
  if (!file) {
    if (file.error().is(ENOENT)) return {};
    return read_failed(file.error());
  }
  auto info = platform::stat_file(*file);
  if (!info) return read_failed(info.error());
  if (info->is_dir()) return read_failed(base::OsError::from_errno(EISDIR));
  if (!info->is_regular()) return read_failed(base::OsError::from_errno(EINVAL));

  // Room for one byte more than the file holds, so that its end shows without growing; the
  // buffer grows only when the file grew meanwhile.
  size_t size = 0;
  auto make_room = [&](size_t wanted) {
    if (capacity_ >= wanted) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (size > 0) std::memcpy(bigger.get(), bytes_.get(), size);
    bytes_ = std::move(bigger);
    capacity_ = wanted;
  };
  make_room(static_cast<size_t>(info->size) + 1);
  for (;;) {
    if (size == capacity_) make_room(capacity_ * 2);
    auto n = platform::read_some(*file, bytes_.get() + size, capacity_ - size);
    if (!n) return read_failed(n.error());
    if (*n == 0) break;
    size += *n;
  }

  std::string_view rest(bytes_.get(), size);
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line cut inside a character is skipped like any other torn line.
    if (!base::is_valid_utf8(line)) continue;
    line = base::trim_white_space(line);
    if (line.empty()) continue;
    lines_.emplace_back();
    if (!read_pending_ledger_line(line, lines_.back(), general_)) lines_.pop_back();
  }
  return {};
}

}  // namespace scrivlane::bridge
