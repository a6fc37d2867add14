#include "document/reader_markdown.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/utf.h"
#include "document/lines.h"
#include "document/links.h"
#include "document/raw_block_scanner.h"

namespace scrivlane::document {
namespace {

struct FootnoteDefinition {
  std::string label;
  std::string text;
  std::vector<std::string> continuation;
};

struct UsedFootnote {
  std::string node;
  uint32_t number = 0;
  std::string label;
};

using NodeLabel = std::pair<std::string, std::string>;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// UTF-16 code units of `s`, as base::utf16_len counts them: well-formed sequences are counted
// inline, anything else goes through the decoder (one replacement character per bad sequence).
size_t utf16_units(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t units = 0;
  for (size_t i = 0; i < n;) {
    unsigned char b = p[i];
    if (b < 0x80) {
      ++units;
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && is_continuation(p[i + 1])) {
      ++units;
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF && i + 2 < n && is_continuation(p[i + 1]) && is_continuation(p[i + 2]) &&
               !(b == 0xE0 && p[i + 1] < 0xA0) && !(b == 0xED && p[i + 1] >= 0xA0)) {
      ++units;
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4 && i + 3 < n && is_continuation(p[i + 1]) && is_continuation(p[i + 2]) &&
               is_continuation(p[i + 3]) && !(b == 0xF0 && p[i + 1] < 0x90) && !(b == 0xF4 && p[i + 1] >= 0x90)) {
      units += 2;
      i += 4;
    } else {
      size_t len = 0;
      char32_t cp = base::decode_utf8(s, i, len);
      units += cp >= 0x10000 ? 2 : 1;
      i += len;
    }
  }
  return units;
}

// True when `s` holds a character of the Unicode White_Space property.
bool has_white_space(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    size_t len = 0;
    char32_t cp = base::decode_utf8(s, pos, len);
    if (base::is_unicode_white_space(cp)) return true;
    pos += len;
  }
  return false;
}

// The label of a footnote definition line "[^label]:...", or none. `colon` is set to the position
// of the ":" after the label's "]".
std::optional<std::string_view> definition_label(std::string_view content, size_t& colon) {
  if (content.size() < 2 || !content.starts_with("[^")) return std::nullopt;
  size_t close = content.find(']', 2);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view label = content.substr(2, close - 2);
  if (label.empty() || has_white_space(label)) return std::nullopt;
  if (close + 1 >= content.size() || content[close + 1] != ':') return std::nullopt;
  colon = close + 1;
  return label;
}

// Takes the footnote definitions (and their indented continuation lines) out of a body.
std::string strip_definitions(std::string_view body, std::vector<FootnoteDefinition>& found) {
  std::string kept;
  kept.reserve(body.size());
  RawBlockScanner scanner(false);
  bool in_definition = false;
  for (size_t pos = 0; pos < body.size();) {
    SourceLine line = line_at(body, pos);
    pos += line.size();
    std::string_view content = line.content;
    if (scanner.scan_line(content)) {
      in_definition = false;
    } else {
      size_t colon = 0;
      if (auto label = definition_label(content, colon)) {
        found.push_back(FootnoteDefinition{std::string(*label), std::string(content.substr(colon + 1)), {}});
        in_definition = true;
        continue;
      }
      if (in_definition && !content.empty() && (content.starts_with("    ") || content[0] == '\t')) {
        found.back().continuation.emplace_back(content);
        continue;
      }
      in_definition = false;
    }
    kept.append(content);
    kept.append(line.ending);
  }
  return kept;
}

// A link label with backslash escapes undone; a trailing lone backslash stays.
std::string unescape_label(std::string_view label) {
  std::string out;
  out.reserve(label.size());
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '\\' && i + 1 < label.size()) ++i;
    out += label[i];
  }
  return out;
}

