// The HTTP client of every request sent to a model provider, and the text of a failed answer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/https_client.h"

namespace scrivlane::engines {

// "Scrivlane/" and the application's version.
std::string provider_user_agent();

// Builds a client from the caller's settings with the application's user agent set over whatever
// the caller gave; the failure is the client's own description of why it could not be built.
base::Result<std::shared_ptr<platform::HttpsClient>> provider_http_client(platform::HttpsClientSettings settings);

// "HTTP {status}: {message}" for a provider answer whose status is not a success: the message is
// the body's "error"."message", else its top-level "message", else its first 400 characters, with
// white space removed from both ends. Never fails; `body` is valid UTF-8.
std::string provider_error_message(int status, std::string_view body);

}  // namespace scrivlane::engines
