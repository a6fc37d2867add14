#include "document/parser.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/ulid.h"
#include "base/utf.h"
#include "document/heading_normalizer.h"

namespace scrivlane::document {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// A heading line read in place: the title a view of the line.
struct HeadingView {
  uint8_t level = 0;
  std::string_view title;
  bool marked = false;  // whether `marker` holds the line's marker
  NodeMarker marker;
};

// parse_atx_heading without copying the title; false when `content` makes no heading (`out` then
// holds no meaning).
bool read_atx_heading(std::string_view content, HeadingView& out) {
  size_t n = 0;
  while (n < content.size() && n < 7 && content[n] == '#') ++n;
  if (n < 1 || n > 6) return false;
  if (n < content.size() && !is_space_or_tab(content[n])) return false;
  out.marked = read_node_marker(content, out.marker);
  size_t end = out.marked ? out.marker.comment_start : content.size();
  if (end < n) end = n;
  std::string_view title = content.substr(n, end - n);
  size_t lead = 0;
  while (lead < title.size() && is_space_or_tab(title[lead])) ++lead;
  title = trim_line_blanks_end(title.substr(lead));
  if (!title.empty() && title.back() == '#') {
    size_t k = title.size();
    while (k > 0 && title[k - 1] == '#') --k;
    if (k > 0 && title[k - 1] == ' ') title = trim_line_blanks_end(title.substr(0, k));
  }
  if (!out.marked && title.empty()) return false;
  out.level = static_cast<uint8_t>(n);
  out.title = title;
  return true;
}

}  // namespace

std::optional<AtxHeading> parse_atx_heading(std::string_view content) {
  HeadingView view;
  if (!read_atx_heading(content, view)) return std::nullopt;
  AtxHeading heading;
  heading.level = view.level;
  heading.title = std::string(view.title);
  if (view.marked) heading.marker = std::move(view.marker);
  return heading;
}

namespace {

// The parse's reading of the lines of a text that may be heading lines (not raw, first byte "#"),
// handed to it in order: heading lines make nodes, every other line goes to the body of the
// section it follows. Bodies and kept heading lines are recorded as ranges of the text and become
// slices of its one shared copy at the end, so the lines may come from a text that is still being
// made. The nodes are filled in as their lines are read and stored in the map only at the end, in
// one burst (marker ids first, in text order, then fresh ids): the map's index is then sized for
// the nodes found and is touched while it is in cache, and every heading line that gets a fresh id
// is written while its bytes are at hand, its id filled in once it is drawn.
class DocumentBuilder final : public NormalizedLineSink {
 public:
  DocumentBuilder(Document& doc, size_t text_size) : doc_(doc) {
    const size_t expected = text_size / 512 + 8;  // a guess at the number of sections
    entries_.reserve(expected);
    root_children_.reserve(64);
    stack_.reserve(8);
    Entry& root = entries_.emplace_back();
    root.node = maker_.make();
    root.at = NodeMap::node(root.node);
    root.at->id = kRootId;
    stack_.emplace_back(0, 0);
  }

  void line(const SourceLine& line, size_t pos, size_t /*source_start*/, size_t /*source_end*/) override {
    if (read_atx_heading(line.content, heading_)) add_heading(heading_, line, pos);
  }

