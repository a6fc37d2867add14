#include "document/link_labels.h"

#include <string.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "document/lines.h"
#include "document/raw_block_scanner.h"
#include "document/text_edits.h"

namespace scrivlane::document {
namespace {

constexpr size_t kIdLength = kLinkTargetLength;

// The label written for a target: its title with "\", "[" and "]" escaped by a backslash.
std::string wanted_label(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    if (c == '\\' || c == '[' || c == ']') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool same_scanner_state(const RawBlockScanner& a, const RawBlockScanner& b) {
  return a.fence_open == b.fence_open && a.fence_char == b.fence_char && a.fence_length == b.fence_length &&
         a.html_end_marker == b.html_end_marker && a.front_matter_open == b.front_matter_open &&
         a.expect_front_matter == b.expect_front_matter && a.in_html_comment == b.in_html_comment &&
         a.in_raw_tag_block == b.in_raw_tag_block && a.in_html_block == b.in_html_block &&
         a.in_paragraph == b.in_paragraph;
}

bool same_links(const std::vector<NodeLink>& a, const std::vector<NodeLink>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].target != b[i].target || a[i].embed != b[i].embed || a[i].rel != b[i].rel) {
      return false;
    }
  }
  return true;
}

// The labels of one ordinary line that want replacing (from the first byte after the "[" to the
// "]"), in line order. Links whose label range ([ to ], inclusive) overlaps another link's are
// left out: rewriting nested labels would move one link's text inside another's.
std::vector<TextEdit> wanted_replacements(const Document& doc, std::string_view content,
                                          const std::vector<NodeLink>& links) {
  std::vector<TextEdit> out;
  // Links come in increasing label_end, so a link overlaps an earlier one exactly when it starts
  // at or before the previous end, and a later one when some later start is at or before its end.
  std::vector<size_t> later_min_start(links.size() + 1, SIZE_MAX);
  for (size_t i = links.size(); i-- > 0;) {
    later_min_start[i] = std::min(later_min_start[i + 1], links[i].label_start);
  }
  for (size_t i = 0; i < links.size(); ++i) {
    const NodeLink& link = links[i];
    if (i > 0 && link.label_start <= links[i - 1].label_end) continue;
    if (later_min_start[i + 1] <= link.label_end) continue;
    const Node* target = doc.node(link.target);
    if (target == nullptr) continue;
    std::string label = wanted_label(target->title);
    size_t begin = link.label_start + 1;
    if (content.substr(begin, link.label_end - begin) == label) continue;
    out.push_back(TextEdit{begin, link.label_end, std::move(label)});
  }
  return out;
}

// The document's front-matter test as the next load reads it, for a root body: the body, then
// the first heading line (whose marker ends the test's search for a closing line).
bool root_front_matter(const Document& doc, std::string_view body) {
  const Node* root = doc.node(kRootId);
  const Node* first = root->children.empty() ? nullptr : doc.node(root->children.front());
  if (first == nullptr) return has_front_matter(body);
  std::string text(body);
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += first->heading_line.view();
  return has_front_matter(std::string_view(text));
}

// Keeps the old labels of the root body wherever the refreshed lines would change whether the
// body opens with front matter: a key line read as such only because of a label (a first ":"
// followed by a blank inside it) must stay one, or the next load finds sections in what was
// front matter. Lines between the opening "---" and the closing line that the test would read
// differently lose their edits; should the test still differ, every edit there goes.
void keep_front_matter(const Document& doc, std::string_view body, std::vector<TextEdit>& edits) {
  if (edits.empty() || trim_line_blanks_end(line_at(body, 0).content) != "---") return;
  const bool before = root_front_matter(doc, body);
  if (root_front_matter(doc, apply_text_edits(body, edits)) == before) return;
  // The end of the lines the test reads: the start of the closing line (or the body's end).
  size_t region_end = body.size();
  for (size_t pos = line_at(body, 0).size(); pos < body.size();) {
    SourceLine line = line_at(body, pos);
    if (classify_front_matter_line(line.content) == FrontMatterLine::closing) {
      region_end = pos;
      break;
    }
    pos += line.size();
  }
  std::erase_if(edits, [&](const TextEdit& e) {
    return e.start < region_end &&
           classify_front_matter_line(body.substr(e.start, e.end - e.start)) != classify_front_matter_line(e.text);
  });
  if (root_front_matter(doc, apply_text_edits(body, edits)) != before) {
    std::erase_if(edits, [&](const TextEdit& e) { return e.start < region_end; });
  }
}

