#include "document/parser.h"

#include <deque>
#include <unordered_set>
#include <utility>

#include "base/ulid.h"
#include "base/utf.h"

namespace scrivlane::document {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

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

std::vector<uint8_t> raw_flags(std::span<const SourceLine> lines, bool front_matter) {
  std::vector<uint8_t> raw(lines.size());
  RawBlockScanner scanner(front_matter);
  for (size_t i = 0; i < lines.size(); ++i) raw[i] = scanner.scan_line(lines[i].content) ? 1 : 0;
  return raw;
}

// Rewrites setext headings and ATX headings indented by 1 to 3 columns into column-0 ATX heading
// lines. Returns false (and leaves `out` empty) when no line changes.
class HeadingNormalizer {
 public:
  HeadingNormalizer(std::string_view text, std::span<const SourceLine> lines,
                    const std::vector<uint8_t>& raw)
      : text_(text), lines_(lines), raw_(raw) {}

  bool run(std::string& out) {
    bool changed = false;
    size_t n = lines_.size();
    auto start_changing = [&](size_t i) {
      if (changed) return;
      changed = true;
      out.reserve(text_.size() + 64);
      out.append(text_.substr(0, offset_of(i)));
    };
    for (size_t i = 0; i < n; ++i) {
      const SourceLine& line = lines_[i];
      if (!raw_[i]) {
        if (auto level = setext_at(i)) {
          start_changing(i);
          out.append(*level, '#');
          out += ' ';
          out += trim_line_blanks_end(line.content);
          out += line.ending;
          ++i;  // the underline is dropped
          continue;
        }
        if (starts_indented(line.content)) {
          Indentation ind = indentation_of(line.content);
          if (ind.columns <= 3 && is_atx_opening(line.content.substr(ind.bytes)) &&
              may_start_heading(i)) {
            start_changing(i);
            out += line.content.substr(ind.bytes);
            out += line.ending;
            continue;
          }
        }
      }
      if (changed) {
        out += line.content;
        out += line.ending;
      }
    }
    return changed;
  }

 private:
  size_t offset_of(size_t i) const {
    return static_cast<size_t>(lines_[i].content.data() - text_.data());
  }

  // The level when line i and the underline after it form a setext heading.
  std::optional<uint8_t> setext_at(size_t i) const {
    if (i + 1 >= lines_.size() || raw_[i + 1]) return std::nullopt;
    std::string_view under = lines_[i + 1].content;
    if (under.empty() || (under[0] != '=' && under[0] != '-')) return std::nullopt;
    std::optional<uint8_t> level = setext_heading_level(under);
    if (!level) return std::nullopt;
    std::string_view content = lines_[i].content;
    if (content.empty() || starts_with_white_space(content)) return std::nullopt;
    std::string_view t = base::trim_white_space(content);
    if (t.empty() || setext_heading_level(content)) return std::nullopt;
    char c = t[0];
    if (c == '#' || c == '>' || c == '`' || c == '|' || c == '~') return std::nullopt;
    if (begins_bullet(t) || begins_ordered(t)) return std::nullopt;
    if (!may_start_heading(i)) return std::nullopt;
    return level;
  }

  bool may_start_heading(size_t i) const {
    if (i == 0) return true;
    if (raw_[i - 1]) return false;
    std::string_view prev = lines_[i - 1].content;
    bool opener = is_blank_line(prev) ||
                  is_atx_opening(prev.substr(indentation_of(prev).bytes)) ||
                  setext_heading_level(prev).has_value();
    return opener && look_back(i);
  }

  bool look_back(size_t i) const {
    for (size_t j = i; j-- > 0;) {
      std::string_view content = lines_[j].content;
      if (raw_[j]) return !starts_indented(content);
      std::string_view t = base::trim_white_space(content);
      if (t.empty()) continue;
      return !starts_indented(content) && t[0] != '>' && !begins_bullet(t) && !begins_ordered(t);
    }
    return true;
  }

  std::string_view text_;
  std::span<const SourceLine> lines_;
  const std::vector<uint8_t>& raw_;
};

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

}  // namespace

std::optional<AtxHeading> parse_atx_heading(std::string_view content) {
  size_t n = 0;
  while (n < content.size() && n < 7 && content[n] == '#') ++n;
  if (n < 1 || n > 6) return std::nullopt;
  if (n < content.size() && !is_space_or_tab(content[n])) return std::nullopt;
  std::optional<NodeMarker> marker = read_node_marker(content);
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
  if (!marker && title.empty()) return std::nullopt;
  AtxHeading heading;
  heading.level = static_cast<uint8_t>(n);
  heading.title = std::string(title);
  heading.marker = std::move(marker);
  return heading;
}

