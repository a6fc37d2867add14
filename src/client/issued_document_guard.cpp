/*
 * Builds the unissued-reference refusal from the store's own detail constant, keeping the wording
 * in one place.
 */
#include "client/issued_document_guard.h"

#include <string>

namespace scrivlane::client {

ipc::V2CommandError unissued_document_error() {
  return ipc::V2CommandError::with_detail("stale-document", std::string(store::kUnissuedDocumentDetail));
}

}  // namespace scrivlane::client
