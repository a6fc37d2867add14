#include "engines/research_sources.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/utf.h"

namespace scrivlane::engines {

namespace {

using discussions::record::SourceRef;
constexpr size_t npos = std::string_view::npos;

// The first `c` at or after `from`, remembered so that searches from increasing positions scan
// the text once in all: the answer for a later start is the remembered one while that start has
// not passed it.
class NextByte {
 public:
  NextByte(std::string_view text, char c) : text_(text), c_(c) {}
  size_t find(size_t from) {
    if (scanned_ && (found_ == npos || from <= found_)) return found_;
    scanned_ = true;
    found_ = text_.find(c_, from);
    return found_;
  }

 private:
  std::string_view text_;
  char c_;
  bool scanned_ = false;
  size_t found_ = npos;
};

// The start of the character that ends just before `end` (end > 0).
size_t previous_char(std::string_view text, size_t end) {
  size_t at = end - 1;
  for (int i = 0; i < 3 && at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++i) --at;
  return at;
}

// `end` moved back over White_Space characters, not below `floor`.
size_t trim_end_white_space(std::string_view text, size_t floor, size_t end) {
  while (end > floor) {
    size_t at = previous_char(text, end);
    size_t len = 0;
    if (at < floor || !base::is_unicode_white_space(base::decode_utf8(text, at, len)) || at + len != end) break;
    end = at;
  }
  return end;
}

// `from` moved forward over White_Space characters, not beyond `end`.
size_t trim_start_white_space(std::string_view text, size_t from, size_t end) {
  while (from < end) {
    size_t len = 0;
    if (!base::is_unicode_white_space(base::decode_utf8(text, from, len)) || from + len > end) break;
    from += len;
  }
  return from;
}

bool is_web_address(std::string_view target) { return target.starts_with("http://") || target.starts_with("https://"); }

void markdown_links(std::string_view text, std::vector<SourceRef>& out) {
  NextByte next_close_bracket(text, ']');
  NextByte next_close_paren(text, ')');
  // Targets ending at the same ")" share their trailing trim: remembered per ")".
  size_t trimmed_for = npos;
  size_t trimmed_end = 0;
  size_t from = 0;
  while (true) {
    size_t open = text.find('[', from);
    if (open == npos) return;
    size_t close = next_close_bracket.find(open + 1);
    // No "]" after this "[" means none after any later "[" either.
    if (close == npos) return;
    if (close + 1 >= text.size() || text[close + 1] != '(') {
      from = close + 1;
      continue;
    }
    size_t paren = close + 1;
    size_t end = next_close_paren.find(paren + 1);
    // Likewise no later "(" can find a ")".
    if (end == npos) return;
    size_t target_start = trim_start_white_space(text, paren + 1, end);
    if (trimmed_for != end) {
      trimmed_for = end;
      trimmed_end = trim_end_white_space(text, target_start, end);
    }
    size_t target_end = std::max(trimmed_end, target_start);
    std::string_view target = text.substr(target_start, target_end - target_start);
    if (is_web_address(target)) {
      std::string_view title = base::trim_white_space(text.substr(open + 1, close - open - 1));
      SourceRef source;
      source.url = std::string(target);
      if (!title.empty()) source.title = std::string(title);
      out.push_back(std::move(source));
    }
    from = paren;
  }
}

// The length of the stop character at `at`, 0 when the character there is none.
size_t stop_char_len(std::string_view text, size_t at) {
  unsigned char b = static_cast<unsigned char>(text[at]);
  if (b < 0x80) {
    switch (b) {
      case '<':
      case '>':
      case '"':
      case '\'':
      case ')':
      case ']':
      case '}':
      case ' ':
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
        return 1;
      default:
        return 0;
    }
  }
  size_t len = 0;
  char32_t cp = base::decode_utf8(text, at, len);
  switch (cp) {
    case 0xFF0C:
    case 0x3002:
    case 0xFF1B:
    case 0x3001:
    case 0x300D:
    case 0x300B:
      return len;
    default:
      return base::is_unicode_white_space(cp) ? len : 0;
  }
}

// Hashes a url by its length and its first and last 32 bytes: the bare links of one text can be
// thousands of long, distinct suffixes of one run, which a hash of every byte would read again
// each; unequal links of equal hash differ in length or at their ends, so comparing them is cheap.
struct EndsHash {
  size_t operator()(std::string_view url) const {
    const size_t n = std::min<size_t>(url.size(), 32);
    size_t h = std::hash<std::string_view>{}(url.substr(0, n));
    h ^= std::hash<std::string_view>{}(url.substr(url.size() - n)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h ^ (url.size() * 0x100000001b3ULL);
  }
};

bool is_trailing_trim(char c) { return c == ',' || c == '.' || c == ':' || c == ';'; }

// Appends the kept bare links that start with `scheme`, in text order. Starts increase, so the
// stop that ends one candidate ends every later one that starts before it: each byte of the text
// is examined once per scheme.
void bare_links(std::string_view text, std::string_view scheme, std::vector<std::string_view>& out) {
  size_t stop = 0;  // the first stop character at or after the last scan start, or the text's end
  size_t scanned_to = 0;
  size_t trimmed_for = npos;
  size_t trimmed_end = 0;
  for (size_t start = text.find(scheme); start != npos; start = text.find(scheme, start + 1)) {
    if (start >= scanned_to || stop < start) {
      size_t at = std::max(start, scanned_to);
      stop = text.size();
      while (at < text.size()) {
        size_t len = stop_char_len(text, at);
        if (len > 0) {
          stop = at;
          break;
        }
        size_t step = 1;
        if (static_cast<unsigned char>(text[at]) >= 0x80) base::decode_utf8(text, at, step);
        at += step;
      }
      scanned_to = stop + 1;
    }
    if (trimmed_for != stop) {
      trimmed_for = stop;
      trimmed_end = stop;
      while (trimmed_end > start && is_trailing_trim(text[trimmed_end - 1])) --trimmed_end;
    }
    size_t end = std::max(trimmed_end, start);
    size_t len = end - start;
    if (len >= 9 && len <= kBareLinkLimit) out.push_back(text.substr(start, len));
  }
}

}  // namespace

std::vector<SourceRef> extract_source_urls(std::string_view text) {
  std::vector<SourceRef> sources;
  markdown_links(text, sources);
  std::vector<std::string_view> bare;
  bare_links(text, "http://", bare);
  bare_links(text, "https://", bare);
  // The views below point into the list's urls: no reallocation may move them.
  sources.reserve(sources.size() + bare.size());
  std::unordered_set<std::string_view, EndsHash> listed;
  for (const SourceRef& s : sources) listed.insert(s.url);
  for (std::string_view url : bare) {
    if (!listed.insert(url).second) continue;
    SourceRef source;
    source.url = std::string(url);
    sources.push_back(std::move(source));
  }
  return sources;
}

void merge_sources(discussions::record::DiscussionFile& record, const std::vector<SourceRef>& sources) {
  if (sources.empty()) return;
  std::unordered_map<std::string, size_t> first;
  for (size_t i = 0; i < record.sources.size(); ++i) first.try_emplace(record.sources[i].url, i);
  for (const SourceRef& source : sources) {
    auto [it, added] = first.try_emplace(source.url, record.sources.size());
    if (added) {
      record.sources.push_back(source);
    } else if (!record.sources[it->second].title) {
      record.sources[it->second].title = source.title;
    }
  }
}

void push_turn(discussions::record::DiscussionFile& record, discussions::record::Turn turn) {
  record.turns.push_back(std::move(turn));
}

}  // namespace scrivlane::engines
