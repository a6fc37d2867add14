// The documents this process has installed, by canonical source path.
//
// Commands that name their document by an explicit document reference work on its sidecar files
// without holding DocState; they may only name a document the transition backend installed here.
// The registry remembers each installed path and hands out one entry per path, whose lock orders
// the writes to that document's sidecar files (between such commands and the journal flush).
//
// Entries are added by the transition backend alone and are never removed or changed, so a caller
// keeps using the entry it found after the registry is released. A closed document stays issued.
//
// Lock order: the backend issues while holding DocState (DocState, then the registry). Readers
// release the registry before taking an entry's lock, and hold the entry's lock while taking the
// locks of their own work (client entries, journal batches, per-path locks, the effect runtime).
// The registry's mutex and every entry's lock are used even when poisoned.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/poison_mutex.h"

namespace scrivlane::store {

inline constexpr std::string_view kUnissuedDocumentDetail = "document reference was not issued by this backend";

struct IssuedDocument {
  explicit IssuedDocument(std::string path) : reference_path(path), document_path(std::move(path)) {}

  // Both are the canonical source path the entry was issued under.
  const std::string reference_path;
  const std::string document_path;
  // Guards no data: taken while the document's sidecar files are changed.
  base::PoisonMutex<> lock;
};

class IssuedDocumentRegistry {
 public:
  IssuedDocumentRegistry() = default;
  IssuedDocumentRegistry(const IssuedDocumentRegistry&) = delete;
  IssuedDocumentRegistry& operator=(const IssuedDocumentRegistry&) = delete;

  // The process's registry, created on first use.
  static IssuedDocumentRegistry& global();

  // Records `canonical_path` as installed: a new entry with a fresh lock when the path is absent;
  // an existing entry (and its lock) is left as it is.
  void issue(std::string_view canonical_path);

  // The entry whose path equals `reference` byte for byte; null when it was never issued.
  std::shared_ptr<IssuedDocument> find(std::string_view reference);

  // find(), with an absent reference refused as "rv:stale-document document reference was not
  // issued by this backend".
  base::Result<std::shared_ptr<IssuedDocument>> look_up(std::string_view reference);

 private:
  base::PoisonMutex<std::map<std::string, std::shared_ptr<IssuedDocument>, std::less<>>> entries_;
};

}  // namespace scrivlane::store
