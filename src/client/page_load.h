// Page loads of the main web view: every trusted, finished page load receives a fresh client run
// id, delivered into the page global `window.__SCRIVLANE_CLIENT_BOOTSTRAP__`; every other page
// load event retires the web view's client.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/poison_mutex.h"
#include "client/bootstrap_client_registry.h"
#include "platform/shell/shell.h"

namespace scrivlane::client {

// The web views whose page load has started and has not been accepted yet. A managed state,
// registered empty at start-up. Its lock comes before the registry's takeover lock and is
// used even when poisoned.
class TrustedPageLoadState : public base::PoisonMutex<std::set<ClientKey>> {};

// True, removing the key, when the key was pending; false otherwise.
bool take_pending_page_load(std::set<ClientKey>& pending, const ClientKey& key);

// Trusted: scheme "http" or "https" with the host "{frontend scheme}.localhost", or the frontend
// scheme with the host "localhost". Port, path, query and fragment do not matter; a URL without
// a host, or that does not parse, is not trusted.
bool is_trusted_page_url(std::string_view url, std::string_view frontend_scheme);

// The script that delivers `candidate`: window.__SCRIVLANE_CLIENT_BOOTSTRAP__.deliver("...");
std::string client_bootstrap_delivery_script(std::string_view candidate);

// Hands the delivery script to the web view (fire and forget). On failure the key's entry is
// removed when it still holds `candidate` and is still delivered (takeover lock, then the
// client-entry lock), and the shell's failure is returned. Takes no lock while evaluating.
base::Result<void> deliver_client_bootstrap(BootstrapClientRegistry& registry, const ClientKey& key,
                                            std::string_view candidate, platform::Shell& app,
                                            std::string_view webview_label);

// The page-load hook of all web views (main thread). Reads the web view's current URL before any
// lock; ignores every web view but ("main", "main"); then, under the TrustedPageLoadState lock:
// - started: the key becomes pending and the client is retired;
// - finished with the current URL unreadable or unparsable: pending dropped, client retired;
// - finished whose URL differs from the current URL: nothing at all;
// - finished with an untrusted URL: pending dropped, client retired;
// - finished with a trusted URL that was not pending: client retired;
// - finished with a trusted URL that was pending: a new candidate is registered and, after the
//   TrustedPageLoadState lock is released, delivered; a failed delivery is dropped.
// Does nothing when the registry or the pending-load state is not managed. Never fails.
void on_page_load(platform::Shell& app, const platform::PageLoadEvent& event);

}  // namespace scrivlane::client
