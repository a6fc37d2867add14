#include "document/heading_normalizer.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "base/utf.h"
#include "document/lines.h"
#include "document/raw_block_scanner.h"

namespace scrivlane::document {

namespace {

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

bool starts_indented(std::string_view s) { return !s.empty() && is_space_or_tab(s[0]); }

// True when the first character of `s` is Unicode white space.
bool starts_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  size_t len = 0;
  return base::is_unicode_white_space(base::decode_utf8(s, 0, len));
}

// "*", "+" or "-" followed by a space or a tab.
bool begins_bullet(std::string_view t) {
  return t.size() >= 2 && (t[0] == '*' || t[0] == '+' || t[0] == '-') && is_space_or_tab(t[1]);
}

// One or more digits followed by "." or ")".
bool begins_ordered(std::string_view t) {
  size_t n = 0;
  while (n < t.size() && t[n] >= '0' && t[n] <= '9') ++n;
  return n > 0 && n < t.size() && (t[n] == '.' || t[n] == ')');
}

// One line of the incoming text with its offset, whether it is raw, and the state the scanner
// of the incoming text is in after it.
struct ScannedLine {
  SourceLine line;
  size_t offset = 0;
  bool raw = false;
  RawBlockScanner after;
};

// The lines of a text in order, each fed to one scanner as it is read.
class ScannedLines {
 public:
  ScannedLines(std::string_view text, bool front_matter) : reader_(text), scanner_(front_matter) {}

  bool next(ScannedLine& out) {
    if (reader_.done()) return false;
    out.offset = reader_.offset();
    out.line = reader_.next();
    out.raw = scanner_.scan_line(out.line.content);
    out.after = scanner_;
    return true;
  }

 private:
  LineReader reader_;
  RawBlockScanner scanner_;
};

class Normalizer {
 public:
  Normalizer(std::string_view text, bool front_matter, std::string& out, NormalizedLineSink* sink)
      : text_(text), lines_(text, front_matter), out_(out), sink_(sink), prev_after_(front_matter) {}

  bool run() {
    // Two slots, swapped as the lines go by: the current line and the one after it.
    ScannedLine slots[2];
    ScannedLine* cur = &slots[0];
    ScannedLine* next = &slots[1];
    bool have_cur = lines_.next(*cur);
    bool have_next = have_cur && lines_.next(*next);
    auto advance = [&] {
      pass(*cur);
      std::swap(cur, next);
      have_cur = have_next;
      have_next = have_cur && lines_.next(*next);
    };
    while (have_cur) {
      const std::string_view content = cur->line.content;
      if (!cur->raw) {
        if (std::optional<uint8_t> level = setext_level(*cur, have_next ? next : nullptr)) {
          start_changing(*cur);
          const size_t start = out_.size();
          out_.append(*level, '#');
          out_ += ' ';
          out_ += trim_line_blanks_end(content);
          emit_new(start, cur->line.ending, next->after);
          advance();  // the underline is dropped
          advance();
          continue;
        }
        if (starts_indented(content)) {
          Indentation ind = indentation_of(content);
          if (ind.columns <= 3 && is_atx_opening(content.substr(ind.bytes)) && may_start_heading()) {
            start_changing(*cur);
            const size_t start = out_.size();
            out_ += content.substr(ind.bytes);
            emit_new(start, cur->line.ending, cur->after);
            advance();
            continue;
          }
        }
      }
      emit_same(*cur);
      advance();
    }
    copy_run();
    return changed_;
  }

 private:
  // Starts the new text before `line`, the first line that changes: everything before it is the
  // incoming text as it is.
  void start_changing(const ScannedLine& line) {
    copy_run();
    if (changed_) return;
    changed_ = true;
    out_.clear();
    // Every rule shortens the text or keeps its length, except a level-2 underline of one "-"
    // (the "## " is a byte longer than "-" and its line feed): rarely more than this.
    out_.reserve(text_.size() + 64);
    out_.append(text_.substr(0, line.offset));
  }

  // Hands on a line that no rule changes. Once the new text differs, such lines join the run of
  // unchanged lines that is copied into it in one piece before the next changed line (the sink
  // sees the line's bytes in the incoming text, at its place in the new one).
  void emit_same(const ScannedLine& line) {
    if (!changed_) {
      if (sink_ != nullptr) sink_->line(line.line, line.offset, line.raw);
      return;
    }
    if (run_end_ == run_start_) run_start_ = run_end_ = line.offset;
    const size_t start = out_.size() + (run_end_ - run_start_);
    run_end_ += line.line.size();
    if (sink_ == nullptr) return;
    if (synced_) {
      sink_->line(line.line, start, line.raw);
      return;
    }
    const bool raw = out_scanner_.scan_line(line.line.content);
    synced_ = out_scanner_ == line.after;
    sink_->line(line.line, start, raw);
  }

  // Appends the run of unchanged lines waiting to be copied.
  void copy_run() {
    if (run_end_ == run_start_) return;
    out_.append(text_.substr(run_start_, run_end_ - run_start_));
    run_start_ = run_end_ = 0;
  }