  // Stores the nodes and gives the others fresh ids, then makes every body and kept heading line a
  // slice of `source` (the text whose lines were read), links the tree and repairs the roles.
  void finish(const std::shared_ptr<const std::string>& source, std::string_view root_title,
              const base::IdSource& ids) {
    entries_[current_].body_end = source->size();
    entries_[0].at->title = std::string(root_title);
    store_nodes(*source, ids);
    std::shared_ptr<const std::string> rebuilt;
    if (!rebuilt_.empty()) rebuilt = std::make_shared<const std::string>(std::move(rebuilt_));
    std::shared_ptr<const std::string> repeated;
    if (!repeated_.empty()) repeated = std::make_shared<const std::string>(std::move(repeated_));
    // Child lists in text order, so that they keep document order; each node is visited once.
    std::vector<uint32_t> child_count(entries_.size(), 0);
    for (size_t i = 1; i < entries_.size(); ++i) ++child_count[entries_[i].parent];
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      Node& node = *e.at;
      node.body = SharedText::slice(source, e.body_start, e.body_end - e.body_start);
      if (e.line == LineSource::rebuilt) {
        node.heading_line = SharedText::slice(rebuilt, e.line_start, e.line_size);
      } else if (e.line == LineSource::repeated) {
        node.heading_line = SharedText::slice(repeated, e.line_start, e.line_size);
      } else if (e.line_size > 0) {
        node.heading_line = SharedText::slice(source, e.line_start, e.line_size);
      }
      if (child_count[i] > 0) node.children.reserve(child_count[i]);
      if (i == 0) continue;
      Node& parent = *entries_[e.parent].at;
      parent.children.push_back(node.id);
      node.parent = parent.id;
    }
    repair_roles();
  }

 private:
  static constexpr size_t kIdSize = 26;
  static constexpr std::string_view kOpen = " <!-- rv:";
  static constexpr std::string_view kClose = " -->";

  // Where a node's heading line comes from: the text (kept as written; the root's is empty), the
  // lines rebuilt for unmarked headings, or those rebuilt for headings repeating an id.
  enum class LineSource : uint8_t { text, rebuilt, repeated };

  // One node in text order (the root first) while it is being read, with the byte ranges of its
  // heading line and of its body.
  struct Entry {
    NodeMap::Unstored node;  // empty once stored
    Node* at = nullptr;      // the node, stored or not
    size_t parent = 0;
    LineSource line = LineSource::text;
    size_t line_start = 0;
    size_t line_size = 0;
    size_t body_start = 0;
    size_t body_end = 0;
    // The id's place: its range in the line as written for a marked heading, its offset in
    // rebuilt_ for an unmarked one.
    size_t id_start = 0;
    size_t id_end = 0;
  };

  void add_heading(HeadingView& heading, const SourceLine& line, size_t pos) {
    const size_t next = pos + line.size();
    entries_[current_].body_end = pos;
    const size_t index = entries_.size();
    Entry& e = entries_.emplace_back();
    e.node = maker_.make();
    Node* node = e.at = NodeMap::node(e.node);
    e.body_start = next;
    if (heading.marked) {
      NodeMarker& m = heading.marker;
      node->id = std::move(m.id);
      e.line_start = pos;
      e.line_size = line.size();
      e.id_start = m.id_start;
      e.id_end = m.id_end;
      node->rel = std::move(m.rel);
      node->epi = std::move(m.epi);
      node->aside = m.aside;
      node->role = m.role;
      node->status = m.status;
      node->render = m.render;
    } else {
      // The line as it will read with its fresh id, written while its bytes are at hand; the id's
      // place is filled in when the id is drawn.
      e.line = LineSource::rebuilt;
      e.line_start = rebuilt_.size();
      rebuilt_.append(trim_line_blanks_end(line.content));
      rebuilt_.append(kOpen);
      e.id_start = rebuilt_.size();
      rebuilt_.append(kIdSize, '0');
      rebuilt_.append(kClose);
      rebuilt_.append(line.ending);
      e.line_size = rebuilt_.size() - e.line_start;
    }
    node->title.assign(heading.title);
    node->level = heading.level;

    while (stack_.size() > 1 && stack_.back().second >= heading.level) stack_.pop_back();
    e.parent = stack_.back().first;
    if (e.parent == 0) root_children_.push_back(index);
    stack_.emplace_back(index, heading.level);
    current_ = index;
  }

