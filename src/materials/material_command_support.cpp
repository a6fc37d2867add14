/*
 * Answers small questions for the material commands without keeping state of its own: a node
 * lookup, a text clean-up and a client check made under a lock.
 */
#include "materials/material_command_support.h"

#include "base/utf.h"
#include "store/doc_state.h"

namespace scrivlane::materials {

base::Result<std::string> anchor_title_of(const document::Document& model, std::string_view node_id) {
  const document::Node* node = store::find_node(model, node_id);
  if (node == nullptr) return base::fail("the anchor node no longer exists");
  return node->title;
}

std::optional<std::string> trim_optional_text(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = base::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  // Nothing was cut, so the string passed in is handed back instead of a new one built from the
  // view.
  if (trimmed.size() == text->size()) return text;
  return std::string(trimmed);
}

bool client_is_stale_locked(client::BootstrapClientRegistry& registry, const client::ClientKey& key,
                            std::string_view client_run) {
  // Named so that the guard lives through the next call; an unnamed one would unlock at once.
  auto takeover = registry.takeover.lock();  // taken whether or not it is poisoned
  return client::operation_client_is_stale(registry, key, client_run);
}

}  // namespace scrivlane::materials
