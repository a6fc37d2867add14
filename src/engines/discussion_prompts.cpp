/*
 * Composes the texts an engine is given about a discussion: the persona, the surroundings of the
 * anchored node, and a replay of the record when the engine session was lost. The functions only
 * read the document and the record and return new strings. passage_context builds on the sibling,
 * child and mark helpers, and recovery_context is the same text without a passage. Sections bring
 * their own line breaks, so the pieces can be appended to each other directly.
 */
#include "engines/discussion_prompts.h"

#include <algorithm>
#include <cstddef>

#include "base/utf.h"

namespace scrivlane::engines {

namespace {

using discussions::record::DiscussionFile;
using discussions::record::Turn;

constexpr std::string_view kAuditPersona =
    "You are auditing the argument of an essay section. Check each claim against its support; where a node is "
    "declared rel=but, check whether its text actually opposes its parent's claim. Point at specific sentences; "
    "never draft replacement prose \u2014 the writer writes. Reply in the language of the text.";
constexpr std::string_view kReverseOutlinePersona =
    "You are auditing the structure of a compiled essay excerpt. Reconstruct the outline you perceive from the "
    "prose alone: list the claims and their hierarchy as you experience them as a reader. Do not propose rewrites "
    "and never draft prose \u2014 the writer writes. Reply in the language of the text.";
constexpr std::string_view kResearchPersona =
    "You are a research assistant for a writer working on an essay. Ground answers with web search and fetches; "
    "be concrete about what each source actually says. Cite sources as markdown links and end every answer with "
    "a `Sources:` list of the URLs you actually used. Never draft essay prose for the writer \u2014 the writer "
    "writes. Reply in the language the writer uses.";
constexpr std::string_view kChatPersona =
    "You are a thinking partner for a writer working on an essay. Discuss, question, and sharpen their ideas; be "
    "concrete and brief. Never draft essay prose for the writer to paste \u2014 the writer writes. Reply in the "
    "language the writer uses.";
// Ends in a blank line because the writer's own instructions are appended right after it.
constexpr std::string_view kCustomPreamble =
    "You are a discussion partner inside Scrivlane, a writing tool. The writer alone writes their document: never "
    "draft essay prose for them to paste. Reply in the language the writer uses.\n\nThe writer set up this "
    "discussion with these instructions:\n\n";

constexpr std::string_view kRelButNote =
    "\n\nNote: this node is marked rel=but \u2014 it argues against its parent's claim.";
constexpr std::string_view kPathSeparator = " \u203a ";
constexpr std::string_view kEntrySeparator = " \u00b7 ";
constexpr std::string_view kAnchoredMark = "\u25b6 ";

constexpr std::string_view kRecoveryHeader =
    "Context recovery: this discussion is being resumed but the engine session was lost. The archived record "
    "follows.\n";
// Compared with a count of Unicode scalars, not bytes. A total of exactly 16,000 is still replayed
// in full; 16,001 is the first that is cut.
constexpr size_t kReplayCharacters = 16'000;
// The cut goes by number of turns alone, so six long turns can still exceed kReplayCharacters.
constexpr size_t kReplayLastTurns = 6;

void append_joined(std::string& out, const std::vector<std::string>& items, std::string_view separator) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
}

// Without marks this is the bare title, since node_marks then returns an empty string.
std::string entry(const document::Node& node) { return node.title + node_marks(node); }

}  // namespace

// A custom persona wins over the mode, and a mode not named here gets the chat persona.
std::string persona_prompt(const DiscussionFile& record) {
  if (record.custom) return std::string(kCustomPreamble) + record.custom->persona;
  if (record.mode == "audit") return std::string(kAuditPersona);
  if (record.mode == "reverse-outline") return std::string(kReverseOutlinePersona);
  if (record.mode == "research") return std::string(kResearchPersona);
  return std::string(kChatPersona);
}

// The leading space belongs to the result, so callers can append it straight to a title: a node
// with only rel "but" gives " (rel=but)".
std::string node_marks(const document::Node& node) {
  std::vector<std::string> items;
  if (node.rel) items.push_back("rel=" + *node.rel);
  if (node.epi) items.push_back("epi=" + *node.epi);
  if (items.empty()) return {};
  std::string out = " (";
  append_joined(out, items, ", ");
  out += ")";
  return out;
}

// The anchored node is part of its own list, marked, so an only child yields one entry. A node
// without a parent, or whose parent is not in the document, yields none.
std::vector<std::string> sibling_entries(const document::Document& doc, const document::Node& anchored) {
  std::vector<std::string> entries;
  if (!anchored.parent) return entries;
  const document::Node* parent = doc.node(anchored.parent->view());
  if (parent == nullptr) return entries;
  for (const document::NodeId& id : parent->children) {
    const document::Node* sibling = doc.node(id.view());
    // A child id with no node behind it is skipped, so the list can be shorter than
    // parent->children.
    if (sibling == nullptr) continue;
    if (sibling->id.view() == anchored.id.view()) {
      entries.push_back(std::string(kAnchoredMark) + entry(*sibling));
    } else {
      entries.push_back(entry(*sibling));
    }
  }
  return entries;
}

