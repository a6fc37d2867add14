/*
 * Builds HTTP clients that carry the application's user agent, and turns the body of a failed
 * provider answer into a message text.
 */
#include "engines/provider_http_client.h"

#include <fmt/format.h>

#include "base/build_info.h"
#include "base/json_reader.h"
#include "base/take_chars.h"
#include "base/utf.h"

namespace scrivlane::engines {

std::string provider_user_agent() { return fmt::format("Scrivlane/{}", base::kAppVersion); }

base::Result<std::shared_ptr<platform::HttpsClient>> provider_http_client(platform::HttpsClientSettings settings) {
  settings.user_agent = provider_user_agent();
  return platform::HttpsClient::build(std::move(settings));
}

std::string provider_error_message(int status, std::string_view body) {
  std::string message;
  bool found = false;
  if (std::optional<base::Json> value = base::parse_json(body); value && value->is_object()) {
    auto error = value->find("error");
    if (error != value->end() && error->is_object()) {
      auto inner = error->find("message");
      if (inner != error->end() && inner->is_string()) {
        message = inner->get<std::string>();
        // A blank message counts as found too: " \n\t " ends as "HTTP 500: " and the body is not
        // quoted instead.
        found = true;
      }
    }
    if (!found) {
      auto top = value->find("message");
      if (top != value->end() && top->is_string()) {
        message = top->get<std::string>();
        found = true;
      }
    }
  }
  // The cut comes before the trim, so leading white space uses up part of the 400 characters.
  if (!found) message = base::take_chars(body, 400);
  return fmt::format("HTTP {}: {}", status, base::trim_white_space(message));
}

}  // namespace scrivlane::engines
