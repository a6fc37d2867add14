/*
 * Sends one request per hop and keeps the current address in a local, so a redirect is followed
 * only after follow_update_redirect has parsed and accepted it. The headers are filtered anew for
 * each hop from the caller's full list, so a chain that comes back to the endpoint's origin gets
 * them all again. No state outlives a call.
 */
#include "platform/updater/updater_fetch.h"

#include <cctype>

#include <fmt/format.h>

namespace scrivlane::platform {

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_accept(std::string_view name) {
  if (name.size() != 6) return false;
  for (size_t i = 0; i < 6; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != "accept"[i]) return false;
  }
  return true;
}

}  // namespace

HttpHeaders update_headers_for(const UpdateOrigin& origin, const UpdateOrigin& endpoint, const HttpHeaders& headers) {
  HttpHeaders out;
  for (const auto& header : headers) {
    if (is_accept(header.first) || origin == endpoint) out.push_back(header);
  }
  return out;
}

base::Result<HttpsResponse> fetch_update_resource(const HttpsClient& client, const UpdateFetch& fetch) {
  UpdateAddress at = fetch.address;
  for (int redirects = 0;; ++redirects) {
    HttpsRequest request;
    request.url = at.url;
    request.headers = update_headers_for(at.origin, fetch.endpoint, fetch.headers);
    request.connect_timeout = fetch.connect_limit;
    request.silence_timeout = fetch.silence_limit;
    auto response = client.send(request);
    if (!response) return response;
    if (!is_redirect(response->status())) return response;
    auto location = response->header("location");
    if (!location) return response;
    // Tested after the answer arrives: with a limit of 5 the sixth request still goes out, and a
    // redirect in its answer ends the fetch.
    if (redirects == kUpdateRedirectLimit)
      return base::fail(fmt::format("more than {} redirects", kUpdateRedirectLimit));
    auto next = follow_update_redirect(at, *location);
    if (!next) return std::unexpected(std::move(next.error()));
    at = std::move(*next);
  }
}

}  // namespace scrivlane::platform