std::vector<std::string> child_entries(const document::Document& doc, const document::Node& node) {
  std::vector<std::string> entries;
  for (const document::NodeId& id : node.children) {
    const document::Node* child = doc.node(id.view());
    if (child != nullptr) entries.push_back(entry(*child));
  }
  return entries;
}

std::string passage_context(const document::Document& doc, std::string_view anchor, std::string_view mode,
                            std::optional<std::string_view> passage) {
  const document::Node* node = doc.node(anchor);
  // An unknown anchor gives an empty text, without even the mode line, and so recovery_context is
  // empty too.
  if (node == nullptr) return {};

  // The walk up is bounded by the number of sections, so that a model built by hand with a cycle
  // of parents still ends.
  std::vector<std::string_view> titles;
  const document::Node* at = node;
  // The bound allows one step more than there are nodes, so a chain without a cycle is followed up
  // to its root.
  for (size_t steps = 0; at != nullptr && steps <= doc.nodes.size(); ++steps) {
    // Untitled nodes are left out, so the path has no empty part between two separators.
    if (!at->title.empty()) titles.push_back(at->title);
    at = at->parent ? doc.node(at->parent->view()) : nullptr;
  }
  std::string path;
  // The titles were gathered from the node upwards, so they are read backwards: C, B, A becomes "A
  // › B › C". Testing i before the decrement ends the loop at 0 without wrapping.
  for (size_t i = titles.size(); i-- > 0;) {
    if (i + 1 < titles.size()) path += kPathSeparator;
    path += titles[i];
  }

  std::string out = "\n\nMode: ";
  out += mode;
  out += ".\n\nThe writer is anchored at this node of their document:\n\nPath: ";
  out += path;
  out += "\n\n# ";
  out += node->title;
  out += node_marks(*node);
  out += "\n\n";
  out += node->body.view();
  // The mark itself is already in the heading; this note spells out what it means, for "but" only.
  if (node->rel && *node->rel == "but") out += kRelButNote;
  std::vector<std::string> siblings = sibling_entries(doc, *node);
  if (!siblings.empty()) {
    out += "\n\nSibling sections (\u25b6 = this node): ";
    append_joined(out, siblings, kEntrySeparator);
  }
  std::vector<std::string> children = child_entries(doc, *node);
  if (!children.empty()) {
    out += "\n\nChild sections: ";
    append_joined(out, children, kEntrySeparator);
  }
  // White space alone counts as no passage. Otherwise the untrimmed text is quoted, including
  // blank lines at its start.
  if (passage && !base::trim_white_space(*passage).empty()) {
    out += "\n\nPassage under discussion:\n";
    std::string_view rest = *passage;
    while (!rest.empty()) {
      // Quotes line by line: "a\r\nb" becomes "> a\n> b\n". On the last line lf is npos, and
      // substr then takes all that remains.
      size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      // A carriage return is dropped only in front of a line feed; one at the end of an
      // unterminated last line stays.
      if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      out += "> ";
      out += line;
      out += "\n";
      if (lf == std::string_view::npos) break;
      // After a final line feed nothing remains and the loop ends, so no empty quote line is
      // added.
      rest.remove_prefix(lf + 1);
    }
  }
  return out;
}

std::string recovery_context(const document::Document& doc, const DiscussionFile& record) {
  return passage_context(doc, record.anchor, record.mode, std::nullopt);
}

std::string recovery_prompt(const DiscussionFile& record, bool closing) {
  // Pointers into record.turns avoid copying the texts; they hold because the record does not
  // change during the call.
  std::vector<const Turn*> turns;
  size_t characters = 0;
  for (const Turn& turn : record.turns) {
    // Failed turns are not replayed, and they count neither towards the character limit nor among
    // the last six.
    if (turn.error) continue;
    turns.push_back(&turn);
    characters += base::scalar_count(turn.text);
  }
  std::string out(kRecoveryHeader);
  size_t first = 0;
  if (characters > kReplayCharacters) {
    // The summary appears only when turns may be cut; a record within the limit is replayed in
    // full without it.
    if (record.summary) {
      out += "\nSummary so far:\n";
      out += *record.summary;
      out += "\n";
    }
    // With 10 turns this is 4, so indexes 4 to 9 are replayed. The comparison keeps the unsigned
    // subtraction from wrapping when there are fewer than six.
    first = turns.size() > kReplayLastTurns ? turns.size() - kReplayLastTurns : 0;
  }
  for (size_t i = first; i < turns.size(); ++i) {
    out += "\n[";
    // The prompt addresses the engine, so each role other than "user" is labelled "you".
    out += turns[i]->role == "user" ? "writer" : "you";
    out += "]\n";
    out += turns[i]->text;
    out += "\n";
  }
  out += "\n";
  out += closing ? kClosingRequest : kContinuingRequest;
  return out;
}

}  // namespace scrivlane::engines
