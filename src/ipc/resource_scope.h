// ResourceScope: what a "ui" caller says its command is about.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/json_reader.h"

namespace scrivlane::ipc {

struct ResourceScope {
  // "document-current": the open document, named by its session (1..=2^53-1).
  // (No member initialisers in the alternatives: the variant must see them as default
  // constructible while ResourceScope is still incomplete.)
  struct DocumentCurrent {
    uint64_t session;
    friend bool operator==(const DocumentCurrent&, const DocumentCurrent&) = default;
  };
  // "document-explicit": a document named by its reference (canonical absolute path).
  struct DocumentExplicit {
    std::string document;
    friend bool operator==(const DocumentExplicit&, const DocumentExplicit&) = default;
  };
  // "app": the application.
  struct App {
    friend bool operator==(const App&, const App&) = default;
  };
  // "external-current": a capability text (not empty), e.g. an inject ticket.
  struct ExternalCurrent {
    std::string capability;
    friend bool operator==(const ExternalCurrent&, const ExternalCurrent&) = default;
  };

  // In index order: a "kind" given as an integer names the variant at that index.
  std::variant<DocumentCurrent, DocumentExplicit, App, ExternalCurrent> value;

  friend bool operator==(const ResourceScope&, const ResourceScope&) = default;
};

// Reads the value of a "ui" caller's "resource" member: an object tagged by "kind" or an array
// whose first element is the tag. The tag is one of "document-current", "document-explicit",
// "app", "external-current", or a variant index 0..3 ("invalid value: integer `7`, expected
// variant index 0 <= i < 4" above). Members: session (read_session_field), document
// (read_document_ref), capability (a string; empty: "capability must satisfy its
// non-empty/safe-integer contract"). Anything else is
// "invalid type: {}, expected internally tagged enum ResourceScope".
base::Result<ResourceScope> read_resource_scope(const base::Json& value);

}  // namespace scrivlane::ipc
