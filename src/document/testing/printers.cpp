/*
 * Writes one node as a single line of text for test output; its texts go through one quoting
 * helper, and the optional fields appear only when set.
 */
#include "document/testing/printers.h"

namespace scrivlane::document {

namespace {
// Line breaks are escaped so that a node stays on one line; a quote or backslash inside the text
// passes unchanged, so the result is for reading, not parsing.
void quoted(std::ostream* os, std::string_view s) {
  *os << '"';
  for (char c : s) {
    if (c == '\n') {
      *os << "\\n";
    } else if (c == '\r') {
      *os << "\\r";
    } else {
      *os << c;
    }
  }
  *os << '"';
}
}  // namespace

void PrintTo(const Node& n, std::ostream* os) {
  *os << "{id " << n.id << " level " << int(n.level) << " title ";
  quoted(os, n.title);
  *os << " line ";
  quoted(os, n.heading_line.view());
  *os << " body ";
  quoted(os, n.body.view());
  *os << " parent " << n.parent.value_or("-") << " children " << n.children.size();
  if (n.aside) *os << " aside";
  if (n.role) *os << " role " << (*n.role == NodeRole::Inbox ? "Inbox" : "Grave");
  if (n.rel) *os << " rel=" << *n.rel;
  if (n.epi) *os << " epi=" << *n.epi;
  if (n.status) *os << " status " << int(*n.status);
  if (n.render) *os << " render " << int(*n.render);
  *os << "}";
}

}  // namespace scrivlane::document
