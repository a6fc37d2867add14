// The published writing context: which document (and section) the page says the writer works
// in, as the dictation companion reads it.
//
// One managed state per process behind one poisonable mutex (used even when poisoned): the
// served value, always an object with "doc" (a text or null) and, after a publication with a
// node, "node"; and the identity of the last accepted publication, if any. At creation nothing
// is published and the served value is {"doc":null}.
//
// Lock order: `DocState` before this lock; no other lock is taken under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/poison_mutex.h"

namespace scrivlane::client {

struct ContextPublication {
  std::string doc;         // the document reference published
  std::string client_run;  // the client run that published it
  std::optional<std::string> node;
  uint64_t session = 0;
  uint64_t revision = 0;

  friend bool operator==(const ContextPublication&, const ContextPublication&) = default;
};

struct PublishedContextData {
  std::optional<ContextPublication> publication;
  nlohmann::json served = empty_served_context();

  static nlohmann::json empty_served_context() { return nlohmann::json{{"doc", nullptr}}; }

  // Back to {"doc":null} with no publication.
  void reset() {
    publication.reset();
    served = empty_served_context();
  }
};

class PublishedContext : public base::PoisonMutex<PublishedContextData> {};

// What a client hello does to the context (the caller holds `DocState`): the context is kept
// only when a document is open (`open_session` and `open_document` set, the session in
// 1..=2^53-1) and the recorded publication names that document reference, that session and the
// client run `client_run`; in every other case it is reset to {"doc":null} without publisher.
// Takes the context's lock.
void settle_context_for_hello(PublishedContext& context, std::optional<uint64_t> open_session,
                              const std::string* open_document, std::string_view client_run);

}  // namespace scrivlane::client
