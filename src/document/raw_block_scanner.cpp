/*
 * Decides, one line at a time, whether a line lies in a raw block, for the lines that the inline
 * fast path of scan_line passes on. A block that is already open is dealt with first and looks
 * only for its own end; only when none is open can the line start a new one. What stays open is
 * kept in the scanner's fields, so lines must arrive in order and none may be skipped. The helpers
 * above the method judge a single line and keep no state. Each call ends by updating in_paragraph,
 * which the next line's test for a lone tag reads.
 */
#include "document/raw_block_scanner.h"

#include <algorithm>
#include <array>
#include <string>

#include "document/lines.h"
#include "document/node_marker.h"

namespace scrivlane::document {

namespace {

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through untouched and the
// locale plays no part.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// True when `s` starts with `prefix` (given in lower case) compared without regard to ASCII case.
bool starts_with_icase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// True when `s` contains `needle` (given in lower case) compared without regard to ASCII case.
bool contains_icase(std::string_view s, std::string_view needle) {
  // `needle` must not be empty, since its first byte is read below as a quick test before the full
  // comparison.
  if (needle.size() > s.size()) return false;
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    if (ascii_lower(s[i]) == needle[0] && starts_with_icase(s.substr(i), needle)) return true;
  }
  return false;
}

// Any one of these ends a raw tag block, whichever tag opened it: a block begun by "<pre>" also
// ends at "</style>".
constexpr std::array<std::string_view, 4> kRawTagEnds = {"</pre>", "</script>", "</style>", "</textarea>"};

bool contains_raw_tag_end(std::string_view s) {
  for (std::string_view end : kRawTagEnds) {
    if (contains_icase(s, end)) return true;
  }
  return false;
}

// Block tag names that open an HTML block ending at a blank line, sorted for binary search.
constexpr std::array<std::string_view, 62> kBlockTags = {
    "address",  "article",    "aside",  "base",    "basefont", "blockquote", "body",     "caption",  "center",
    "col",      "colgroup",   "dd",     "details", "dialog",   "dir",        "div",      "dl",       "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",       "h2",
    "h3",       "h4",         "h5",     "h6",      "head",     "header",     "hr",       "html",     "iframe",
    "legend",   "li",         "link",   "main",    "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",     "p",      "param",   "search",   "section",    "summary",  "table",    "tbody",
    "td",       "tfoot",      "th",     "thead",   "title",    "tr",         "track",    "ul"};

bool is_block_tag(std::string_view lower_name) {
  // The search works only while the table stays sorted and in lower case, so a new name must go in
  // at its sorted place and raise the array size.
  return std::binary_search(kBlockTags.begin(), kBlockTags.end(), lower_name);
}

// Length of the tag name at the start of `s` (an ASCII letter, then letters, digits and "-").
size_t tag_name_length(std::string_view s) {
  // Zero means that no tag name starts here, which callers take as "not a tag".
  if (s.empty() || !is_ascii_letter(s[0])) return 0;
  size_t n = 1;
  while (n < s.size() && (is_ascii_letter(s[n]) || is_ascii_digit(s[n]) || s[n] == '-')) ++n;
  return n;
}

std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// "<" or "</", a block tag name, then the end, a space, a tab, ">" or "/>".
bool opens_block_tag(std::string_view rest) {
  // The caller has already seen "<" at position 0, so the name starts at 1, or at 2 after "</".
  size_t pos = 1;
  if (rest.size() > 1 && rest[1] == '/') pos = 2;
  size_t n = tag_name_length(rest.substr(pos));
  // The longest names in the table, "blockquote" and "figcaption", have 10 bytes, so a longer name
  // is refused before a copy is made. A longer table entry needs a higher limit here.
  if (n == 0 || n > 10) return false;
  if (!is_block_tag(lower_copy(rest.substr(pos, n)))) return false;
  std::string_view after = rest.substr(pos + n);
  // "<div/>" passes, while "<div/x>" does not, because a slash counts only directly before ">".
  return after.empty() || after[0] == ' ' || after[0] == '\t' || after[0] == '>' || after.starts_with("/>");
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

size_t skip_spaces_tabs(std::string_view s, size_t pos) {
  while (pos < s.size() && is_space_or_tab(s[pos])) ++pos;
  return pos;
}

// True when `t` (trailing line blanks removed) is exactly one complete open or closing tag whose
// name is not pre, script, style or textarea.
bool is_complete_tag(std::string_view t) {
  if (t.size() < 3 || t[0] != '<') return false;
  bool closing = t[1] == '/';
  size_t pos = closing ? 2 : 1;
  size_t n = tag_name_length(t.substr(pos));
  if (n == 0) return false;
  std::string name = lower_copy(t.substr(pos, n));
  if (name == "pre" || name == "script" || name == "style" || name == "textarea") return false;
  pos += n;
  if (closing) {
    pos = skip_spaces_tabs(t, pos);
    // A closing tag takes no attributes: after optional blanks, ">" must be the last byte. The
    // length is compared first so that t[pos] is never read past the end.
    return pos + 1 == t.size() && t[pos] == '>';
  }
  // Attributes, each after at least one space or tab.
  while (true) {
    size_t after_ws = skip_spaces_tabs(t, pos);
    // Without a blank there can be no further attribute. In `<a b="1"c>` the loop stops at "c",
    // and the final check then refuses the tag.
    if (after_ws == pos) break;
    size_t p = after_ws;
    if (p >= t.size()) return false;
    char c = t[p];
    if (!(is_ascii_letter(c) || c == '_' || c == ':')) {
      pos = after_ws;
      break;
    }
    ++p;
    while (p < t.size() && (is_ascii_letter(t[p]) || is_ascii_digit(t[p]) || t[p] == '_' || t[p] == '.' ||
                            t[p] == ':' || t[p] == '-')) {
      ++p;
    }
    // Optional value.
    size_t q = skip_spaces_tabs(t, p);
    // Without "=", p stays right after the name, so in "<a b c>" the blank before "c" is still
    // there to separate the next attribute.
    if (q < t.size() && t[q] == '=') {
      q = skip_spaces_tabs(t, q + 1);
      if (q >= t.size()) return false;
      if (t[q] == '"' || t[q] == '\'') {
        size_t close = t.find(t[q], q + 1);
        if (close == std::string_view::npos) return false;
        p = close + 1;
      } else {
        size_t v = q;
        while (v < t.size()) {
          char d = t[v];
          if (d == ' ' || d == '\t' || d == '"' || d == '\'' || d == '=' || d == '<' || d == '>' || d == '`') {
            break;
          }
          ++v;
        }
        // An unquoted value needs at least one byte, so "<a b=>" is refused.
        if (v == q) return false;
        p = v;
      }
    }
    pos = p;
  }
  pos = skip_spaces_tabs(t, pos);
  if (pos < t.size() && t[pos] == '/') ++pos;
  return pos + 1 == t.size() && t[pos] == '>';
}

// Needs three or more of one mark, with blanks allowed between: "- - -" counts 3 and passes, "--*"
// fails on the changed mark. Indentation is not checked here; the caller rules out 4 columns or
// more first.
bool is_thematic_break(std::string_view line) {
  std::string_view t = trim_line_blanks_end(line);
  char mark = 0;
  size_t count = 0;
  for (char c : t) {
    if (c == ' ' || c == '\t') continue;
    if (c != '*' && c != '-' && c != '_') return false;
    if (mark == 0) mark = c;
    if (c != mark) return false;
    ++count;
  }
  return count >= 3;
}

}  // namespace

bool RawBlockScanner::scan_line_slow(std::string_view line) {
  // Read before it is cleared, so that only the first line fed can open front matter, even when
  // that line turns out to be something else.
  bool first = expect_front_matter;
  expect_front_matter = false;
  bool raw = false;
  Indentation ind;
  std::string_view rest;
  bool computed_rest = false;

  if (in_html_comment) {
    raw = true;
    if (line.find("-->") != std::string_view::npos) in_html_comment = false;
  } else if (in_raw_tag_block) {
    raw = true;
    if (contains_raw_tag_end(line)) in_raw_tag_block = false;
  } else if (html_end_marker) {
    raw = true;
    if (line.find(*html_end_marker) != std::string_view::npos) html_end_marker.reset();
  } else if (in_html_block) {
    // The blank line that ends the block is not raw itself, unlike the closing lines of the other
    // blocks.
    if (is_blank_line(line)) {
      in_html_block = false;
    } else if (is_atx_opening(line) && read_node_marker(line)) {
      // A heading line that carries a node marker also ends the block and is not raw, so a marked
      // section is not swallowed by an HTML block with no blank line after it.
      in_html_block = false;
    } else {
      raw = true;
    }
  } else if (front_matter_open) {
    raw = true;
    std::string_view t = trim_line_blanks_end(line);
    if (t == "---" || t == "...") front_matter_open = false;
  } else if (first && trim_line_blanks_end(line) == "---") {
    front_matter_open = true;
    raw = true;
  } else {
    ind = indentation_of(line);
    rest = line.substr(ind.bytes);
    computed_rest = true;
    char c = rest.empty() ? '\0' : rest[0];
    size_t r = 0;
    if (c == '`' || c == '~') {
      while (r < rest.size() && rest[r] == c) ++r;
    }
    if (fence_open) {
      raw = true;
      // A closing fence uses the same character, is at least as long as the opening one and has
      // only blanks after it. A fence opened with four backticks is not closed by three.
      if (c == fence_char && r >= fence_length && ind.columns <= 3 && is_blank_line(rest.substr(r))) {
        fence_open = false;
      }
    } else if (ind.columns >= 4) {
      raw = false;
    } else if (c == '<') {
      // Assumed raw until the last branch says otherwise. A block that also ends on this line is
      // raw but leaves no state open.
      raw = true;
      if (rest.starts_with("<!--")) {
        // The search covers the opening too, so "<!-->" is a whole comment, its "-->" being found
        // at offset 2.
        if (rest.find("-->") == std::string_view::npos) in_html_comment = true;
      } else if ((starts_with_icase(rest, "<pre") || starts_with_icase(rest, "<script") ||
                  starts_with_icase(rest, "<style") || starts_with_icase(rest, "<textarea")) &&
                 [&] {
                   // The prefix test alone would accept "<prefix>"; reading the whole name rejects
                   // it.
                   size_t n = tag_name_length(rest.substr(1));
                   std::string name = lower_copy(rest.substr(1, n));
                   if (name != "pre" && name != "script" && name != "style" && name != "textarea") {
                     return false;
                   }
                   std::string_view after = rest.substr(1 + n);
                   return after.empty() || after[0] == ' ' || after[0] == '\t' || after[0] == '>';
                 }()) {
        if (!contains_raw_tag_end(rest)) in_raw_tag_block = true;
      } else if (rest.starts_with("<?")) {
        // The search starts after "<?", so the "?" of the opening cannot serve as part of the end:
        // "<?>" leaves the block open. The stored view points to a string literal and so stays
        // valid between calls.
        if (rest.substr(2).find("?>") == std::string_view::npos) html_end_marker = "?>";
      } else if (rest.starts_with("<![CDATA[")) {
        if (rest.substr(9).find("]]>") == std::string_view::npos) html_end_marker = "]]>";
      } else if (rest.size() > 2 && rest[1] == '!' && is_ascii_letter(rest[2])) {
        if (rest.substr(2).find('>') == std::string_view::npos) html_end_marker = ">";
      } else if (opens_block_tag(rest)) {
        in_html_block = true;
      } else if (!in_paragraph && is_complete_tag(trim_line_blanks_end(rest))) {
        // in_paragraph still describes the previous line here, because it is updated only at the
        // end of the call.
        in_html_block = true;
      } else {
        raw = false;
      }
    } else if (r >= 3) {
      // A backtick after the opening run makes the line inline code, as in "```a```", not a fence.
      // Tilde fences have no such limit.
      if (c == '`' && rest.substr(r).find('`') != std::string_view::npos) {
        raw = false;
      } else {
        fence_open = true;
        fence_char = c;
        fence_length = r;
        raw = true;
      }
    }
  }

  // Paragraph state.
  if (raw) {
    in_paragraph = false;
  } else if (is_blank_line(line)) {
    in_paragraph = false;
  } else {
    // Only a marked heading that has just ended an HTML block gets here without its indentation
    // measured.
    if (!computed_rest) {
      ind = indentation_of(line);
      rest = line.substr(ind.bytes);
    }
    if (ind.columns >= 4) {
      // Indented code or a lazy continuation: the paragraph state stays as it is.
    } else if (is_atx_opening(rest) || is_thematic_break(line)) {
      in_paragraph = false;
    } else if (in_paragraph && setext_heading_level(line)) {
      in_paragraph = false;
    } else {
      in_paragraph = true;
    }
  }
  return raw;
}

}  // namespace scrivlane::document
