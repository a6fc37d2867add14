// One section of a document: its heading line, its body and the attributes its marker carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_text.h"
#include "document/node_id.h"

namespace scrivlane::document {

using base::SharedText;

inline constexpr std::string_view kRootId = "root";
inline constexpr std::string_view kInboxTitle = "收集箱";
inline constexpr std::string_view kGraveTitle = "坟场";

enum class NodeRole { Inbox, Grave };
enum class NodeStatus { Done, Fix };
enum class RenderMode { Heading, Flat, Silent };

struct Node {
  // "root", or the 26 characters after "rv:" in the marker exactly as written, or a fresh ULID.
  NodeId id;
  // The heading text without hashes, marker and closing hash run; the file stem for the root.
  std::string title;
  // Every line between this heading line and the next one, line endings included, byte for byte.
  SharedText body;
  std::optional<std::string> rel;
  std::optional<std::string> epi;
  std::vector<NodeId> children;
  // None only for the root.
  std::optional<NodeId> parent;
  // The heading line exactly as written, line ending included; empty for the root.
  SharedText heading_line;
  bool aside = false;
  std::optional<NodeRole> role;
  std::optional<NodeStatus> status;
  std::optional<RenderMode> render;
  // 1 to 6; 0 for the root.
  uint8_t level = 0;

  friend bool operator==(const Node&, const Node&) = default;
};

// Hash for string keys that also accepts string views (heterogeneous lookup).
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace scrivlane::document
