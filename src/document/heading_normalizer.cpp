#include "document/heading_normalizer.h"

#include <array>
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

// A first byte that starts neither white space nor a quote or list marker: an ASCII graphic other
// than those, or a lead byte of a multi-byte character that no white space has (they start with
// C2, E1, E2 or E3).
constexpr bool starts_plain(unsigned char c) {
  return (c > 0x20 && c < 0x7F && c != '>' && c != '*' && c != '+' && c != '-' && !(c >= '0' && c <= '9')) ||
         (c >= 0xC3 && c != 0xE1 && c != 0xE2 && c != 0xE3);
}

// The first bytes of lines that a pass outside every block may hand on without a closer look: the
// line feed of an empty line, and a plain first byte that can open no block.
constexpr std::array<bool, 256> kPassedOver = [] {
  std::array<bool, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) {
    table[c] = c == '\n' ||
               (starts_plain(static_cast<unsigned char>(c)) && !RawBlockScanner::may_open_block(static_cast<char>(c)));
  }
  return table;
}();

// One line of the incoming text: its bytes, its offset and whether it is raw.
struct ScannedLine {
  SourceLine line;
  size_t offset = 0;
  bool raw = false;
};

class Normalizer {
 public:
  Normalizer(std::string_view text, bool front_matter, std::string& out, NormalizedLineSink* sink)
      : text_(text), reader_(text), scanner_(front_matter), out_(out), sink_(sink) {}

  bool run() {
    // Only a line that begins with a space or a tab, or one followed by a line that begins with
    // "=" or "-", can change; for the others the scanner's state before them is not kept.
    // The setext rule reads the underline ahead; when it makes no heading, that line waits in
    // `held` (with the scanner's state before it) to be looked at next.
    ScannedLine held;
    bool have_held = false;
    RawBlockScanner held_before;
    RawBlockScanner before;
    while (have_held || !reader_.done()) {
      ScannedLine cur;
      if (have_held) {
        cur = held;
        have_held = false;
        before = held_before;
      } else {
        if (!synced_ || !read_plain_lines(cur)) {
          if (reader_.done()) break;
          cur.offset = reader_.offset();
          cur.line = reader_.next();
        }
        const std::string_view content = cur.line.content;
        if (!starts_indented(content) && !next_may_underline()) {
          cur.raw = scanner_.scan_line(content);
          emit_same(cur, scanner_);
          pass(cur);
          continue;
        }
        before = scanner_;
        cur.raw = scanner_.scan_line(content);
      }
      // Here `before` is the incoming scanner's state before `cur`; the state after it is
      // scanner_, or held_before once the line after it is read ahead.
      const std::string_view content = cur.line.content;
      if (!cur.raw) {
        if (!have_held && may_precede_underline(content)) {
          LineReader ahead = reader_;
          const SourceLine under = ahead.next();
          if (std::optional<uint8_t> level = setext_heading_level(under.content)) {
            held_before = scanner_;
            held.offset = reader_.offset();
            held.line = reader_.next();
            held.raw = scanner_.scan_line(under.content);
            if (!held.raw) {
              start_changing(cur.offset);
              const size_t start = out_.size();
              out_.append(*level, '#');
              out_ += ' ';
              out_ += trim_line_blanks_end(content);
              emit_new(start, cur.line.ending, before, scanner_, cur.offset, reader_.offset());
              run_start_ = reader_.offset();
              pass(cur);  // the underline is dropped
              pass(held);
              continue;
            }
            have_held = true;
          }
        }
        if (starts_indented(content)) {
          Indentation ind = indentation_of(content);
          if (ind.columns <= 3 && is_atx_opening(content.substr(ind.bytes)) && may_start_heading()) {
            start_changing(cur.offset);
            const size_t start = out_.size();
            out_ += content.substr(ind.bytes);
            emit_new(start, cur.line.ending, before, scanner_, cur.offset, reader_.offset());
            run_start_ = reader_.offset();
            // The lines after it look back at the heading line it became, not at its indented
            // form: a second load of the new text then changes nothing more.
            pass(ScannedLine{SourceLine{content.substr(ind.bytes), cur.line.ending}, cur.offset, cur.raw});
            continue;
          }
        }
      }
      emit_same(cur, have_held ? held_before : scanner_);
      pass(cur);
    }
    if (changed_) out_.append(text_.substr(run_start_));
    return changed_;
  }

 private:
  // True when the line after the one just read begins with "=" or "-".
  bool next_may_underline() const {
    const size_t at = reader_.offset();
    return at < text_.size() && (text_[at] == '=' || text_[at] == '-');
  }

  // Hands on the lines from here that no rule can change (neither indented nor followed by a line
  // that begins with "=" or "-"), as emit_same and pass would. Stops before the first indented
  // line, which is left unread, or at the end (false); or at the first line followed by one that
  // begins with "=" or "-", which is read into `line` (its offset and bytes) for the caller to look
  // at (true). Needs: synced_ (the new text's raw flags are the incoming text's).
  bool read_plain_lines(ScannedLine& line) {
    // Whether the scanner is outside every block; the lines handed on without its look keep it so.
    bool outside = scanner_.outside_blocks();
    while (!reader_.done()) {
      const size_t offset = reader_.offset();
      const char first = text_[offset];
      if (first == ' ' || first == '\t') return false;
      const SourceLine read = reader_.next();
      if (next_may_underline()) {
        line.offset = offset;
        line.line = read;
        return true;
      }
      if (outside) {
        // An empty line, a line of plain text or a list item showing text, outside every block:
        // not raw, no heading, and what scan_line and pass would record of it.
        if (kPassedOver[static_cast<unsigned char>(first)]) {
          const bool text = !read.content.empty();
          scanner_.in_paragraph = text;
          first_ = false;
          prev_ = read.content;
          prev_raw_ = false;
          if (text) look_back_ = true;
          continue;
        }
        if (RawBlockScanner::begins_list_item_text(read.content)) {
          scanner_.in_paragraph = true;
          first_ = false;
          prev_ = read.content;
          prev_raw_ = false;
          look_back_ = false;
          continue;
        }
      }
      const bool raw = scanner_.scan_line(read.content);
      outside = scanner_.outside_blocks();
      if (!raw && sink_ != nullptr && may_be_heading(read.content)) {
        // Once the new text differs, the line's place there: its run starts at the new text's end.
        sink_->line(read, changed_ ? offset + out_.size() - run_start_ : offset, offset, offset + read.size());
      }
      pass(ScannedLine{read, offset, raw});
    }
    return false;
  }

