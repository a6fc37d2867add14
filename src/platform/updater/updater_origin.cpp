/*
 * Parses update addresses with libcurl's URL API and reduces each to an origin (scheme, host,
 * port) and the URL to request. First addresses and redirects both end in read_parsed, which holds
 * the shared rules; a redirect is first resolved against the address it came from and afterwards
 * has to pass one rule more. Scheme and host are lowercased, so capitals do not make a different
 * origin.
 */
#include "platform/updater/updater_origin.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <memory>

#include <fmt/format.h>

namespace scrivlane::platform {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One part of a parsed URL; none (empty) when absent.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  // curl_url_get allocates the text, so it is copied and then released with curl_free.
  char* text = nullptr;
  if (curl_url_get(u, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

base::Result<UpdateAddress> read_parsed(CURLU* u, std::string_view written) {
  if (written.find('\\') != std::string_view::npos) return base::fail("the address holds a backslash");
  UpdateAddress out;
  out.origin.scheme = lower(part(u, CURLUPART_SCHEME));
  out.origin.host = lower(part(u, CURLUPART_HOST));
  if (out.origin.scheme != "https" && out.origin.scheme != "http")
    return base::fail(fmt::format("the address is not https: {}", written));
  if (out.origin.host.empty()) return base::fail("the address names no host");
  if (out.origin.scheme == "http" && !is_loopback_host(out.origin.host))
    return base::fail(fmt::format("the address is not https: {}", written));
  if (!part(u, CURLUPART_USER).empty() || !part(u, CURLUPART_PASSWORD).empty() || !part(u, CURLUPART_OPTIONS).empty())
    return base::fail("the address holds user info");
  // With CURLU_DEFAULT_PORT a missing port reads as the scheme's own: an https address without a
  // port and one with ":443" both give 443.
  std::string port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.origin.port);
  // from_chars stops at the first character that is no digit, so the end is compared too; an empty
  // or too large number fails through `ec`.
  if (ec != std::errc() || end != port.data() + port.size()) return base::fail("the address names no port");
  out.url = part(u, CURLUPART_URL);
  if (out.url.empty()) return base::fail("the address cannot be read");
  return out;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  std::string text(host);
  if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

base::Result<UpdateAddress> read_update_address(std::string_view url) {
  // The raw text is checked first: the parser would turn a backslash into a slash.
  if (url.find('\\') != std::string_view::npos) return base::fail("the address holds a backslash");
  UrlHandle u(curl_url());
  if (!u) return base::fail("the address cannot be read");
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return base::fail(fmt::format("the address cannot be read: {}", url));
  return read_parsed(u.get(), url);
}

base::Result<UpdateAddress> follow_update_redirect(const UpdateAddress& from, std::string_view location) {
  if (location.find('\\') != std::string_view::npos) return base::fail("the redirect holds a backslash");
  UrlHandle u(curl_url());
  if (!u) return base::fail("the redirect cannot be read");
  if (curl_url_set(u.get(), CURLUPART_URL, from.url.c_str(), 0) != CURLUE_OK)
    return base::fail("the redirect cannot be read");
  std::string text(location);
  // Setting a URL on a handle that already holds one resolves a relative location against it: "c"
  // after a path of "/a/b" becomes "/a/c".
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return base::fail(fmt::format("the redirect cannot be read: {}", location));
  auto next = read_parsed(u.get(), location);
  if (!next) return next;
  // read_parsed has already limited http to loopback targets; here the source must be loopback as
  // well, so a remote host cannot redirect to http on this machine.
  if (next->origin.scheme == "http" && !is_loopback_host(from.origin.host))
    return base::fail(fmt::format("the redirect leaves https: {}", location));
  return next;
}

}  // namespace scrivlane::platform
