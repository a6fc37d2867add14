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

// The title node of the nodes being built (root at index 0): the root's only child when it has
// level 1, else the root.
size_t title_index(const std::vector<Node*>& nodes, const std::vector<size_t>& root_children) {
  if (root_children.size() == 1 && nodes[root_children[0]]->level == 1) return root_children[0];
  return 0;
}

void repair_roles(const std::vector<Node*>& nodes, const std::vector<size_t>& parent_index,
                  const std::vector<size_t>& root_children, Document& doc) {
  const size_t t = title_index(nodes, root_children);
  for (NodeRole role : {NodeRole::Inbox, NodeRole::Grave}) {
    // Nodes are in text order, which is outline order.
    size_t winner = 0;
    int best_rank = 3;
    size_t carriers = 0;
    for (size_t i = 1; i < nodes.size(); ++i) {
      if (nodes[i]->role != role) continue;
      ++carriers;
      int rank = (parent_index[i] != t ? 2 : 0) + (nodes[i]->aside ? 0 : 1);
      if (rank < best_rank) {
        best_rank = rank;
        winner = i;
      }
    }
    if (carriers == 0) continue;
    for (size_t i = 1; i < nodes.size(); ++i) {
      Node& n = *nodes[i];
      if (n.role != role) continue;
      if (i == winner) {
        if (!n.aside) {
          n.aside = true;
          write_node_marker(n);
          doc.roles_repaired = true;
        }
      } else {
        n.role.reset();
        write_node_marker(n);
        doc.roles_repaired = true;
      }
    }
  }
}

// A heading line read in place: the title a view of the line.
struct HeadingView {
  uint8_t level = 0;
  std::string_view title;
  std::optional<NodeMarker> marker;
};

// parse_atx_heading without copying the title; false when `content` makes no heading (`out` then
// holds no meaning).
bool read_atx_heading(std::string_view content, HeadingView& out) {
  size_t n = 0;
  while (n < content.size() && n < 7 && content[n] == '#') ++n;
  if (n < 1 || n > 6) return false;
  if (n < content.size() && !is_space_or_tab(content[n])) return false;
  std::optional<NodeMarker>& marker = out.marker;
  marker = read_node_marker(content);
  size_t end = marker ? marker->comment_start : content.size();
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
  if (!marker && title.empty()) return false;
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
  heading.marker = std::move(view.marker);
  return heading;
}

namespace {

// The parse's reading of the lines of a text that may be heading lines (not raw, first byte "#"),
// handed to it in order: heading lines make nodes, every other line goes to the body of the
// section it follows. Bodies
// and heading lines are recorded as ranges of the text and become slices of its one shared copy
// at the end, so the lines may come from a text that is still being made.
class DocumentBuilder final : public NormalizedLineSink {
 public:
  DocumentBuilder(Document& doc, size_t text_size) : doc_(doc) {
    const size_t expected = text_size / 512 + 8;  // a guess at the number of sections
    doc_.nodes.reserve(expected);
    nodes_.reserve(expected);
    parent_index_.reserve(expected);
    ranges_.reserve(expected);
    nodes_.push_back(doc_.nodes.emplace_new(std::string(kRootId)));
    parent_index_.push_back(0);
    ranges_.push_back(Ranges{});
    stack_.emplace_back(0, 0);
  }

  void line(const SourceLine& line, size_t pos) override {
    if (read_atx_heading(line.content, heading_)) add_heading(heading_, line, pos);
  }

  // Makes every body and kept heading line a slice of `source` (the text whose lines were read),
  // gives the waiting headings fresh ids, links the tree and repairs the roles.
  void finish(const std::shared_ptr<const std::string>& source, std::string_view root_title,
              const base::IdSource& ids) {
    ranges_[current_].body_end = source->size();
    for (size_t k = 0; k < pending_.size(); ++k) nodes_[pending_[k].index] = &waiting_[k];
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Ranges& r = ranges_[i];
      nodes_[i]->body = SharedText::slice(source, r.body_start, r.body_end - r.body_start);
      if (r.heading_end > r.heading_start) {
        nodes_[i]->heading_line = SharedText::slice(source, r.heading_start, r.heading_end - r.heading_start);
      }
    }
    Node& root = *nodes_[0];
    root.id = std::string(kRootId);
    root.title = std::string(root_title);
    give_fresh_ids(*source, ids);
    link_tree();
    repair_roles(nodes_, parent_index_, root_children_, doc_);
  }

 private:
  // Byte ranges of a node's kept heading line (empty when it gets a rebuilt one) and its body.
  struct Ranges {
    size_t heading_start = 0;
    size_t heading_end = 0;
    size_t body_start = 0;
    size_t body_end = 0;
  };
  // A heading that needs a fresh id: its node, its line's place, and for a repeated id the id's
  // range in the line.
  struct Pending {
    size_t index;
    size_t pos;
    size_t content_size;
    size_t line_size;
    bool repeated;
    size_t id_start;
    size_t id_end;
  };