  // Stores the nodes: the root and every node whose marker id is new to the map, in text order
  // (the first heading with an id keeps it); then, in text order, the unmarked headings and those
  // repeating an id, each under a fresh id written into its line.
  void store_nodes(std::string_view text, const base::IdSource& ids) {
    NodeMap& map = doc_.nodes;
    map.reserve(entries_.size());
    size_t fresh = 0;
    for (Entry& e : entries_) {
      if (e.line == LineSource::text && map.store(e.node)) continue;
      ++fresh;
    }
    if (fresh == 0) return;
    for (size_t i = 1; i < entries_.size(); ++i) {
      Entry& e = entries_[i];
      if (NodeMap::node(e.node) == nullptr) continue;
      // A source that repeats an id (or gives no ULID) is replaced by the random generator, whose
      // ids are ULIDs by construction. The map takes the node under its id at once, so that later
      // ids are checked against it. Every id stored here is 26 characters, as the place kept for it.
      Node& node = *e.at;
      node.id = base::fresh_id(ids);
      for (int tries = 0;; ++tries) {
        if ((!ids || tries > 8 || base::is_ulid_text(node.id)) && map.store(e.node)) break;
        node.id = tries < 8 ? base::fresh_id(ids) : base::new_ulid();
      }
      if (e.line == LineSource::rebuilt) {
        rebuilt_.replace(e.id_start, kIdSize, node.id);
        continue;
      }
      // A repeated id: the line as written with the fresh id in its place.
      const std::string_view line = text.substr(e.line_start, e.line_size);
      e.line = LineSource::repeated;
      e.line_start = repeated_.size();
      repeated_.append(line.substr(0, e.id_start));
      repeated_.append(node.id);
      repeated_.append(line.substr(e.id_end));
      e.line_size = repeated_.size() - e.line_start;
    }
    doc_.rewritten = true;
  }

  // The title node (root at index 0): the root's only child when it has level 1, else the root.
  size_t title_index() const {
    if (root_children_.size() == 1 && entries_[root_children_[0]].at->level == 1) return root_children_[0];
    return 0;
  }

  void repair_roles() {
    const size_t t = title_index();
    for (NodeRole role : {NodeRole::Inbox, NodeRole::Grave}) {
      // Nodes are in text order, which is outline order.
      size_t winner = 0;
      int best_rank = 3;
      size_t carriers = 0;
      for (size_t i = 1; i < entries_.size(); ++i) {
        const Node& n = *entries_[i].at;
        if (n.role != role) continue;
        ++carriers;
        int rank = (entries_[i].parent != t ? 2 : 0) + (n.aside ? 0 : 1);
        if (rank < best_rank) {
          best_rank = rank;
          winner = i;
        }
      }
      if (carriers == 0) continue;
      for (size_t i = 1; i < entries_.size(); ++i) {
        Node& n = *entries_[i].at;
        if (n.role != role) continue;
        if (i == winner) {
          if (!n.aside) {
            n.aside = true;
            write_node_marker(n);
            doc_.roles_repaired = true;
          }
        } else {
          n.role.reset();
          write_node_marker(n);
          doc_.roles_repaired = true;
        }
      }
    }
  }

  Document& doc_;
  NodeMap::Maker maker_;
  std::vector<Entry> entries_;
  std::vector<size_t> root_children_;
  // The rebuilt heading lines of the unmarked headings and of those repeating an id, in text order.
  std::string rebuilt_;
  std::string repeated_;
  std::vector<std::pair<size_t, uint8_t>> stack_;  // (entry index, level)
  HeadingView heading_;                            // the heading line being read, kept for its storage
  size_t current_ = 0;
};

// True for a line of ordinary text that the heading normaliser could change: a setext underline
// at column 0, or an ATX heading opening indented by 1 to 3 columns. Every change it makes needs
// such a line. Needs: `content` not empty.
bool may_normalize(std::string_view content) {
  char c = content[0];
  if (c == '=' || c == '-') return setext_heading_level(content).has_value();
  if (c != ' ' && c != '\t') return false;
  Indentation ind = indentation_of(content);
  return ind.columns <= 3 && is_atx_opening(content.substr(ind.bytes));
}

