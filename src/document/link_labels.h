// The labels of node links kept in step with their targets' titles: the refresh a save runs
// before it writes, and the checks that find the bodies it would change without reading them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "document/links.h"
#include "document/model.h"

namespace scrivlane::document {

// Sets the label of every link whose target names a node to that node's title, written with
// "\" as "\\", "[" as "\[" and "]" as "\]"; bodies that change are replaced. Links to unknown
// targets keep their labels. A link whose label range overlaps another link's label range is left
// alone. A line keeps all its old labels when, with the new ones, it would read differently: fed
// to the scanner state the old line met, it must still be ordinary text leaving the same state,
// with the same links (targets, kinds, rel, order) once code spans are blanked. The root body
// keeps its old labels wherever the new ones would change whether the document opens with front
// matter (has_front_matter of the body and the first heading line), so that a saved text never
// reads as other sections than the model holds.
// Returns true when a body changed. Needs: a valid document.
bool refresh_link_labels(Document& doc);

// refresh_link_labels over `outline`, the answer of doc.outline_nodes(kRootId) (the refresh
// changes no outline, so one walk can serve the renders before and after it). A node whose body
// changes becomes the document's own copy (it may be shared with copies of the document), and its
// entry in `outline` is made to point at it.
bool refresh_link_labels(Document& doc, std::vector<const Node*>& outline);

// True when refresh_link_labels would leave `body` as it is, decided without reading its lines
// (only the lines holding "](rv://" are looked at); false is no answer either way. Reads `doc`
// only, so it may run beside other readers of the document.
bool labels_already_current(const Document& doc, std::string_view body);

// The positions in `outline` (the answer of doc.outline_nodes(kRootId)) whose bodies
// labels_already_current does not vouch for, in increasing order: its answer for every body,
// with the targets of many links looked up in a table of titles built for the purpose. Reads
// `doc` only.
std::vector<size_t> stale_label_bodies(const Document& doc, const std::vector<const Node*>& outline);

// refresh_link_labels over `outline` for a caller that has already asked stale_label_bodies:
// only the bodies at the positions `stale` lists (its answer) are refreshed.
bool refresh_link_labels(Document& doc, std::vector<const Node*>& outline, const std::vector<size_t>& stale);

}  // namespace scrivlane::document