  // Ends the line of the new text that begins at `start` with `ending` and hands it on; it
  // replaces the incoming lines up to one after which the incoming text's scanner is in the state
  // `old_after`.
  void emit_new(size_t start, std::string_view ending, const RawBlockScanner& old_after) {
    const size_t content_end = out_.size();
    out_ += ending;
    if (sink_ == nullptr) return;
    const std::string_view all(out_);
    SourceLine line{all.substr(start, content_end - start), all.substr(content_end)};
    // Both texts are the same up to here, or their scanners have come to the same state again.
    if (synced_) out_scanner_ = prev_after_;
    const bool raw = out_scanner_.scan_line(line.content);
    synced_ = out_scanner_ == old_after;
    sink_->line(line, start, raw);
  }

  // The level when `line` and the underline after it form a setext heading.
  std::optional<uint8_t> setext_level(const ScannedLine& line, const ScannedLine* under) const {
    if (under == nullptr || under->raw) return std::nullopt;
    std::string_view u = under->line.content;
    if (u.empty() || (u[0] != '=' && u[0] != '-')) return std::nullopt;
    std::optional<uint8_t> level = setext_heading_level(u);
    if (!level) return std::nullopt;
    std::string_view content = line.line.content;
    if (content.empty() || starts_with_white_space(content)) return std::nullopt;
    std::string_view t = base::trim_white_space(content);
    if (t.empty() || setext_heading_level(content)) return std::nullopt;
    char c = t[0];
    if (c == '#' || c == '>' || c == '`' || c == '|' || c == '~') return std::nullopt;
    if (begins_bullet(t) || begins_ordered(t)) return std::nullopt;
    if (!may_start_heading()) return std::nullopt;
    return level;
  }

  // Whether the line being looked at may start a heading, from what the lines before it left.
  bool may_start_heading() const {
    if (first_) return true;
    if (prev_raw_) return false;
    bool opener = is_blank_line(prev_) || is_atx_opening(prev_.substr(indentation_of(prev_).bytes)) ||
                  setext_heading_level(prev_).has_value();
    return opener && look_back_;
  }

  // Records a line that has been looked at, as the line before the next one. The look-back walk
  // from a line stops at the nearest earlier line that is raw or holds more than white space, so
  // its answer is kept as the lines go by.
  void pass(const ScannedLine& line) {
    const std::string_view content = line.line.content;
    prev_after_ = line.after;
    first_ = false;
    prev_ = content;
    prev_raw_ = line.raw;
    if (line.raw) {
      look_back_ = !starts_indented(content);
      return;
    }
    if (content.empty()) return;
    const unsigned char c = static_cast<unsigned char>(content[0]);
    // A first byte that starts neither white space nor a quote or list marker: an ASCII graphic
    // other than those, or a lead byte of a multi-byte character that no white space has (they
    // start with C2, E1, E2 or E3).
    const bool plain =
        (c > 0x20 && c < 0x7F && c != '>' && c != '*' && c != '+' && c != '-' && !(c >= '0' && c <= '9')) ||
        (c >= 0xC3 && c != 0xE1 && c != 0xE2 && c != 0xE3);
    if (plain) {
      look_back_ = true;  // not indented, no quote, no list marker
      return;
    }
    // White space ends with a byte that is a blank or a control, or with a continuation byte of a
    // multi-byte character: between two ASCII graphics there is nothing to trim.
    const auto graphic = [](char b) { return b > 0x20 && b < 0x7F; };
    std::string_view t =
        graphic(content.front()) && graphic(content.back()) ? content : base::trim_white_space(content);
    if (t.empty()) return;
    look_back_ = !starts_indented(content) && t[0] != '>' && !begins_bullet(t) && !begins_ordered(t);
  }

  std::string_view text_;
  ScannedLines lines_;
  std::string& out_;
  NormalizedLineSink* sink_;
  // The scanner of the incoming text after the line before the current one.
  RawBlockScanner prev_after_;
  // The scanner of the new text, once it differs from the incoming one, while the two scanners
  // are in different states: a scanner says of a line only what its state and the line decide,
  // so while they agree the incoming text's raw flags serve the new text too.
  RawBlockScanner out_scanner_;
  bool synced_ = true;
  bool changed_ = false;
  // The unchanged lines of the incoming text not yet copied into the new one: [start, end).
  size_t run_start_ = 0;
  size_t run_end_ = 0;
  // The state the lines before the current one leave.
  bool first_ = true;
  std::string_view prev_;
  bool prev_raw_ = false;
  bool look_back_ = true;
};

}  // namespace

bool normalize_heading_lines(std::string_view text, bool front_matter, std::string& out) {
  std::string made;
  if (!Normalizer(text, front_matter, made, nullptr).run()) return false;
  out = std::move(made);
  return true;
}

bool normalize_heading_lines(std::string_view text, bool front_matter, std::string& out, NormalizedLineSink& sink) {
  return Normalizer(text, front_matter, out, &sink).run();
}

}  // namespace scrivlane::document
