// The GTK shell's two URL schemes: the frontend served from the embedded table, decompressed per
// request, and the local-file scheme serving regular files of the file-access scope to the
// application's own content.
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "platform/gtk/gtk_shell.h"
#include "platform/shell/local_file_request.h"

namespace scrivlane::platform::gtk {

void GtkShell::on_frontend_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve_frontend(request);
}

void GtkShell::serve_frontend(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = config_.frontend.find(path ? path : "/");
  std::optional<std::string> bytes;
  if (file) {
    if (auto decompressed = decompress_embedded(file->brotli)) bytes = std::move(*decompressed);
  }
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file in the frontend: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The decompressed text moves into the stream's bytes without another copy.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  std::string mime(file->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void GtkShell::on_local_file_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve_local_file(request);
}

void GtkShell::serve_local_file(WebKitURISchemeRequest* request) {
  auto refuse = [request](const std::string& why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // Only the shell's own page reads files, and only for itself: a request of a view showing other
  // content, or one carrying another origin (a fetch of a foreign frame), is refused.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  std::optional<std::string_view> origin;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* o = soup_message_headers_get_one(headers, "Origin")) origin = o;
  }
  const std::optional<std::string>& dev_origin = config_.grant.dev_origin();
  if (!local_file_request_allowed(config_.grant.content_of(page ? page : "", kFrontendScheme), origin, kFrontendScheme,
                                  dev_origin ? std::optional<std::string_view>(*dev_origin) : std::nullopt)) {
    return refuse("the local-file scheme serves the application's own content only");
  }
  auto path = local_file_url_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) return refuse(path.error().text());
  auto file = file_access_.open(*path);
  if (!file) return refuse(file.error().text());
  const auto size = static_cast<gint64>(file->size);
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(file->path.c_str(), nullptr, 0, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  GInputStream* stream = g_unix_input_stream_new(file->release(), TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, mime ? mime : "application/octet-stream");
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page's own origin may read the response: the frontend's, or a development build's.
  const std::string allowed_origin = origin ? std::string(*origin) : std::string(kFrontendScheme) + "://localhost";
  soup_message_headers_append(out, "Access-Control-Allow-Origin", allowed_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_free(mime);
  g_free(type);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace scrivlane::platform::gtk
