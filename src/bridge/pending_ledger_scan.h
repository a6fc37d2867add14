// The pending-inject ledger read in one pass over its bytes, for readers that look only at the
// members the orphan rule and the inbox capture need (the sweeper): a line of the ledger's own
// shape (a flat object of texts, integers, true, false and null) is read in place, its texts kept
// as views into the one buffer of the file's bytes, without a JSON value per line; any other line
// goes through the general reader, so every line reads as read_pending_ledger reads it. The
// buffers stay from one read to the next, so a reader that reads the ledger again and again (a
// cycle every 30 s) does not hand its memory back and fault it in anew each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "bridge/pending_ledger.h"

namespace scrivlane::bridge {

// A text member of a line: the bytes between its quotes in the line, and whether they hold an
// escape (then the text differs from them).
struct LedgerText {
  std::string_view raw;
  bool escaped = false;

  // The text: `raw` itself when it holds no escape, else decoded into `scratch`, which the answer
  // then views.
  std::string_view view(std::string& scratch) const;
  std::string str() const;
};

// What a line says, read defensively as every reader of the ledger does: a member that is missing
// or not a text is none; "ts" is kept only when it is a non-negative integer (a negative,
// fractional or other value is none); a value that is not an object has none of them.
struct PendingLedgerLine {
  bool object = false;
  std::optional<LedgerText> kind;
  std::optional<LedgerText> run;
  std::optional<LedgerText> source;
  std::optional<LedgerText> text;
  std::optional<LedgerText> ticket;
  std::optional<uint64_t> ts;
};

// The key of a line, as pending_entry_key gives it for the same line's JSON value.
InjectKey pending_entry_key(const PendingLedgerLine& line);

// Reads `line` (the bytes of one ledger line, trimmed) as read_pending_ledger reads a line: false
// when it is not exactly one JSON value. A flat object is read in place (`out`'s texts view
// `line`); anything else is parsed by the general reader into `general`, which `out` then views.
bool read_pending_ledger_line(std::string_view line, PendingLedgerLine& out, std::deque<nlohmann::json>& general);

class PendingLedgerScan {
 public:
  // Reads the ledger at `ledger_path`: its lines in file order, as read_pending_ledger gives them
  // (split at LF, one CR dropped, trimmed of Unicode white space, a line that does not parse or is
  // not valid UTF-8 skipped), replacing those of the last read. A missing file has no lines. The
  // file is opened without blocking and read only when it is a regular file. Failure: "read
  // pending ledger: {cause}", with no lines. Needs: the caller holds `pending_ledger_mutex()` and
  // the file lock while it reads; the lines stay valid until the next read or clear.
  base::Result<void> read(std::string_view ledger_path);

  // Forgets the lines (the buffers stay).
  void clear();

  std::span<const PendingLedgerLine> lines() const { return lines_; }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t capacity_ = 0;
  std::vector<PendingLedgerLine> lines_;
  std::deque<nlohmann::json> general_;  // the lines the general reader read
};

}  // namespace scrivlane::bridge
