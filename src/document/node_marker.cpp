#include "document/node_marker.h"

#include <string.h>

#include "base/ulid.h"
#include "base/utf.h"

namespace scrivlane::document {

namespace {

// Byte length of the Unicode white-space character that starts at `pos`, or 0.
size_t white_space_at(std::string_view s, size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  size_t len = 0;
  char32_t cp = base::decode_utf8(s, pos, len);
  return base::is_unicode_white_space(cp) ? len : 0;
}

// `s` without trailing Unicode white space.
std::string_view trim_white_space_end(std::string_view s) {
  size_t n = s.size();
  while (n > 0) {
    unsigned char c = static_cast<unsigned char>(s[n - 1]);
    if (c < 0x80) {
      if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
        --n;
        continue;
      }
      break;
    }
    // Find the start of the last sequence (at most 3 continuation bytes back).
    size_t start = n - 1;
    while (start > 0 && n - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t len = 0;
    char32_t cp = base::decode_utf8(s, start, len);
    if (start + len != n || !base::is_unicode_white_space(cp)) break;
    n = start;
  }
  return s.substr(0, n);
}

// Where the last "<!--" of `t` begins, or npos: candidates are found from the end with memrchr.
size_t last_comment_open(std::string_view t) {
  if (t.size() < 4) return std::string_view::npos;
  size_t end = t.size() - 3;  // a "<!--" begins before this
  while (end > 0) {
    const void* hit = memrchr(t.data(), '<', end);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - t.data());
    if (t.compare(at, 4, "<!--") == 0) return at;
    end = at;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<NodeStatus> parse_status_token(std::string_view token) {
  if (token == "st=done") return NodeStatus::Done;
  if (token == "st=fix") return NodeStatus::Fix;
  return std::nullopt;
}

std::optional<NodeMarker> read_node_marker(std::string_view content) {
  std::optional<NodeMarker> out(std::in_place);
  if (!read_node_marker(content, *out)) out.reset();
  return out;
}

bool read_node_marker(std::string_view content, NodeMarker& marker) {
  marker.role_tokens.clear();
  marker.rel.reset();
  marker.epi.reset();
  marker.aside = false;
  marker.role.reset();
  marker.status.reset();
  marker.render.reset();
  std::string_view t = trim_white_space_end(content);
  if (t.size() < 3 || !t.ends_with("-->")) return false;
  // The usual marker, "<!-- rv:{id} -->" and nothing after it: no "<!--" can begin inside it
  // after its own, and it carries the id alone.
  constexpr std::string_view kPlainOpen = "<!-- rv:";
  constexpr size_t kPlain = kPlainOpen.size() + 26 + 4;
  if (t.size() >= kPlain) {
    const size_t open = t.size() - kPlain;
    const size_t id_start = open + kPlainOpen.size();
    if (t.compare(open, kPlainOpen.size(), kPlainOpen) == 0 && t[t.size() - 4] == ' ' &&
        base::is_ulid_text(t.substr(id_start, 26))) {
      marker.comment_start = open;
      marker.id = t.substr(id_start, 26);
      marker.id_start = id_start;
      marker.id_end = id_start + 26;
      return true;
    }
  }
  size_t open = last_comment_open(t);
  if (open == std::string_view::npos) return false;
  size_t inner_start = open + 4;
  size_t inner_end = t.size() - 3;
  if (inner_start > inner_end) return false;

  marker.comment_start = open;
  bool first = true;
  size_t prev_end = 0;
  size_t pos = inner_start;
  // The usual marker opens with ASCII blanks, then "rv:" and the 26 id characters followed by an
  // ASCII blank or the "-->": that first token is taken whole, as the loop below would take it.
  size_t lead = pos;
  while (lead < inner_end && (t[lead] == ' ' || (t[lead] >= 0x09 && t[lead] <= 0x0D))) ++lead;
  constexpr size_t kIdToken = 3 + 26;
  if (inner_end - lead >= kIdToken && t.compare(lead, 3, "rv:") == 0 &&
      (inner_end - lead == kIdToken || t[lead + kIdToken] == ' ' ||
       (t[lead + kIdToken] >= 0x09 && t[lead + kIdToken] <= 0x0D)) &&
      base::is_ulid_text(t.substr(lead + 3, 26))) {
    marker.id = t.substr(lead + 3, 26);
    marker.id_start = lead + 3;
    marker.id_end = lead + kIdToken;
    first = false;
    pos = prev_end = lead + kIdToken;
  }
  while (pos < inner_end) {
    size_t ws = white_space_at(t, pos);
    if (ws > 0) {
      pos += ws;
      continue;
    }
    size_t start = pos;
    while (pos < inner_end) {
      // ASCII bytes are told apart here; a multi-byte character is stepped over whole, so that
      // it is never split.
      unsigned char c = static_cast<unsigned char>(t[pos]);
      if (c < 0x80) {
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) break;
        ++pos;
        continue;
      }
      if (white_space_at(t, pos) != 0) break;
      size_t len = 0;
      base::decode_utf8(t, pos, len);
      pos += len;
    }
    if (pos > inner_end) pos = inner_end;  // a sequence cut by the "-->" can only be invalid
    std::string_view token = t.substr(start, pos - start);
    if (first) {
      if (!token.starts_with("rv:") || !base::is_ulid_text(token.substr(3))) return false;
      marker.id = token.substr(3);
      marker.id_start = start + 3;
      marker.id_end = pos;
      first = false;
    } else if (token == "aside") {
      marker.aside = true;
    } else if (token == "role=inbox" || token == "role=grave") {
      NodeRole role = token == "role=inbox" ? NodeRole::Inbox : NodeRole::Grave;
      marker.role = role;
      marker.role_tokens.push_back(RoleToken{role, prev_end, pos});
    } else if (token == "render=heading") {
      marker.render = RenderMode::Heading;
    } else if (token == "render=flat") {
      marker.render = RenderMode::Flat;
    } else if (token == "render=silent") {
      marker.render = RenderMode::Silent;
    } else if (token.starts_with("rel=")) {
      marker.rel = std::string(token.substr(4));
    } else if (token.starts_with("epi=")) {
      marker.epi = std::string(token.substr(4));
    } else if (auto status = parse_status_token(token)) {
      marker.status = status;
    }
    prev_end = pos;
  }
  return !first;
}

HeadingMarkerSplit split_heading_marker(std::string_view content) {
  std::optional<NodeMarker> marker = read_node_marker(content);
  if (!marker) return HeadingMarkerSplit{content, std::nullopt};
  std::string_view before = content.substr(0, marker->comment_start);
  return HeadingMarkerSplit{before, std::move(marker)};
}

std::string_view role_token(NodeRole role) { return role == NodeRole::Inbox ? "role=inbox" : "role=grave"; }

std::string_view render_token(RenderMode mode) {
  switch (mode) {
    case RenderMode::Heading:
      return "render=heading";
    case RenderMode::Flat:
      return "render=flat";
    case RenderMode::Silent:
      return "render=silent";
  }
  return {};
}

std::string_view status_token(NodeStatus status) { return status == NodeStatus::Done ? "st=done" : "st=fix"; }

void write_node_marker(Node& node) {
  if (node.id == kRootId) {
    node.heading_line = SharedText();
    return;
  }
  std::string_view old = node.heading_line.view();
  std::string_view ending;
  if (old.ends_with("\r\n")) {
    ending = "\r\n";
  } else if (old.ends_with("\n") || old.empty()) {
    ending = "\n";
  }
  std::string line;
  line.reserve(node.level + node.title.size() + node.id.size() + 64);
  line.append(node.level, '#');
  line += ' ';
  line += node.title;
  // A title ending in a "#" run would lose that run when read back when a blank precedes it (a
  // closing sequence); one more closing sequence is stripped in its place.
  if (!node.title.empty() && node.title.back() == '#') line += " #";
  line += " <!-- rv:";
  line += node.id;
  if (node.aside) line += " aside";
  if (node.role) {
    line += ' ';
    line += role_token(*node.role);
  }
  if (node.render) {
    line += ' ';
    line += render_token(*node.render);
  }
  if (node.rel) {
    line += " rel=";
    line += *node.rel;
  }
  if (node.epi) {
    line += " epi=";
    line += *node.epi;
  }
  if (node.status) {
    line += ' ';
    line += status_token(*node.status);
  }
  line += " -->";
  line += ending;
  node.heading_line = SharedText(std::move(line));
}

}  // namespace scrivlane::document
