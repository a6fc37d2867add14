/*
 * Translates between absolute file paths and local-file URLs, and builds the frontend's origin
 * string. local_file_url escapes a path behind the fixed scheme and host; local_file_path goes the
 * other way, checking scheme and host on the parsed URL before it decodes the path. Decoding comes
 * last and happens once, so a path survives the round trip unchanged.
 */
#include "platform/gtk/local_content.h"

#include <glib.h>

namespace scrivlane::platform::gtk {

namespace {

struct ParsedUri {
  std::string scheme;
  std::string host;
  std::string path;  // still percent-encoded
};

std::optional<ParsedUri> parse_uri(std::string_view url) {
  std::string text(url);
  // g_uri_parse reads up to the first NUL, so text behind one would be ignored unnoticed.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // G_URI_FLAGS_ENCODED leaves the escapes for local_file_path to decode; decoding in both places
  // would turn "%2541" into "A" instead of "%41".
  GUri* uri =
      g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr);
  if (!uri) return std::nullopt;
  ParsedUri out;
  if (const char* s = g_uri_get_scheme(uri)) out.scheme = s;
  if (const char* h = g_uri_get_host(uri)) out.host = h;
  if (const char* p = g_uri_get_path(uri)) out.path = p;
  g_uri_unref(uri);
  for (char& c : out.scheme) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

}  // namespace

std::string frontend_origin(std::string_view frontend_scheme) { return std::string(frontend_scheme) + "://localhost"; }

std::optional<std::string> local_file_path(std::string_view url) {
  auto uri = parse_uri(url);
  if (!uri || uri->scheme != kLocalFileScheme || uri->host != "localhost") return std::nullopt;
  // g_uri_unescape_string refuses an escaped NUL and any malformed escape.
  char* decoded = g_uri_unescape_string(uri->path.c_str(), nullptr);
  if (!decoded) return std::nullopt;
  std::string path(decoded);
  g_free(decoded);
  if (path.empty() || path[0] != '/') return std::nullopt;
  return path;
}

std::string local_file_url(std::string_view path) {
  std::string text(path);
  // FALSE escapes non-ASCII bytes too. An escaped "?" or "#" stays part of the path: "/a b?"
  // becomes "/a%20b%3F".
  char* escaped = g_uri_escape_string(text.c_str(), "/", FALSE);
  std::string out = std::string(kLocalFileScheme) + "://localhost" + escaped;
  g_free(escaped);
  return out;
}

}  // namespace scrivlane::platform::gtk
