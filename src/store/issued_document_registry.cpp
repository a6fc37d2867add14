/*
 * Keeps one shared entry per path string in a map that is read and changed only under the map's
 * own lock. A caller receives its entry with that lock already released, and look_up turns a null
 * answer from find into an error.
 */
#include "store/issued_document_registry.h"

namespace scrivlane::store {

IssuedDocumentRegistry& IssuedDocumentRegistry::global() {
  // Allocated once and never deleted, so no destructor runs at exit while another thread may still
  // be using it.
  static IssuedDocumentRegistry* registry = new IssuedDocumentRegistry();
  return *registry;
}

void IssuedDocumentRegistry::issue(std::string_view canonical_path) {
  auto entries = entries_.lock();
  if (entries->find(canonical_path) != entries->end()) return;
  std::string key(canonical_path);
  auto entry = std::make_shared<IssuedDocument>(key);
  entries->emplace(std::move(key), std::move(entry));
}

std::shared_ptr<IssuedDocument> IssuedDocumentRegistry::find(std::string_view reference) {
  auto entries = entries_.lock();
  auto it = entries->find(reference);
  if (it == entries->end()) return nullptr;
  return it->second;
}

base::Result<std::shared_ptr<IssuedDocument>> IssuedDocumentRegistry::look_up(std::string_view reference) {
  auto entry = find(reference);
  if (!entry) return base::fail_rv("stale-document", kUnissuedDocumentDetail);
  return entry;
}

}  // namespace scrivlane::store
