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
      std::string label =
          unescape_label(content.substr(link.label_start + 1, link.label_end - link.label_start - 1));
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

// The bold title runs into the first paragraph unless the body opens with a line that would not
// read as paragraph text after it.
std::string flat_part(std::string_view title, std::string_view body) {
  std::string bold = fmt::format("**{}**", base::trim_white_space(title));
  if (body.empty()) return bold + "\n";
  std::string rest = std::string(body) + "\n";
  std::string_view first(rest.data(), rest.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  bool own_paragraph = first.empty() ||
                       std::string_view("!|~`*+-#>").find(first[0]) != std::string_view::npos ||
                       (first.size() >= 2 && (first.starts_with("1.") || first.starts_with("[^")));
  return bold + (own_paragraph ? "\n\n" : " ") + rest;
}

std::string node_part(const Node& node, std::string_view body) {
  if (node.id == kRootId || node.render == RenderMode::Silent) {
    return body.empty() ? std::string() : std::string(body) + "\n";
  }
  bool heading = node.render ? *node.render == RenderMode::Heading : node.level <= 3;
  if (!heading) return flat_part(node.title, body);
  std::string head = fmt::format("{} {}\n", std::string(node.level, '#'), node.title);
  if (body.empty()) return head;
  return fmt::format("{}\n{}\n", head, body);
}

// The compiled text with its running length in UTF-16 code units.
struct Output {
  CompileOutput out;
  uint32_t units = 0;

  void append(std::string_view s) {
    out.text.append(s);
    units += static_cast<uint32_t>(base::utf16_len(s));
  }
};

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

  Tables tables;
  std::vector<std::string> stripped;
  stripped.reserve(chosen.size());
  for (const Node* node : chosen) {
    std::vector<FootnoteDefinition> found;
    stripped.push_back(strip_definitions(node->body.view(), found));
    for (FootnoteDefinition& def : found) {
      tables.labels.try_emplace(def.label, node->id);
      NodeLabel key{node->id, def.label};
      tables.definitions.try_emplace(std::move(key), std::move(def));
    }
  }

  Output output;
  for (size_t i = 0; i < chosen.size(); ++i) {
    const Node& node = *chosen[i];
    std::string body = renumber_references(node.id, rewrite_links(std::move(stripped[i])), tables);
    std::string part = node_part(node, trim_line_feeds(body));
    if (part.empty()) continue;
    uint32_t start = output.units;
    if (!output.out.text.empty()) output.append("\n");
    output.append(part);
    output.out.ranges.push_back(CompileRange{node.id, start, output.units});
  }

  if (!tables.used.empty()) {
    if (!output.out.text.empty()) output.append("\n");
    for (const UsedFootnote& used : tables.used) {
      const FootnoteDefinition& def = tables.definitions.at(NodeLabel{used.node, used.label});
      std::string block = fmt::format("[^{}]:{}\n", used.number, def.text);
      for (const std::string& line : def.continuation) {
        block += line;
        block += '\n';
      }
      uint32_t start = output.units;
      output.append(block);
      output.out.ranges.push_back(CompileRange{used.node, start, output.units});
    }
  }
  return std::move(output.out);
}

}  // namespace scrivlane::document
