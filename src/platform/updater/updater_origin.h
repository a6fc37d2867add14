// The addresses the updater sends to: the origin it compares them by, as the HTTP library's URL
// parser reads them, and the rules an address must meet before anything is sent to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace scrivlane::platform {

// Scheme and host in lower case, and the port, the scheme's default when the URL names none.
struct UpdateOrigin {
  std::string scheme;
  std::string host;
  uint32_t port = 0;

  friend bool operator==(const UpdateOrigin&, const UpdateOrigin&) = default;
};

// A URL the updater may request: absolute, "https" (or "http" to a loopback address), with a host,
// no user info and no backslash anywhere. Fails with a message naming the rule it breaks.
struct UpdateAddress {
  std::string url;  // as the URL parser writes it back
  UpdateOrigin origin;
};
base::Result<UpdateAddress> read_update_address(std::string_view url);

// The address a redirect's "Location" names, resolved against the URL it answered. Fails like
// read_update_address; a step from https to http is refused unless both ends are loopback hosts.
base::Result<UpdateAddress> follow_update_redirect(const UpdateAddress& from, std::string_view location);

// True for a host of the loopback interface: "localhost", an IPv4 address 127.x.y.z, "[::1]".
bool is_loopback_host(std::string_view host);

}  // namespace scrivlane::platform