  // Starts the new text before the line at `offset`, the first line that changes: everything
  // before it is the incoming text as it is.
  void start_changing(size_t offset) {
    if (changed_) {
      out_.append(text_.substr(run_start_, offset - run_start_));
      return;
    }
    changed_ = true;
    out_.clear();
    // Every rule shortens the text or keeps its length, except a level-2 underline of one "-"
    // (the "## " is a byte longer than "-" and its line feed): rarely more than this.
    out_.reserve(text_.size() + 64);
    out_.append(text_.substr(0, offset));
  }

  // Hands on a line that no rule changes; `after` is the incoming text's scanner after it. Once
  // the new text differs, such lines join the run of unchanged lines that is copied into it in
  // one piece before the next changed line (the sink sees the line's bytes in the incoming text,
  // at its place in the new one).
  void emit_same(const ScannedLine& line, const RawBlockScanner& after) {
    if (!changed_) {
      if (!line.raw && may_be_heading(line.line.content)) sink_line(line);
      return;
    }
    if (sink_ == nullptr) return;
    // Its place in the new text: the run it belongs to starts at the new text's end.
    const size_t start = line.offset + out_.size() - run_start_;
    const size_t source_end = line.offset + line.line.size();
    if (synced_) {
      if (!line.raw && may_be_heading(line.line.content)) sink_->line(line.line, start, line.offset, source_end);
      return;
    }
    const bool raw = out_scanner_.scan_line(line.line.content);
    synced_ = out_scanner_ == after;
    if (!raw && may_be_heading(line.line.content)) sink_->line(line.line, start, line.offset, source_end);
  }

  static bool may_be_heading(std::string_view content) { return !content.empty() && content[0] == '#'; }

  // Hands on a line of the incoming text while the new text is still the same.
  void sink_line(const ScannedLine& line) {
    if (sink_ != nullptr) sink_->line(line.line, line.offset, line.offset, line.offset + line.line.size());
  }

  // Ends the line of the new text that begins at `start` with `ending` and hands it on; it
  // replaces the incoming lines from one before which the incoming text's scanner is in the state
  // `old_before` up to one after which it is in the state `old_after`, the incoming bytes from
  // `source_start` to `source_end`.
  void emit_new(size_t start, std::string_view ending, const RawBlockScanner& old_before,
                const RawBlockScanner& old_after, size_t source_start, size_t source_end) {
    const size_t content_end = out_.size();
    out_ += ending;
    if (sink_ == nullptr) return;
    const std::string_view all(out_);
    SourceLine line{all.substr(start, content_end - start), all.substr(content_end)};
    // Both texts are the same up to here, or their scanners have come to the same state again.
    if (synced_) out_scanner_ = old_before;
    const bool raw = out_scanner_.scan_line(line.content);
    synced_ = out_scanner_ == old_after;
    if (!raw && may_be_heading(line.content)) sink_->line(line, start, source_start, source_end);
  }

  // The conditions of the setext rule on the text line (not raw) above an underline.
  bool may_precede_underline(std::string_view content) const {
    if (content.empty() || !next_may_underline() || starts_with_white_space(content)) return false;
    std::string_view t = base::trim_white_space(content);
    if (t.empty() || setext_heading_level(content)) return false;
    char c = t[0];
    if (c == '#' || c == '>' || c == '`' || c == '|' || c == '~') return false;
    if (begins_bullet(t) || begins_ordered(t)) return false;
    return may_start_heading();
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
    first_ = false;
    prev_ = content;
    prev_raw_ = line.raw;
    if (line.raw) {
      look_back_ = !starts_indented(content);
      return;
    }
    if (content.empty()) return;
    if (starts_plain(static_cast<unsigned char>(content[0]))) {
      look_back_ = true;  // not indented, no quote, no list marker
      return;
    }
    if (starts_indented(content)) {
      // An indented line that shows an ASCII graphic after its spaces and tabs holds more than
      // white space.
      size_t i = 1;
      while (i < content.size() && is_space_or_tab(content[i])) ++i;
      if (i < content.size() && content[i] > 0x20 && content[i] < 0x7F) {
        look_back_ = false;
        return;
      }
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
  LineReader reader_;
  // The scanner of the incoming text, fed every line read.
  RawBlockScanner scanner_;
  std::string& out_;
  NormalizedLineSink* sink_;
  // The scanner of the new text, once it differs from the incoming one, while the two scanners
  // are in different states: a scanner says of a line only what its state and the line decide,
  // so while they agree the incoming text's raw flags serve the new text too.
  RawBlockScanner out_scanner_;
  bool synced_ = true;
  bool changed_ = false;
  // Once the new text differs: where the incoming text's lines not yet copied into it begin (the
  // unchanged lines since the last changed one, copied in one piece before the next or at the end).
  size_t run_start_ = 0;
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
