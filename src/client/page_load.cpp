/*
 * Turns page-load events of the main web view into client registrations. A start event leaves the
 * key in the pending set, and the matching finish uses it up, so one start yields at most one
 * candidate. The pending set and the registry change together under the pending lock; on_page_load
 * then hands an accepted candidate to deliver_client_bootstrap after that lock is released.
 */
#include "client/page_load.h"

#include "base/json_writer.h"
#include "base/url_origin.h"

namespace scrivlane::client {

bool take_pending_page_load(std::set<ClientKey>& pending, const ClientKey& key) { return pending.erase(key) > 0; }

bool is_trusted_page_url(std::string_view url, std::string_view frontend_scheme) {
  auto origin = base::parse_url_origin(url);
  if (!origin || !origin->host) return false;
  // The comparison is exact, so "SCRIVLANE.localhost" passes for the scheme "scrivlane" because
  // the parsed host comes back in lower case.
  if (base::is_web_scheme(origin->scheme)) return *origin->host == std::string(frontend_scheme) + ".localhost";
  return origin->scheme == frontend_scheme && *origin->host == "localhost";
}

std::string client_bootstrap_delivery_script(std::string_view candidate) {
  std::string script = "window.__SCRIVLANE_CLIENT_BOOTSTRAP__.deliver(";
  base::append_json_string(script, candidate);
  script += ");";
  return script;
}

base::Result<void> deliver_client_bootstrap(BootstrapClientRegistry& registry, const ClientKey& key,
                                            std::string_view candidate, platform::Shell& app,
                                            std::string_view webview_label) {
  auto evaluated = app.eval_script(webview_label, client_bootstrap_delivery_script(candidate));
  if (evaluated) return {};
  {
    auto coordinator = registry.takeover.lock();
    auto clients = registry.clients.lock();
    const ClientEntry* entry = client_entry_for_webview(*clients, key);
    // No lock was held while the script was evaluated, so a hello may have begun to claim this
    // entry, or a newer load may have replaced it. Either one must survive this failure.
    if (entry != nullptr && entry->client_run == candidate && entry->state == ClientEntryState::Delivered) {
      remove_client_entry(*clients, key);
    }
  }
  return evaluated;
}

void on_page_load(platform::Shell& app, const platform::PageLoadEvent& event) {
  // Read before any lock is taken; an unreadable or unparsable URL is simply unavailable.
  std::optional<std::string> current = app.webview_url(event.webview_label);
  if (current && !base::parse_url_origin(*current)) current.reset();

  auto key = ipc::require_main_window(event.window_label, event.webview_label);
  if (!key) return;
  auto registry = app.states().try_get<BootstrapClientRegistry>();
  auto pending_state = app.states().try_get<TrustedPageLoadState>();
  if (!registry || !pending_state) return;

  std::string candidate;
  {
    auto pending = pending_state->lock();
    if (event.kind == platform::PageLoadKind::Started) {
      pending->insert(*key);
      (void)retire_client(*registry, *key);
      return;
    }
    if (!current) {
      take_pending_page_load(*pending, *key);
      (void)retire_client(*registry, *key);
      return;
    }
    if (event.url != *current) return;  // navigated again meanwhile: wait for that load
    if (!is_trusted_page_url(event.url, app.frontend_scheme())) {
      take_pending_page_load(*pending, *key);
      (void)retire_client(*registry, *key);
      return;
    }
    // A repeated finish of the same load ends here, because the first one already took the key.
    if (!take_pending_page_load(*pending, *key)) {
      (void)retire_client(*registry, *key);
      return;
    }
    auto registered = register_client_load(*registry, *key);
    // The key has already left the pending set, so another finish event does not retry the
    // registration; a new start event is needed.
    if (!registered) return;
    candidate = std::move(*registered);
  }
  (void)deliver_client_bootstrap(*registry, *key, candidate, app, event.webview_label);
}

}  // namespace scrivlane::client
