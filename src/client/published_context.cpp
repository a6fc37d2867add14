/*
 * Decides, under the context's own lock, whether a published context survives a client hello.
 */
#include "client/published_context.h"

#include "ipc/field_contract.h"

namespace scrivlane::client {

void settle_context_for_hello(PublishedContext& context, std::optional<uint64_t> open_session,
                              const std::string* open_document, std::string_view client_run) {
  auto data = context.lock();
  const bool open =
      open_session && *open_session >= 1 && *open_session <= base::kMaxSafeInteger && open_document != nullptr;
  const auto& p = data->publication;
  // `open` comes first because it guards both dereferences. Another client run drops the
  // publication even when document and session match.
  const bool keep = open && p && p->doc == *open_document && p->session == *open_session && p->client_run == client_run;
  if (!keep) data->reset();
}

}  // namespace scrivlane::client
