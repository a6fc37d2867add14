/*
 * Sends HTTP requests through libcurl on the calling thread and hands back each answer as soon as
 * its head is in. HttpsClient::send checks the URL and headers, sets up one Transfer and pumps it
 * until the head arrives; the HttpsResponse then owns that Transfer, and read pumps it further for
 * the body. The libcurl callbacks run inside the pump and leave status, headers and body bytes in
 * the Transfer. The connection is therefore driven only while a caller is waiting in send or read.
 */
#include "platform/https_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

namespace scrivlane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A transfer keeps at most this many body bytes waiting for its reader; beyond it the library
// pauses the connection until the reader has taken them.
constexpr size_t kPendingLimit = 64 * 1024;

bool is_token_char(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
  // separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for the negative values a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns a view into `s`, without a copy. Line ends are cut at the back only, which turns the
// blank line closing a header block into an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The scheme of `url` in lower case, or empty when it has none.
std::string url_scheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(url.substr(0, colon));
}

}  // namespace

void init_https_globals() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

base::Result<void> check_header(std::string_view name, std::string_view value) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return base::fail("invalid header name");
  }
  // A carriage return or line feed in a value would end the line and start another header, so
  // control characters are refused. The unsigned cast keeps bytes from 0x80 up from counting as
  // below 0x20. An empty value passes.
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return base::fail(fmt::format("invalid value for header \"{}\"", name));
  }
  return {};
}

// The state of one request from send to the end of its body. libcurl keeps pointers to this
// object, its error text and its body, so it lives behind a unique_ptr and must not be copied or
// moved itself.
struct HttpsResponse::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  std::string body;  // the request body, kept alive for the transfer

  bool follow = false;
  bool head_ready = false;
  bool done = false;
  // Set when on_body turns a chunk away; pump clears it and resumes the connection once the reader
  // has emptied `pending`.
  bool paused = false;
  CURLcode result = CURLE_OK;
  int status = 0;
  HttpHeaders headers;
  std::string pending;
  // Bytes before this offset have been read. With 5000 bytes pending and an offset of 3000, 2000
  // are unread.
  size_t pending_offset = 0;

  std::optional<Clock::time_point> head_deadline;
  std::optional<std::chrono::milliseconds> body_timeout;
  std::optional<Clock::time_point> body_deadline;
  std::optional<std::chrono::milliseconds> silence;
  Clock::time_point last_byte = Clock::now();

  // The easy handle leaves the multi handle before either is freed, and the header list goes last
  // because the easy handle refers to it.
  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (header_list != nullptr) curl_slist_free_all(header_list);
  }

  // Called by libcurl for each header line. Returning anything other than `n` would abort the
  // transfer.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t n = size * count;
    self->last_byte = Clock::now();
    std::string_view line(data, n);
    // A status line opens a new block, so headers of an interim answer or a followed redirect are
    // dropped here.
    if (line.starts_with("HTTP/")) {
      self->headers.clear();
      return n;
    }
    std::string_view content = trim(line);
    if (content.empty()) {
      // The end of one header block: the head is there once it is the final answer's.
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      if (code < 200) return n;
      if (self->follow && code >= 300 && code < 400) {
        // The library follows a redirect that names where to go; its block is not the head.
        bool located = std::any_of(self->headers.begin(), self->headers.end(),
                                   [](const auto& h) { return h.first == "location"; });
        // With following on, a 302 with a Location is passed over and the next block is awaited,
        // while a 304 without one counts as the final head.
        if (located) return n;
      }
      self->status = static_cast<int>(code);
      self->mark_head();
      return n;
    }
    size_t colon = content.find(':');
    if (colon != std::string_view::npos) {
      // Splits at the first colon only: "X-Time: 12:30" becomes "x-time" and "12:30".
      self->headers.emplace_back(lower(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1))));
    }
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t n = size * count;
    // Checked before the chunk is added, so the unread bytes can pass the limit by up to one
    // chunk. libcurl keeps a chunk answered with a pause and delivers it again after resuming.
    if (self->pending.size() - self->pending_offset >= kPendingLimit) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->last_byte = Clock::now();
    if (!self->head_ready) {
      long code = 0;
      curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
      self->status = static_cast<int>(code);
      self->mark_head();
    }
    if (self->pending_offset == self->pending.size()) {
      self->pending.clear();
      self->pending_offset = 0;
    }
    self->pending.append(data, n);
    return n;
  }

  // Both callbacks may come here; only the first call starts the body's clock. With a body limit
  // of 5 s and a head after 2 s, the deadline is 7 s after the start.
  void mark_head() {
    if (head_ready) return;
    head_ready = true;
    if (body_timeout) body_deadline = Clock::now() + *body_timeout;
  }

  std::string failure_text() const {
    std::string text = curl_easy_strerror(result);
    if (error_text[0] != '\0') text = fmt::format("{}: {}", text, error_text);
    return text;
  }

  // Runs the transfer until `ready` holds or it ends; fails when a limit passes.
  template <class Ready>
  base::Result<void> pump(Ready ready) {
    // Silence counts from the later of the last byte and the moment the reader came to wait.
    const Clock::time_point entered = Clock::now();
    // Success means only that `ready` holds or the transfer has ended, even if it ended in an
    // error. Callers must look at `result` themselves.
    while (!ready() && !done) {
      Clock::time_point now = Clock::now();
      // Time the caller spends between reads is not counted as silence: with a 30 s limit, a
      // reader returning at 60 s waits until 90 s, even if the last byte came at 10 s. The body
      // deadline is not moved this way.
      last_byte = std::max(last_byte, entered);
      if (!head_ready && head_deadline && now >= *head_deadline) return base::fail("timed out waiting for the answer");
      if (head_ready && body_deadline && now >= *body_deadline)
        return base::fail("timed out reading the answer's body");
      if (silence && now - last_byte >= *silence) return base::fail("timed out: the server sent nothing");
      if (paused && pending_offset == pending.size()) {
        // Cleared before resuming, because curl_easy_pause may call on_body at once, which can
        // pause again or deliver the awaited bytes. Hence the second look at `ready`.
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
        if (ready()) break;
      }
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) return base::fail(curl_multi_strerror(mc));
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) {
          done = true;
          result = msg->data.result;
        }
      }
      // Without this check the poll below could sleep although the awaited bytes are already here.
      if (ready() || done) break;
      // Wake at the nearest limit at the latest.
      std::chrono::milliseconds wait(1000);
      // Shortens the wait to the given limit and never lengthens it. The cast drops fractions, so
      // 1 ms is added to wake after the limit and not just before it: 0.4 ms left gives a wait of
      // 1 ms.
      auto bound = [&](std::optional<Clock::time_point> at) {
        if (!at) return;
        auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(*at - Clock::now()) + std::chrono::milliseconds(1);
        wait = std::clamp(left_ms, std::chrono::milliseconds(0), wait);
      };
      if (!head_ready) bound(head_deadline);
      if (head_ready) bound(body_deadline);
      if (silence) bound(last_byte + *silence);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    return {};
  }
};

