#include "document/renderer.h"
namespace scrivlane::document {
RenderedDocument render_document(const Document&) { return {}; }
std::string render_document_text(const Document& d) { return render_document(d).text; }
}  // namespace scrivlane::document
