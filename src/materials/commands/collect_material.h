// v2_material_collect_material: a new quote or link anchored to a section of the open document.
//
// After the guards of material_session.h, under the `DocState` lock: the anchor must be a node of
// the open model ("the anchor node no longer exists", checked first); a link needs a URL and a
// quote some text once trimmed ("a link needs a URL", "a quote needs some text"). The record gets
// a fresh id, the anchor's title, every given text trimmed (blank ones left out) and one
// timestamp as "created_at" and "updated_at"; it is written under its new name (no record lock:
// the id is new), "material-collect" is journalled, and its summary answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_reader.h"
#include "ipc/command_context.h"
#include "ipc/command_envelope.h"

namespace scrivlane::materials::commands {

// The kinds a collect makes: exactly "quote" or "link".
enum class CollectKind { Quote, Link };

// "quote" or "link"; another string is "unknown variant `{}`, expected `quote` or `link`".
base::Result<CollectKind> read_collect_kind(const base::Json& value);

// The new material. Optional texts: absent is not given; present, a string (null refused).
struct CollectInputV2 {
  CollectKind kind = CollectKind::Quote;
  std::string anchor;  // not empty
  std::optional<std::string> note;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> excerpt;
  std::optional<std::string> text;
  std::optional<std::string> cite;
};

struct CollectMaterialPayload {
  uint64_t session = 0;
  CollectInputV2 input;
};

// {"kind", "anchor", "note"?, "url"?, "title"?, "excerpt"?, "text"?, "cite"?} or an array of those
// in that order (trailing optional members may be left off).
base::Result<CollectInputV2> read_collect_input(const base::Json& value);
// {"session", "input"} or [session, input].
base::Result<CollectMaterialPayload> read_collect_material_payload(const base::Json& value);

ipc::CommandAnswer<std::string> v2_material_collect_material(
    const ipc::CommandContext& context, const ipc::V2CommandEnvelope<CollectMaterialPayload>& envelope);

}  // namespace scrivlane::materials::commands