Document parse_document(std::string_view text, std::string_view root_title, bool normalize_headings,
                        const base::IdSource& ids) {
  Document doc;
  if (text.starts_with(kBom)) {
    text.remove_prefix(kBom.size());
    doc.bom = true;
  }
  std::vector<SourceLine> lines = split_lines(text);
  const bool front_matter = has_front_matter(lines);

  std::string normalized;
  std::vector<uint8_t> raw;
  if (normalize_headings) {
    raw = raw_flags(lines, front_matter);
    if (HeadingNormalizer(text, lines, raw).run(normalized)) {
      doc.rewritten = true;
      text = normalized;
      lines = split_lines(text);
      raw = raw_flags(lines, front_matter);
    }
  } else {
    raw = raw_flags(lines, front_matter);
  }

  // Nodes go straight into the map (element addresses survive rehashing); a node that needs a
  // fresh id waits in `waiting` until every marker id of the text is known.
  // nodes[i] is the i-th node in text order, index 0 the root.
  // Every body and stored heading line is a slice of one shared copy of the text.
  const auto source = std::make_shared<const std::string>(text);
  auto slice = [&source](size_t offset, size_t length) {
    return SharedText::slice(source, offset, length);
  };
  std::vector<Node*> nodes;
  std::vector<size_t> parent_index;
  std::vector<size_t> root_children;
  std::deque<Node> waiting;
  doc.nodes.reserve(lines.size() / 8 + 2);
  nodes.reserve(lines.size() / 8 + 2);
  parent_index.reserve(lines.size() / 8 + 2);
  nodes.push_back(&doc.nodes.try_emplace(std::string(kRootId)).first->second);
  parent_index.push_back(0);
  // Views into the text (marker ids) or into the nodes' own ids (fresh ids).
  std::unordered_set<std::string_view, StringHash, std::equal_to<>> used;
  used.reserve(lines.size() / 8 + 2);
  // Headings that need a fresh id: the node, and for a repeated id the id's range in its line.
  struct Pending {
    size_t index;
    std::string_view line;
    std::string_view content;
    bool repeated;
    size_t id_start;
    size_t id_end;
  };
  std::vector<Pending> pending;
  std::vector<std::pair<size_t, uint8_t>> stack;  // (node index, level)
  stack.emplace_back(0, 0);

  size_t current = 0;
  size_t body_start = 0;
  size_t pos = 0;
  for (size_t i = 0; i < lines.size(); pos += lines[i].size(), ++i) {
    const SourceLine& line = lines[i];
    if (raw[i] || line.content.empty() || line.content[0] != '#') continue;
    std::optional<AtxHeading> heading = parse_atx_heading(line.content);
    if (!heading) continue;

    nodes[current]->body = slice(body_start, pos - body_start);

    const size_t index = nodes.size();
    std::string_view whole_line = text.substr(pos, line.size());
    Node* node = nullptr;
    if (heading->marker && !used.contains(heading->marker->id)) {
      NodeMarker& m = *heading->marker;
      used.insert(whole_line.substr(m.id_start, m.id_end - m.id_start));
      node = &doc.nodes.try_emplace(m.id).first->second;
      node->id = std::move(m.id);
      node->heading_line = slice(pos, line.size());
    } else {
      node = &waiting.emplace_back();
      if (heading->marker) {
        pending.push_back(Pending{index, whole_line, line.content, true, heading->marker->id_start,
                                  heading->marker->id_end});
      } else {
        pending.push_back(Pending{index, whole_line, line.content, false, 0, 0});
      }
    }

    while (stack.size() > 1 && stack.back().second >= heading->level) stack.pop_back();
    const size_t parent = stack.back().first;

    node->title = std::move(heading->title);
    node->level = heading->level;
    if (heading->marker) {
      NodeMarker& m = *heading->marker;
      node->rel = std::move(m.rel);
      node->epi = std::move(m.epi);
      node->aside = m.aside;
      node->role = m.role;
      node->status = m.status;
      node->render = m.render;
    }
    if (parent == 0) root_children.push_back(index);
    nodes.push_back(node);
    parent_index.push_back(parent);
    stack.emplace_back(index, heading->level);
    current = index;
    body_start = pos + line.size();
  }
  nodes[current]->body = slice(body_start, text.size() - body_start);

  Node& root = *nodes[0];
  root.id = std::string(kRootId);
  root.title = std::string(root_title);

  // Fresh ids, written into their heading lines; the waiting nodes move into the map.
  for (const Pending& p : pending) {
    std::string id = base::fresh_id(ids);
    // A source that repeats an id (or gives no ULID) is replaced by the random generator.
    for (int tries = 0; used.contains(id) || !base::is_ulid_text(id); ++tries) {
      id = tries < 8 ? base::fresh_id(ids) : base::new_ulid();
    }
    std::string rebuilt;
    if (p.repeated) {
      rebuilt.reserve(p.line.size());
      rebuilt.append(p.line.substr(0, p.id_start));
      rebuilt.append(id);
      rebuilt.append(p.line.substr(p.id_end));
    } else {
      std::string_view kept = trim_line_blanks_end(p.content);
      rebuilt.reserve(kept.size() + 40);
      rebuilt.append(kept);
      rebuilt.append(" <!-- rv:");
      rebuilt.append(id);
      rebuilt.append(" -->");
      rebuilt.append(p.line.substr(p.content.size()));
    }
    Node* slot = &doc.nodes.try_emplace(id).first->second;
    *slot = std::move(*nodes[p.index]);
    slot->id = std::move(id);
    slot->heading_line = SharedText(std::move(rebuilt));
    nodes[p.index] = slot;
    used.insert(slot->id);
    doc.rewritten = true;
  }

  // Tree links, in text order so that child lists keep document order.
  for (size_t i = 1; i < nodes.size(); ++i) {
    Node& parent = *nodes[parent_index[i]];
    parent.children.push_back(nodes[i]->id);
    nodes[i]->parent = parent.id;
  }

  repair_roles(nodes, parent_index, root_children, doc);
  return doc;
}

std::vector<HeadingLineInfo> rescan_heading_lines(std::span<const SourceLine> lines,
                                                  RawBlockScanner& scanner, size_t base_offset) {
  std::vector<HeadingLineInfo> out;
  size_t pos = base_offset;
  for (const SourceLine& line : lines) {
    size_t line_start = pos;
    pos += line.size();
    bool raw = scanner.scan_line(line.content);
    if (raw || line.content.empty() || line.content[0] != '#') continue;
    std::optional<AtxHeading> heading = parse_atx_heading(line.content);
    if (!heading) continue;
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
  return out;
}

}  // namespace scrivlane::document
