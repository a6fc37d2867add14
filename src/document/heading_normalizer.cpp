#include "document/heading_normalizer.h"

#include <cstdint>
#include <optional>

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

// One line of the incoming text with its offset and whether it is raw.
struct ScannedLine {
  SourceLine line;
  size_t offset = 0;
  bool raw = false;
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
    return true;
  }

 private:
  LineReader reader_;
  RawBlockScanner scanner_;
};

class Normalizer {
 public:
  Normalizer(std::string_view text, bool front_matter, std::string& out)
      : text_(text), lines_(text, front_matter), out_(out) {}

  bool run() {
    ScannedLine cur;
    ScannedLine next;
    bool have_cur = lines_.next(cur);
    bool have_next = have_cur && lines_.next(next);
    auto advance = [&] {
      pass(cur);
      cur = next;
      have_cur = have_next;
      have_next = have_cur && lines_.next(next);
    };
    while (have_cur) {
      const std::string_view content = cur.line.content;
      if (!cur.raw) {
        if (std::optional<uint8_t> level = setext_level(cur, have_next ? &next : nullptr)) {
          copy_to(cur.offset);
          out_.append(*level, '#');
          out_ += ' ';
          out_ += trim_line_blanks_end(content);
          out_ += cur.line.ending;
          copied_ = next.offset + next.line.size();  // the underline is dropped
          advance();
          advance();
          continue;
        }
        if (starts_indented(content)) {
          Indentation ind = indentation_of(content);
          if (ind.columns <= 3 && is_atx_opening(content.substr(ind.bytes)) && may_start_heading()) {
            copy_to(cur.offset);
            copied_ = cur.offset + ind.bytes;  // the rest of the line is kept as it is
          }
        }
      }
      advance();
    }
    if (!changed_) return false;
    copy_to(text_.size());
    return true;
  }

 private:
  // Appends the unchanged text up to `offset`; the first call starts the new text.
  void copy_to(size_t offset) {
    if (!changed_) {
      changed_ = true;
      out_.clear();
      out_.reserve(text_.size() + 64);
    }
    out_.append(text_.substr(copied_, offset - copied_));
    copied_ = offset;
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
    const bool plain = (c > 0x20 && c < 0x7F && c != '>' && c != '*' && c != '+' && c != '-' &&
                        !(c >= '0' && c <= '9')) ||
                       (c >= 0xC3 && c != 0xE1 && c != 0xE2 && c != 0xE3);
    if (plain) {
      look_back_ = true;  // not indented, no quote, no list marker
      return;
    }
    std::string_view t = base::trim_white_space(content);
    if (t.empty()) return;
    look_back_ = !starts_indented(content) && t[0] != '>' && !begins_bullet(t) && !begins_ordered(t);
  }

  std::string_view text_;
  ScannedLines lines_;
  std::string& out_;
  bool changed_ = false;
  size_t copied_ = 0;
  // The state the lines before the current one leave.
  bool first_ = true;
  std::string_view prev_;
  bool prev_raw_ = false;
  bool look_back_ = true;
};

}  // namespace

bool normalize_heading_lines(std::string_view text, bool front_matter, std::string& out) {
  return Normalizer(text, front_matter, out).run();
}

}  // namespace scrivlane::document
