// The updater's GET requests: redirects followed by hand so that each step is checked, and the
// request headers scoped to the endpoint's origin.
#pragma once

#include <chrono>

#include "base/error.h"
#include "platform/https_client.h"
#include "platform/updater/updater_origin.h"

namespace scrivlane::platform {

// At most this many redirects are followed for one request.
inline constexpr int kUpdateRedirectLimit = 5;

struct UpdateFetch {
  UpdateAddress address;  // where to start
  UpdateOrigin endpoint;  // the origin of the manifest's endpoint
  HttpHeaders headers;    // the builder's headers
  std::chrono::milliseconds connect_limit{30000};
  std::chrono::milliseconds silence_limit{60000};
};

// The headers sent to `origin`: "accept" always, every other header only when `origin` is the
// endpoint's (so the user's token never leaves the endpoint's origin).
HttpHeaders update_headers_for(const UpdateOrigin& origin, const UpdateOrigin& endpoint, const HttpHeaders& headers);

// Sends the GET and follows 301, 302, 303, 307 and 308 answers that carry a "Location", each step
// checked like the first (https only; http only from a loopback host to a loopback host), at most
// kUpdateRedirectLimit times. Answers the first other answer, whatever its status.
base::Result<HttpsResponse> fetch_update_resource(const HttpsClient& client, const UpdateFetch& fetch);

}  // namespace scrivlane::platform