// True when the label written directly before the "]" at `close` is exactly the escaped `title`
// opened by a "[" that no odd run of backslashes escapes (a title with a line feed never matches,
// so the label and the run stay on the line of `close`). Such a label, on a line
// without backticks, is the one the link finder reads: the escaped title holds no bracket that
// counts, so the "[" before it is the top of the finder's stack at `close`.
bool label_already_written(std::string_view body, size_t close, std::string_view title) {
  // Read back from the "]": each title byte from the last, after it the backslash that escapes
  // it, then the "[".
  size_t at = close;
  for (size_t i = title.size(); i-- > 0;) {
    const char c = title[i];
    if (c == '\n' || at == 0 || body[--at] != c) return false;
    if (c == '\\' || c == '[' || c == ']') {
      if (at == 0 || body[--at] != '\\') return false;
    }
  }
  if (at == 0 || body[--at] != '[') return false;
  const size_t open = at;
  size_t backslashes = 0;
  while (open > backslashes && body[open - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 0;
}

}  // namespace

// Every "](rv://" either is followed by 26 bytes naming no node, or sits on a line without
// backticks right after its target's escaped title opened by an unescaped "[". Links are found
// only at such marks and only on their lines, so the full refresh would leave the body as it is.
bool labels_already_current(const Document& doc, std::string_view body) {
  size_t d = body.find(kLinkMark);
  if (d == std::string_view::npos) return true;
  // Only the lines holding marks are searched for backticks (not the whole body: most of a long
  // body holds no link).
  size_t line_end = 0;  // the end of the line holding the last mark checked (0: none yet)
  bool line_has_backtick = false;
  for (; d != std::string_view::npos; d = body.find(kLinkMark, d + 1)) {
    size_t id_start = d + kLinkMark.size();
    if (body.size() - id_start < kIdLength) continue;  // no id: no link
    const Node* target = doc.node(body.substr(id_start, kIdLength));
    if (target == nullptr) continue;  // a link here, if any, keeps its label
    if (line_end == 0 || d >= line_end) {
      const void* nl = ::memrchr(body.data(), '\n', d);
      size_t line_begin = nl == nullptr ? 0 : static_cast<const char*>(nl) - body.data() + 1;
      size_t next = body.find('\n', d);
      line_end = next == std::string_view::npos ? body.size() : next;
      line_has_backtick = body.substr(line_begin, line_end - line_begin).find('`') != std::string_view::npos;
    }
    if (line_has_backtick || !label_already_written(body, d, target->title)) return false;
  }
  return true;
}

namespace {

// True when a label written for `title` is the title itself: no byte of it is escaped, and no
// line feed keeps it from matching.
bool is_plain_title(std::string_view title) {
  for (char c : title) {
    if (c == '\\' || c == '[' || c == ']' || c == '\n') return false;
  }
  return true;
}

// label_already_written for a title that is_plain_title: the bytes before the "]" are compared
// whole.
bool plain_label_already_written(std::string_view body, size_t close, std::string_view title) {
  if (close < title.size() + 1) return false;
  const size_t open = close - title.size() - 1;
  if (body[open] != '[' || memcmp(body.data() + open + 1, title.data(), title.size()) != 0) return false;
  size_t backslashes = 0;
  while (open > backslashes && body[open - backslashes - 1] == '\\') ++backslashes;
  return backslashes % 2 == 0;
}

// The titles of the document's nodes whose ids are 26 bytes long (the only ones a link target
// can name), in a small open-addressing table of their own: a link check that looks up many
// targets finds each in memory that stays in the cache, where the document's own index would
// cost a chain of cache misses per lookup. Answers exactly as doc.node(id)->title does.
class TargetTitles {
 public:
  explicit TargetTitles(const Document& doc) {
    std::vector<const Node*> nodes;
    nodes.reserve(doc.nodes.size());
    for (const auto& entry : doc.nodes) nodes.push_back(&entry.second);
    size_t capacity = 16;
    while (capacity < 2 * nodes.size()) capacity *= 2;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    entries_.reserve(nodes.size());
    // Nodes lie scattered in memory: each is fetched some steps ahead, its id bytes a few after.
    constexpr size_t kNodeAhead = 8, kIdAhead = 4;
    const size_t count = nodes.size();
    for (size_t k = 0; k < count; ++k) {
      if (k + kNodeAhead < count) __builtin_prefetch(nodes[k + kNodeAhead]);
      if (k + kIdAhead < count) __builtin_prefetch(nodes[k + kIdAhead]->id.data());
      const Node& node = *nodes[k];
      if (node.id.size() != kIdLength) continue;
      size_t at = hash_of(node.id.data()) & mask_;
      while (slots_[at] != 0) at = (at + 1) & mask_;
      Entry& entry = entries_.emplace_back();
      entry.title = &node.title;
      entry.plain = is_plain_title(node.title);
      memcpy(entry.id, node.id.data(), kIdLength);
      slots_[at] = static_cast<uint32_t>(entries_.size());
    }
  }

  struct Entry {
    char id[kIdLength];
    bool plain;  // is_plain_title(*title)
    const std::string* title;
  };

  // The entry of the node with the 26-byte id at `id`, or null when no node has it.
  const Entry* find(const char* id) const {
    for (size_t at = hash_of(id) & mask_;; at = (at + 1) & mask_) {
      const uint32_t slot = slots_[at];
      if (slot == 0) return nullptr;
      const Entry& entry = entries_[slot - 1];
      if (memcmp(entry.id, id, kIdLength) == 0) return &entry;
    }
  }

 private:
  static uint64_t load(const char* p) {
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
  }
  static size_t hash_of(const char* id) {
    uint64_t h = load(id) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ load(id + 8)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 29) ^ load(id + 16)) * 0x94D049BB133111EBull;
    h = (h ^ (h >> 29) ^ load(id + kIdLength - 8)) * 0x9E3779B97F4A7C15ull;
    // Ids often differ only in their last bytes: the top bits of the product must reach the
    // bottom ones that pick the slot.
    h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
    return static_cast<size_t>(h ^ (h >> 33));
  }

  std::vector<Entry> entries_;
  // An open-addressing index over entries_: 0 is free, else the entry's position plus one.
  std::vector<uint32_t> slots_;
  size_t mask_ = 0;
};

