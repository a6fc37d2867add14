// ProofFinding: one finding of a proofreading check, and the ignore set a check applies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace scrivlane::proof {

enum class ProofKind : uint8_t { Zh, Spell };

// "zh" or "spell".
std::string_view proof_kind_name(ProofKind kind);

struct ProofFinding {
  uint32_t from = 0;  // UTF-16 offset of the finding's first code unit in the editor text
  uint32_t to = 0;    // UTF-16 offset just past its last code unit
  std::string text;   // the flagged text
  ProofKind kind = ProofKind::Zh;
  std::vector<std::string> suggestions;
  std::optional<std::string> note;
  std::string key;  // "zh:" and the wrong form, or "spell:" and the word

  friend bool operator==(const ProofFinding&, const ProofFinding&) = default;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Ignore keys, compared byte for byte; looked up by views without a copy.
using IgnoreSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Sorts `findings` by (from, to) ascending, keeping the production order of equal spans.
void sort_proof_findings(std::vector<ProofFinding>& findings);

// Appends `findings` to `out` as a compact JSON array of objects with the members "from", "to",
// "text", "kind", "suggestions", "note" (null when there is none) and "key", in this order.
void append_proof_findings(std::string& out, std::span<const ProofFinding> findings);

}  // namespace scrivlane::proof
