// The HTTPS client of every request the application sends to a web service.
//
// Server certificates are checked against the system's trust store; only "http" and "https" URLs
// are sent; a redirect is followed only when the request asks for it; no "Expect: 100-continue" is
// ever sent. A request is sent by the calling thread, which then holds an HttpsResponse: its status
// and head are known before any body byte is read, and the body is handed on in the pieces in which
// it arrives. A failure before the head is the error of HttpsClient::send; one after it is the error
// of HttpsResponse::read.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace scrivlane::platform {

// Prepares the HTTP library for the process. Called once by the process entry before any thread
// starts; calling it again (tests, clients) does nothing.
void init_https_globals();

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What a caller fixes before the client is built.
struct HttpsClientSettings {
  // Sent as "User-Agent" with every request; none when empty.
  std::string user_agent;
  // The default limit on establishing a connection (name lookup, connect, TLS handshake) for the
  // requests of this client; none means the library's own default.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Tests only: a PEM file of certificates trusted in place of the system's trust store.
  std::string trust_anchor_file;
};

struct HttpsRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order. A value holding a control character (other than a tab) refuses the request
  // before anything is sent.
  HttpHeaders headers;
  std::string body;
  // Follow 3xx answers that carry a Location, to "http" and "https" URLs only.
  bool follow_redirects = false;
  // Limits, each absent for none: establishing the connection (overrides the client's default),
  // from the start until the answer's head has arrived, from the head until the body's end, and
  // the longest time without any byte of the answer.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> head_timeout;
  std::optional<std::chrono::milliseconds> body_timeout;
  std::optional<std::chrono::milliseconds> silence_timeout;
};

// One answer whose head has arrived. Not thread-safe: one thread reads it at a time. Dropping it
// closes the connection.
class HttpsResponse {
 public:
  struct Transfer;
  explicit HttpsResponse(std::unique_ptr<Transfer> transfer);
  ~HttpsResponse();
  HttpsResponse(HttpsResponse&&) noexcept;
  HttpsResponse& operator=(HttpsResponse&&) noexcept;

  // The status code of the final answer.
  int status() const;
  // The answer's header lines, names in lower case, values without surrounding blanks.
  const HttpHeaders& headers() const;
  // The value of the first header named `name` (lower case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body's length as the answer states it ("Content-Length"); none when it states none.
  std::optional<uint64_t> content_length() const;

  // Copies the next body bytes into `buffer` (at most `capacity`, which must be above zero) as soon
  // as some are there and answers how many; 0 means that the body ended completely. A cut
  // connection, a broken framing or a passed body or silence limit is a failure with the library's
  // description.
  base::Result<size_t> read(char* buffer, size_t capacity);

  // Reads the rest of the body, at most `limit` bytes; `truncated` (when given) tells whether the
  // body went on after the limit.
  base::Result<std::string> read_all(size_t limit, bool* truncated = nullptr);

 private:
  std::unique_ptr<Transfer> transfer_;
};

class HttpsClient {
 public:
  // Builds a client, or fails with a description (for example an unreadable trust-anchor file).
  static base::Result<std::shared_ptr<HttpsClient>> build(HttpsClientSettings settings);

  // Sends `request` and waits for the answer's head. Fails, before the head, with a description:
  // an unusable or non-http(s) URL, an invalid header (the text names the header, never its value),
  // no connection, a TLS failure, a passed connect or head limit.
  base::Result<HttpsResponse> send(const HttpsRequest& request) const;

  const HttpsClientSettings& settings() const { return settings_; }

  explicit HttpsClient(HttpsClientSettings settings) : settings_(std::move(settings)) {}

 private:
  HttpsClientSettings settings_;
};

// Checks a header line before it is sent: the name a token of letters, digits and !#$%&'*+-.^_`|~,
// the value free of control characters other than the tab. The failure names the header only.
base::Result<void> check_header(std::string_view name, std::string_view value);

}  // namespace scrivlane::platform