// Node links become their labels; an embed becomes "（见「label」）".
std::string rewrite_links(std::string body) {
  struct Replacement {
    size_t start;
    size_t end;
    std::string text;
  };
  std::vector<Replacement> replacements;
  RawBlockScanner scanner(false);
  for (size_t pos = 0; pos < body.size();) {
    size_t line_start = pos;
    SourceLine line = line_at(body, pos);
    pos += line.size();
    if (scanner.scan_line(line.content)) continue;
    std::string_view content = line.content;
    if (content.find("](rv://") == std::string_view::npos) continue;
    std::string blanked = blank_code_spans(content);
    for (const NodeLink& link : extract_links(blanked)) {
      size_t close = content.find(')', link.label_end);
      if (close == std::string_view::npos) continue;
      std::string label = unescape_label(content.substr(link.label_start + 1, link.label_end - link.label_start - 1));
      size_t start = link.embed ? link.label_start - 1 : link.label_start;
      replacements.push_back(Replacement{line_start + start, line_start + close + 1,
                                         link.embed ? fmt::format("（见「{}」）", label) : label});
    }
  }
  // From the last to the first, so earlier positions stay valid. A link inside another link's
  // label overlaps it; only the outer (later) replacement is applied.
  size_t limit = body.size();
  for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
    if (it->end > limit) continue;
    body.replace(it->start, it->end - it->start, it->text);
    limit = it->start;
  }
  return body;
}

struct Tables {
  // label → the first node, in compile order, that defines it.
  std::unordered_map<std::string, std::string> labels;
  std::map<NodeLabel, FootnoteDefinition> definitions;
  std::map<NodeLabel, uint32_t> numbers;
  std::vector<UsedFootnote> used;
  uint32_t next_number = 1;
};

// Footnote references "[^label]" get their numbers (owner: the current node when it defines the
// label, else the first node that does); references in code spans or raw blocks, followed by ":"
// or without a definition stay as written.
std::string renumber_references(const std::string& node, std::string_view body, Tables& tables) {
  std::string out;
  out.reserve(body.size());
  RawBlockScanner scanner(false);
  for (size_t pos = 0; pos < body.size();) {
    SourceLine line = line_at(body, pos);
    pos += line.size();
    std::string_view content = line.content;
    if (scanner.scan_line(content) || content.find("[^") == std::string_view::npos) {
      out.append(content);
      out.append(line.ending);
      continue;
    }
    std::string blanked = blank_code_spans(content);
    for (size_t i = 0; i < content.size();) {
      if (blanked[i] == '[' && i + 1 < blanked.size() && blanked[i + 1] == '^') {
        size_t close = blanked.find(']', i + 2);
        if (close != std::string::npos) {
          std::string label(content.substr(i + 2, close - i - 2));
          bool followed_by_colon = close + 1 < content.size() && content[close + 1] == ':';
          if (!label.empty() && !has_white_space(label) && !followed_by_colon) {
            std::optional<std::string> owner;
            if (tables.definitions.contains(NodeLabel{node, label})) {
              owner = node;
            } else if (auto it = tables.labels.find(label); it != tables.labels.end()) {
              owner = it->second;
            }
            if (owner) {
              NodeLabel key{*owner, label};
              auto [num, inserted] = tables.numbers.try_emplace(key, tables.next_number);
              if (inserted) {
                ++tables.next_number;
                tables.used.push_back(UsedFootnote{*owner, num->second, label});
              }
              out += fmt::format("[^{}]", num->second);
              i = close + 1;
              continue;
            }
          }
        }
      }
      out += content[i];
      ++i;
    }
    out.append(line.ending);
  }
  return out;
}

std::string_view trim_line_feeds(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == '\n') ++b;
  size_t e = s.size();
  while (e > b && s[e - 1] == '\n') --e;
  return s.substr(b, e - b);
}

// The compiled text with its running length in UTF-16 code units.
struct Output {
  CompileOutput out;
  uint32_t units = 0;

  void append(std::string_view s) {
    out.text.append(s);
    units += static_cast<uint32_t>(utf16_units(s));
  }
};