// Reads the lines of `text` as they are into `builder`. With `stop_at_candidate`, gives up (false)
// at the first line that the heading normaliser could change.
bool read_lines(std::string_view text, bool front_matter, bool stop_at_candidate, DocumentBuilder& builder) {
  RawBlockScanner scanner(front_matter);
  LineReader reader(text);
  while (!reader.done()) {
    if (scanner.outside_blocks()) {
      // Outside every block, a run of empty lines, lines that begin with a byte that can open
      // nothing (a heading, an underline, indentation among them) and list items that show text
      // holds neither a heading nor a line the normaliser could change: only the paragraph state
      // moves.
      bool paragraph = scanner.in_paragraph;
      bool passed = false;
      while (!reader.done()) {
        const size_t at = reader.offset();
        const char first = text[at];
        if (first != '\n' && RawBlockScanner::may_open_block(first) &&
            !RawBlockScanner::begins_list_item_text(text.substr(at, 3))) {
          break;
        }
        paragraph = !reader.next().content.empty();
        passed = true;
      }
      if (passed) scanner.in_paragraph = paragraph;
      if (reader.done()) break;
    }
    const size_t pos = reader.offset();
    const SourceLine line = reader.next();
    const std::string_view content = line.content;
    if (scanner.scan_line(content) || content.empty()) continue;
    if (content[0] == '#') {
      builder.line(line, pos, pos, pos + line.size());
    } else if (stop_at_candidate && may_normalize(content)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Document parse_document(std::string_view text, std::string_view root_title, bool normalize_headings,
                        const base::IdSource& ids) {
  bool bom = false;
  if (text.starts_with(kBom)) {
    text.remove_prefix(kBom.size());
    bom = true;
  }
  const bool front_matter = has_front_matter(text);
  {
    // Most texts have no line the normaliser could change: they are read once, as they are.
    Document doc;
    doc.bom = bom;
    DocumentBuilder builder(doc, text.size());
    if (read_lines(text, front_matter, normalize_headings, builder)) {
      builder.finish(std::make_shared<const std::string>(text), root_title, ids);
      return doc;
    }
  }
  Document doc;
  doc.bom = bom;
  DocumentBuilder builder(doc, text.size());
  // The normaliser hands the parse the lines of the normalised text as it makes them, in one
  // pass; the new text, when some line changed, becomes the shared text as it is.
  std::string normalized;
  std::shared_ptr<const std::string> source;
  if (normalize_heading_lines(text, front_matter, normalized, builder)) {
    doc.rewritten = true;
    source = std::make_shared<const std::string>(std::move(normalized));
  } else {
    source = std::make_shared<const std::string>(text);
  }
  builder.finish(source, root_title, ids);
  return doc;
}

namespace {

// Reports the heading line `line` (starting at `line_start` of the whole text) to `out` when it is
// one; `raw` is what the scanner said of it.
void note_heading_line(const SourceLine& line, bool raw, size_t line_start, std::vector<HeadingLineInfo>& out) {
  if (raw || line.content.empty() || line.content[0] != '#') return;
  std::optional<AtxHeading> heading = parse_atx_heading(line.content);
  if (!heading) return;
  HeadingLineInfo info;
  info.line_start = line_start;
  info.line_end = line_start + line.content.size();
  if (heading->marker) {
    NodeMarker& m = *heading->marker;
    info.id = std::move(m.id);
    info.id_start = line_start + m.id_start;
    info.id_end = line_start + m.id_end;
    info.role_tokens = std::move(m.role_tokens);
    for (RoleToken& token : info.role_tokens) {
      token.start += line_start;
      token.end += line_start;
    }
  }
  out.push_back(std::move(info));
}

}  // namespace

std::vector<HeadingLineInfo> rescan_heading_lines(std::string_view text, RawBlockScanner& scanner, size_t base_offset) {
  std::vector<HeadingLineInfo> out;
  LineReader reader(text);
  while (!reader.done()) {
    const size_t pos = reader.offset();
    const SourceLine line = reader.next();
    note_heading_line(line, scanner.scan_line(line.content), base_offset + pos, out);
  }
  return out;
}

}  // namespace scrivlane::document