HttpsResponse::HttpsResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defined here because destroying or moving the unique_ptr's target needs the complete Transfer
// type, which the header only declares.
HttpsResponse::~HttpsResponse() = default;
HttpsResponse::HttpsResponse(HttpsResponse&&) noexcept = default;
HttpsResponse& HttpsResponse::operator=(HttpsResponse&&) noexcept = default;

int HttpsResponse::status() const { return transfer_->status; }
const HttpHeaders& HttpsResponse::headers() const { return transfer_->headers; }

// The comparison is exact and stored names are lower case, so "Content-Type" finds nothing. The
// view points into the response and must not outlive it.
std::optional<std::string_view> HttpsResponse::header(std::string_view name) const {
  for (const auto& [n, v] : transfer_->headers) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<uint64_t> HttpsResponse::content_length() const {
  curl_off_t length = -1;
  // libcurl reports -1 when the length is unknown.
  if (curl_easy_getinfo(transfer_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return static_cast<uint64_t>(length);
}

// Pumps only when nothing is unread. Bytes received before a broken connection are handed out
// first, and the following read reports the failure. A capacity of 0 would look like the end of
// the body.
base::Result<size_t> HttpsResponse::read(char* buffer, size_t capacity) {
  Transfer& t = *transfer_;
  auto has_bytes = [&] { return t.pending_offset < t.pending.size(); };
  if (auto pumped = t.pump(has_bytes); !pumped) return std::unexpected(std::move(pumped.error()));
  if (has_bytes()) {
    size_t n = std::min(capacity, t.pending.size() - t.pending_offset);
    std::memcpy(buffer, t.pending.data() + t.pending_offset, n);
    t.pending_offset += n;
    return n;
  }
  if (t.result != CURLE_OK) return base::fail(t.failure_text());
  return size_t{0};
}

base::Result<std::string> HttpsResponse::read_all(size_t limit, bool* truncated) {
  std::string out;
  char buffer[8192];
  if (truncated != nullptr) *truncated = false;
  while (true) {
    // With a limit of 10000 the reads ask for at most 8192 bytes and then for what remains, so
    // `out` never grows past the limit and `room` cannot wrap below zero.
    size_t room = limit - out.size();
    if (room == 0) {
      // One byte more tells whether the body goes on.
      char probe = 0;
      // The probed byte is taken from the body and not returned. A failure here fails the whole
      // call, even with `limit` bytes in hand.
      auto more = read(&probe, 1);
      if (!more) return std::unexpected(std::move(more.error()));
      if (*more > 0 && truncated != nullptr) *truncated = true;
      return out;
    }
    auto n = read(buffer, std::min(room, sizeof buffer));
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return out;
    out.append(buffer, *n);
  }
}

base::Result<std::shared_ptr<HttpsClient>> HttpsClient::build(HttpsClientSettings settings) {
  init_https_globals();
  // Opening the file now reports a wrong path when the client is built, not at the first request.
  if (!settings.trust_anchor_file.empty() && !std::ifstream(settings.trust_anchor_file).good()) {
    return base::fail(fmt::format("cannot read the trust anchor file {}", settings.trust_anchor_file));
  }
  curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0)
    return base::fail("the HTTP library has no TLS support");
  return std::make_shared<HttpsClient>(std::move(settings));
}

base::Result<HttpsResponse> HttpsClient::send(const HttpsRequest& request) const {
  std::string scheme = url_scheme(request.url);
  if (scheme.empty()) return base::fail(fmt::format("invalid URL: {}", request.url));
  if (scheme != "http" && scheme != "https") return base::fail(fmt::format("URL scheme is not allowed: {}", scheme));
  for (const auto& [name, value] : request.headers) {
    if (auto ok = check_header(name, value); !ok) return std::unexpected(std::move(ok.error()));
  }

  // From here on the unique_ptr frees the handles and the list on every early return.
  auto t = std::make_unique<HttpsResponse::Transfer>();
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (t->multi == nullptr || t->easy == nullptr) return base::fail("the HTTP library could not start a request");
  CURL* e = t->easy;
  // CURLOPT_POSTFIELDS keeps only a pointer, so the body is copied here and must not change while
  // the transfer lives.
  t->body = request.body;
  t->follow = request.follow_redirects;

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_text);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.trust_anchor_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, settings_.trust_anchor_file.c_str());
    // Clears the certificate directory too, so that only the given file supplies trust anchors.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (!settings_.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  auto connect = request.connect_timeout ? request.connect_timeout : settings_.connect_timeout;
  // libcurl takes 0 as "use the default", so a limit of 0 ms is raised to 1 ms.
  if (connect)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, connect->count())));

  // Method names are matched exactly. GET and HEAD send no body, even if the request holds one;
  // every other method goes the POST way, with CUSTOMREQUEST replacing just the method word.
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
    // The explicit size lets the body contain zero bytes and be empty.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
  }

  // "Expect:" with no value keeps the library from ever sending "Expect: 100-continue".
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  for (const auto& [name, value] : request.headers) {
    // libcurl reads "Name:" as an order to leave the header out; "Name;" sends it with an empty
    // value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpsResponse::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpsResponse::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());

  Clock::time_point start = Clock::now();
  t->last_byte = start;
  if (request.head_timeout) t->head_deadline = start + *request.head_timeout;
  t->body_timeout = request.body_timeout;
  t->silence = request.silence_timeout;

  if (curl_multi_add_handle(t->multi, e) != CURLM_OK) return base::fail("the HTTP library could not start a request");
  HttpsResponse::Transfer& tr = *t;
  if (auto pumped = tr.pump([&] { return tr.head_ready; }); !pumped) return std::unexpected(std::move(pumped.error()));
  // The transfer ended without on_header or on_body marking a head: either it failed, or the
  // status code libcurl holds is taken as the answer. A code of 0 means none came.
  if (!tr.head_ready) {
    if (tr.result != CURLE_OK) return base::fail(tr.failure_text());
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (code == 0) return base::fail("the server sent no answer");
    tr.status = static_cast<int>(code);
    tr.head_ready = true;
  }
  // Only the pointer moves, so the addresses given to libcurl stay valid for the later reads.
  return HttpsResponse(std::move(t));
}

}  // namespace scrivlane::platform