// A mark whose 26 bytes name a node, waiting for its label to be compared with that node's title.
struct PendingMark {
  size_t k = 0;  // its body's position in the outline
  std::string_view body;
  size_t d = 0;  // the "]" of "](rv://"
  const std::string* title = nullptr;
  bool plain = false;  // is_plain_title(*title)
};

// The search of stale_label_bodies, one body at a time.
class StaleLabelSearch {
 public:
  explicit StaleLabelSearch(const Document& doc) : doc_(doc) {}

  // Looks at `body`, the body at position `k` of the outline. Needs: `k` greater than every
  // position added before.
  void add(size_t k, std::string_view body);
  // The positions found, in increasing order. Call once.
  std::vector<size_t> finish();

 private:
  const Document& doc_;
  std::vector<size_t> stale_;
  // Targets are looked up through the document's index until a body shows that links are many.
  size_t lookups_ = 0;
  std::optional<TargetTitles> titles_;
  // Marks are compared a few marks after they are found, so that the title bytes fetched when a
  // mark is found have arrived by then. Within a body marks are compared in order, so the line
  // of the previous one is reused as labels_already_current reuses it.
  static constexpr size_t kLag = 8;
  std::array<PendingMark, kLag> ring_;
  size_t ring_head_ = 0;
  size_t ring_size_ = 0;
  size_t line_k_ = SIZE_MAX;
  size_t line_end_ = 0;
  bool line_has_backtick_ = false;

  void compare(const PendingMark& m) {
    if (!stale_.empty() && stale_.back() == m.k) return;  // its body is refreshed in full anyway
    if (m.k != line_k_ || m.d >= line_end_) {
      line_k_ = m.k;
      const void* nl = ::memrchr(m.body.data(), '\n', m.d);
      size_t line_begin = nl == nullptr ? 0 : static_cast<const char*>(nl) - m.body.data() + 1;
      size_t next = m.body.find('\n', m.d);
      line_end_ = next == std::string_view::npos ? m.body.size() : next;
      line_has_backtick_ = m.body.substr(line_begin, line_end_ - line_begin).find('`') != std::string_view::npos;
    }
    const bool written =
        m.plain ? plain_label_already_written(m.body, m.d, *m.title) : label_already_written(m.body, m.d, *m.title);
    if (line_has_backtick_ || !written) stale_.push_back(m.k);
  }

