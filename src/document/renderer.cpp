#include "document/renderer.h"

namespace scrivlane::document {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// True when `out` holds nothing but U+FEFF characters (or nothing at all).
bool only_bom_characters(std::string_view out) {
  while (out.starts_with(kBom)) out.remove_prefix(kBom.size());
  return out.empty();
}

template <bool kWithSpans>
void render_into(const Document& doc, const std::vector<const Node*>& order, std::string& out, NodeSpanMap* spans) {
  size_t total = doc.bom ? kBom.size() : 0;
  for (const Node* n : order) total += n->heading_line.size() + n->body.size() + 2;
  out.reserve(total);
  if (doc.bom) out.append(kBom);
  if constexpr (kWithSpans) spans->reserve(order.size());
  const size_t count = order.size();
  // Bodies lie apart in memory: the start of one a few steps ahead is fetched while this one is
  // copied.
  constexpr size_t kAhead = 4;
  for (size_t k = 0; k < count; ++k) {
    if (k + kAhead < count) {
      const char* ahead = order[k + kAhead]->body.data();
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 64);
    }
    const Node& n = *order[k];
    if (k == 0 && n.id == kRootId) {
      size_t start = out.size();
      out.append(n.body.view());
      if constexpr (kWithSpans) spans->emplace(n.id, NodeSpan{start, start, start, out.size()});
      continue;
    }
    if (!out.empty() && out.back() != '\n' && !only_bom_characters(out)) out += '\n';
    size_t heading_start = out.size();
    out.append(n.heading_line.view());
    if ((out.empty() || out.back() != '\n') && (k + 1 < count || !n.body.empty())) out += '\n';
    size_t body_start = out.size();
    out.append(n.body.view());
    if constexpr (kWithSpans) {
      spans->emplace(n.id, NodeSpan{heading_start, body_start, body_start, out.size()});
    }
  }
}

}  // namespace

RenderedDocument render_document(const Document& doc) {
  RenderedDocument result;
  // The walk skips ids without a node; a valid document has none.
  render_into<true>(doc, doc.outline_nodes(kRootId), result.text, &result.spans);
  return result;
}

std::string render_document_text(const Document& doc) { return render_document_text(doc, doc.outline_nodes(kRootId)); }

std::string render_document_text(const Document& doc, const std::vector<const Node*>& outline) {
  std::string out;
  render_into<false>(doc, outline, out, nullptr);
  return out;
}

}  // namespace scrivlane::document