// True when the first line of a flat section's body would not read as paragraph text after the
// bold title, so the title stands as a paragraph of its own.
bool opens_own_paragraph(std::string_view body) {
  std::string_view first = body.substr(0, body.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return first.empty() || std::string_view("!|~`*+-#>").find(first[0]) != std::string_view::npos ||
         (first.size() >= 2 && (first.starts_with("1.") || first.starts_with("[^")));
}

// Appends the node's part (preceded by the separating line feed when the text is not empty) and
// its range. Nothing for a root or silent node with an empty body.
void append_node_part(Output& output, const Node& node, std::string_view body) {
  bool plain = node.id == kRootId || node.render == RenderMode::Silent;
  if (plain && body.empty()) return;
  uint32_t start = output.units;
  if (!output.out.text.empty()) output.append("\n");
  bool heading = !plain && (node.render ? *node.render == RenderMode::Heading : node.level <= 3);
  if (plain) {
    output.append(body);
    output.append("\n");
  } else if (heading) {
    output.append(std::string(node.level, '#'));
    output.append(" ");
    output.append(node.title);
    output.append("\n");
    if (!body.empty()) {
      output.append("\n");
      output.append(body);
      output.append("\n");
    }
  } else {
    output.append("**");
    output.append(base::trim_white_space(node.title));
    output.append("**");
    if (body.empty()) {
      output.append("\n");
    } else {
      output.append(opens_own_paragraph(body) ? "\n\n" : " ");
      output.append(body);
      output.append("\n");
    }
  }
  output.out.ranges.push_back(CompileRange{node.id, start, output.units});
}

}  // namespace

CompileOutput compile_markdown(const Document& doc) {
  // The outline in pre-order without aside sections, the inbox, the graveyard and their subtrees.
  std::vector<const Node*> chosen;
  std::vector<std::string_view> stack{kRootId};
  while (!stack.empty()) {
    const Node* node = doc.node(stack.back());
    stack.pop_back();
    if (node == nullptr || node->aside || node->role) continue;
    chosen.push_back(node);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
  }

  // Footnote definitions leave their bodies. A body without "[^" has no definition and no
  // reference, one without "](rv://" no node link: those passes skip it.
  Tables tables;
  std::vector<std::optional<std::string>> stripped(chosen.size());
  for (size_t i = 0; i < chosen.size(); ++i) {
    const Node& node = *chosen[i];
    if (node.body.view().find("[^") == std::string_view::npos) continue;
    std::vector<FootnoteDefinition> found;
    stripped[i] = strip_definitions(node.body.view(), found);
    for (FootnoteDefinition& def : found) {
      tables.labels.try_emplace(def.label, node.id);
      NodeLabel key{node.id, def.label};
      tables.definitions.try_emplace(std::move(key), std::move(def));
    }
  }

  Output output;
  output.out.text.reserve(doc.nodes.size() * 16);
  for (size_t i = 0; i < chosen.size(); ++i) {
    const Node& node = *chosen[i];
    std::string_view body = stripped[i] ? std::string_view(*stripped[i]) : node.body.view();
    std::string linked;
    if (body.find("](rv://") != std::string_view::npos) {
      linked = rewrite_links(std::string(body));
      body = linked;
    }
    std::string numbered;
    if (body.find("[^") != std::string_view::npos) {
      numbered = renumber_references(node.id, body, tables);
      body = numbered;
    }
    append_node_part(output, node, trim_line_feeds(body));
  }

  if (!tables.used.empty()) {
    if (!output.out.text.empty()) output.append("\n");
    for (const UsedFootnote& used : tables.used) {
      const FootnoteDefinition& def = tables.definitions.at(NodeLabel{used.node, used.label});
      uint32_t start = output.units;
      output.append(fmt::format("[^{}]:", used.number));
      output.append(def.text);
      output.append("\n");
      for (const std::string& line : def.continuation) {
        output.append(line);
        output.append("\n");
      }
      output.out.ranges.push_back(CompileRange{used.node, start, output.units});
    }
  }
  return std::move(output.out);
}

}  // namespace scrivlane::document