  void add_heading(HeadingView& heading, const SourceLine& line, size_t pos) {
    const size_t next = pos + line.size();
    ranges_[current_].body_end = pos;
    const size_t index = nodes_.size();
    Ranges ranges;
    ranges.body_start = next;
    Node* node = nullptr;
    // The map holds exactly the marker ids met so far (and "root", never a marker id): a marker
    // id that is new to it takes its place there at once.
    bool kept = false;
    if (heading.marker) {
      NodeMarker& m = *heading.marker;
      node = doc_.nodes.emplace_new(std::move(m.id));
      if (node != nullptr) {
        kept = true;
        ranges.heading_start = pos;
        ranges.heading_end = next;
      }
    }
    if (!kept) {
      // Valid until the next waiting node; finish() points nodes_ at the settled vector.
      node = &waiting_.emplace_back();
      Pending p{index, pos, line.content.size(), line.size(), false, 0, 0};
      if (heading.marker) {
        p.repeated = true;
        p.id_start = heading.marker->id_start;
        p.id_end = heading.marker->id_end;
      }
      pending_.push_back(p);
    }

    while (stack_.size() > 1 && stack_.back().second >= heading.level) stack_.pop_back();
    const size_t parent = stack_.back().first;

    node->title.assign(heading.title);
    node->level = heading.level;
    if (heading.marker) {
      NodeMarker& m = *heading.marker;
      node->rel = std::move(m.rel);
      node->epi = std::move(m.epi);
      node->aside = m.aside;
      node->role = m.role;
      node->status = m.status;
      node->render = m.render;
    }
    if (parent == 0) root_children_.push_back(index);
    nodes_.push_back(node);
    parent_index_.push_back(parent);
    ranges_.push_back(ranges);
    stack_.emplace_back(index, heading.level);
    current_ = index;
  }

  // Fresh ids, written into their heading lines; the waiting nodes move into the map. The rebuilt
  // lines are slices of one new shared text.
  void give_fresh_ids(std::string_view text, const base::IdSource& ids) {
    if (pending_.empty()) return;
    size_t rebuilt_size = 0;
    for (const Pending& p : pending_) {
      std::string id = base::fresh_id(ids);
      // A source that repeats an id (or gives no ULID) is replaced by the random generator, whose
      // ids are ULIDs by construction. The map takes the node under its id at once, so that later
      // ids are checked against it.
      Node* slot = nullptr;
      for (int tries = 0;; ++tries) {
        if (!ids || tries > 8 || base::is_ulid_text(id)) {
          slot = doc_.nodes.emplace_new(std::move(id));
          if (slot != nullptr) break;
        }
        id = tries < 8 ? base::fresh_id(ids) : base::new_ulid();
      }
      // A stored node keeps its id at all times: it is what the map finds it by.
      std::string stored_id = std::move(slot->id);
      *slot = std::move(*nodes_[p.index]);
      slot->id = std::move(stored_id);
      nodes_[p.index] = slot;
      rebuilt_size += p.line_size + slot->id.size() + 16;
    }
    std::string rebuilt;
    rebuilt.reserve(rebuilt_size);
    std::vector<size_t> starts;
    starts.reserve(pending_.size() + 1);
    for (size_t k = 0; k < pending_.size(); ++k) {
      const Pending& p = pending_[k];
      const std::string& id = nodes_[p.index]->id;
      const std::string_view line = text.substr(p.pos, p.line_size);
      starts.push_back(rebuilt.size());
      if (p.repeated) {
        rebuilt.append(line.substr(0, p.id_start));
        rebuilt.append(id);
        rebuilt.append(line.substr(p.id_end));
      } else {
        rebuilt.append(trim_line_blanks_end(line.substr(0, p.content_size)));
        rebuilt.append(" <!-- rv:");
        rebuilt.append(id);
        rebuilt.append(" -->");
        rebuilt.append(line.substr(p.content_size));
      }
    }
    starts.push_back(rebuilt.size());
    const auto lines = std::make_shared<const std::string>(std::move(rebuilt));
    for (size_t k = 0; k < pending_.size(); ++k) {
      Node& node = *nodes_[pending_[k].index];
      node.heading_line = SharedText::slice(lines, starts[k], starts[k + 1] - starts[k]);
    }
    doc_.rewritten = true;
  }

  // Tree links, in text order so that child lists keep document order.
  void link_tree() {
    std::vector<uint32_t> child_count(nodes_.size(), 0);
    for (size_t i = 1; i < nodes_.size(); ++i) ++child_count[parent_index_[i]];
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (child_count[i] > 0) nodes_[i]->children.reserve(child_count[i]);
    }
    for (size_t i = 1; i < nodes_.size(); ++i) {
      Node& parent = *nodes_[parent_index_[i]];
      parent.children.push_back(nodes_[i]->id);
      nodes_[i]->parent = parent.id;
    }
  }

  Document& doc_;
  // nodes_[i] is the i-th node in text order, index 0 the root. Nodes go straight into the map
  // (stored nodes never move); a node that needs a fresh id waits in `waiting_` (the k-th one for
  // pending_[k]) until every marker id of the text is known, and its entry in nodes_ is valid only
  // from finish() on (the vector may move its nodes as it grows).
  std::vector<Node*> nodes_;
  std::vector<size_t> parent_index_;
  std::vector<Ranges> ranges_;
  std::vector<size_t> root_children_;
  std::vector<Node> waiting_;
  std::vector<Pending> pending_;
  std::vector<std::pair<size_t, uint8_t>> stack_;  // (node index, level)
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
    const size_t pos = reader.offset();
    const SourceLine line = reader.next();
    const std::string_view content = line.content;
    if (scanner.scan_line(content) || content.empty()) continue;
    if (content[0] == '#') {
      builder.line(line, pos);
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