  void compare_oldest() {
    compare(ring_[ring_head_]);
    ring_head_ = (ring_head_ + 1) % kLag;
    --ring_size_;
  }
};

void StaleLabelSearch::add(size_t k, std::string_view body) {
  constexpr size_t kDirectLookups = 32;
  for (size_t d = body.find(kLinkMark); d != std::string_view::npos; d = body.find(kLinkMark, d + 1)) {
    size_t id_start = d + kLinkMark.size();
    if (body.size() - id_start < kIdLength) continue;  // no id: no link
    const std::string* title;
    bool plain = false;
    if (titles_) {
      const TargetTitles::Entry* entry = titles_->find(body.data() + id_start);
      title = entry == nullptr ? nullptr : entry->title;
      plain = entry != nullptr && entry->plain;
    } else {
      const Node* target = doc_.node(body.substr(id_start, kIdLength));
      title = target == nullptr ? nullptr : &target->title;
      if (++lookups_ == kDirectLookups) titles_.emplace(doc_);
    }
    if (title == nullptr) continue;  // a link here, if any, keeps its label
    __builtin_prefetch(title->data());
    if (ring_size_ == kLag) compare_oldest();
    ring_[(ring_head_ + ring_size_) % kLag] = PendingMark{k, body, d, title, plain};
    ++ring_size_;
  }
}

std::vector<size_t> StaleLabelSearch::finish() {
  while (ring_size_ > 0) compare_oldest();
  return std::move(stale_);
}

}  // namespace

std::vector<size_t> stale_label_bodies(const Document& doc, const std::vector<const Node*>& outline) {
  StaleLabelSearch finder(doc);
  constexpr size_t kNodeAhead = 16, kBodyAhead = 8;
  const size_t count = outline.size();
  for (size_t k = 0; k < count; ++k) {
    if (k + kNodeAhead < count) __builtin_prefetch(&outline[k + kNodeAhead]->body);
    if (k + kBodyAhead < count) {
      const char* ahead = outline[k + kBodyAhead]->body.data();
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
    finder.add(k, outline[k]->body.view());
  }
  return finder.finish();
}

namespace {

// The full refresh of the node at `listed` (an entry of the outline): its body is replaced and
// `listed` pointed at the document's own copy when a label changes. True when it changed.
bool refresh_node(Document& doc, const Node*& listed, std::vector<TextEdit>& edits) {
  const Node* node = listed;
  std::string_view body = node->body.view();
  const NodeId& id = node->id;
  RawBlockScanner scanner(false);
  edits.clear();
  for_each_body_line(body, [&](size_t line_start, std::string_view content) {
    RawBlockScanner before = scanner;
    if (scanner.scan_line(content)) return;
    std::vector<NodeLink> links = read_line_links(content);
    if (links.empty()) return;
    std::vector<TextEdit> replacements = wanted_replacements(doc, content, links);
    if (replacements.empty()) return;
    std::string refreshed = apply_text_edits(content, replacements);
    // The refreshed line must read exactly as the old one did, or the line stays as it is.
    RawBlockScanner check = before;
    if (check.scan_line(refreshed) || !same_scanner_state(check, scanner)) return;
    if (!same_links(read_line_links(refreshed), links)) return;
    edits.push_back(TextEdit{line_start, line_start + content.size(), std::move(refreshed)});
  });
  if (id == kRootId) keep_front_matter(doc, body, edits);
  if (edits.empty()) return false;
  SharedText refreshed(apply_text_edits(body, edits));
  Node* own = doc.node(id);
  own->body = std::move(refreshed);
  listed = own;
  return true;
}

}  // namespace

bool refresh_link_labels(Document& doc) {
  std::vector<const Node*> outline = doc.outline_nodes(kRootId);
  return refresh_link_labels(doc, outline);
}

bool refresh_link_labels(Document& doc, std::vector<const Node*>& outline) {
  return refresh_link_labels(doc, outline, stale_label_bodies(doc, outline));
}

bool refresh_link_labels(Document& doc, std::vector<const Node*>& outline, const std::vector<size_t>& stale) {
  bool changed = false;
  std::vector<TextEdit> edits;
  for (size_t k : stale) changed |= refresh_node(doc, outline[k], edits);
  return changed;
}

}  // namespace scrivlane::document
