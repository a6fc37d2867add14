#include "client/page_load.h"

#include <cctype>

#include "base/json_writer.h"

namespace scrivlane::client {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

bool take_pending_page_load(std::set<ClientKey>& pending, const ClientKey& key) { return pending.erase(key) > 0; }

std::optional<UrlOrigin> parse_url_origin(std::string_view url) {
  // Leading and trailing C0 controls and blanks are not part of a URL.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);

  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view raw_scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(raw_scheme.front()))) return std::nullopt;
  for (char c : raw_scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  UrlOrigin origin{lower_ascii(raw_scheme), std::nullopt};
  std::string_view rest = url.substr(colon + 1);
  const bool web = is_web_scheme(origin.scheme);

  // Web schemes accept any run of slashes (and backslashes) before the authority; other
  // schemes have an authority only after exactly "//".
  if (web) {
    size_t n = 0;
    while (n < rest.size() && (rest[n] == '/' || rest[n] == '\\')) ++n;
    rest.remove_prefix(n);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return origin;
  }

  size_t end = 0;
  while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#' &&
         !(web && rest[end] == '\\')) {
    ++end;
  }
  std::string_view authority = rest.substr(0, end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (size_t port = host.rfind(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  if (web) {
    if (host.empty()) return std::nullopt;  // "http:///x" and "http://:80" do not parse
    origin.host = lower_ascii(percent_decode(host));
  } else {
    origin.host = std::string(host);  // an empty host stays empty: never trusted
  }
  return origin;
}

bool is_trusted_page_url(std::string_view url, std::string_view frontend_scheme) {
  auto origin = parse_url_origin(url);
  if (!origin || !origin->host) return false;
  if (is_web_scheme(origin->scheme)) return *origin->host == std::string(frontend_scheme) + ".localhost";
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
    auto coordinator = registry.coordinator.lock();
    auto clients = registry.clients.lock();
    const ClientEntry* entry = client_entry_for_webview(*clients, key);
    if (entry != nullptr && entry->client_run == candidate && entry->state == ClientEntryState::Delivered) {
      remove_client_entry(*clients, key);
    }
  }
  return evaluated;
}

void on_page_load(platform::Shell& app, const platform::PageLoadEvent& event) {
  // Read before any lock is taken; an unreadable or unparsable URL is simply unavailable.
  std::optional<std::string> current = app.webview_url(event.webview_label);
  if (current && !parse_url_origin(*current)) current.reset();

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
    if (!take_pending_page_load(*pending, *key)) {
      (void)retire_client(*registry, *key);
      return;
    }
    auto registered = register_client_load(*registry, *key);
    if (!registered) return;
    candidate = std::move(*registered);
  }
  (void)deliver_client_bootstrap(*registry, *key, candidate, app, event.webview_label);
}

}  // namespace scrivlane::client
