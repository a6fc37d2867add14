/*
 * Orders the findings of a check and writes them as JSON text. Sorting works on small records that
 * point back into the vector, and writing builds the text by hand in a fixed member order, so the
 * same findings give the same bytes.
 */
#include "proof/proof_finding.h"

#include <algorithm>
#include <utility>

#include "base/json_writer.h"

namespace scrivlane::proof {

std::string_view proof_kind_name(ProofKind kind) { return kind == ProofKind::Zh ? "zh" : "spell"; }

void sort_proof_findings(std::vector<ProofFinding>& findings) {
  // Sorting small (from, to, position) records and moving each finding once is cheaper than
  // moving whole findings around while sorting.
  struct Place {
    uint32_t from;
    uint32_t to;
    uint32_t position;
  };
  std::vector<Place> places;
  places.reserve(findings.size());
  bool sorted = true;
  for (size_t i = 0; i < findings.size(); ++i) {
    places.push_back(Place{findings[i].from, findings[i].to, static_cast<uint32_t>(i)});
    // Only a strictly greater predecessor counts as out of order; equal spans such as 0-2 and 0-2
    // leave `sorted` true.
    if (i > 0 && (findings[i - 1].from > findings[i].from ||
                  (findings[i - 1].from == findings[i].from && findings[i - 1].to > findings[i].to))) {
      sorted = false;
    }
  }
  if (sorted) return;
  std::stable_sort(places.begin(), places.end(),
                   [](const Place& a, const Place& b) { return a.from != b.from ? a.from < b.from : a.to < b.to; });
  std::vector<ProofFinding> out;
  out.reserve(findings.size());
  // Positions are distinct, so no finding is moved from twice. The old vector holds emptied
  // findings until it is replaced below.
  for (const Place& place : places) out.push_back(std::move(findings[place.position]));
  findings = std::move(out);
}

void append_proof_findings(std::string& out, std::span<const ProofFinding> findings) {
  out += '[';
  bool first = true;
  for (const ProofFinding& f : findings) {
    if (!first) out += ',';
    first = false;
    out += "{\"from\":";
    out += std::to_string(f.from);
    out += ",\"to\":";
    out += std::to_string(f.to);
    out += ",\"text\":";
    base::append_json_string(out, f.text);
    out += ",\"kind\":\"";
    // Needs no escaping: the name is one of two fixed plain words.
    out += proof_kind_name(f.kind);
    out += "\",\"suggestions\":[";
    for (size_t i = 0; i < f.suggestions.size(); ++i) {
      if (i > 0) out += ',';
      base::append_json_string(out, f.suggestions[i]);
    }
    out += "],\"note\":";
    // Only an absent note becomes null; an empty one is written as "".
    if (f.note) {
      base::append_json_string(out, *f.note);
    } else {
      out += "null";
    }
    out += ",\"key\":";
    base::append_json_string(out, f.key);
    out += '}';
  }
  out += ']';
}

}  // namespace scrivlane::proof
