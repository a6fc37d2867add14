/*
 * Finds the end of a request head in a byte stream and splits the head into a request line and
 * headers. read_http_head asks its HeadAssembler for room, reads at most that much and appends it,
 * until the assembler reports the head complete or too large; the search for the end resumes near
 * the last one instead of starting over. parse_http_head expects only the bytes before that end.
 * Syntax errors get the same 400 answer.
 */
#include "bridge/http_head.h"

#include <algorithm>
#include <cstring>

#include "base/utf.h"

namespace scrivlane::bridge {

namespace {

constexpr size_t kHeadRead = 4096;
constexpr size_t kHeadStartCapacity = 1024;
constexpr HttpRefusal kMalformedHead{400, "malformed request head"};

// The end of the head in `buf` searched from `from`: (head end, body start), or none.
bool find_head_end(std::string_view buf, size_t from, size_t& head_end, size_t& body_start) {
  for (size_t i = from; i + 1 < buf.size(); ++i) {
    const void* hit = std::memchr(buf.data() + i, '\n', buf.size() - i);
    if (hit == nullptr) return false;
    i = static_cast<size_t>(static_cast<const char*>(hit) - buf.data());
    // A line feed at i ends the head when the next byte is a line feed ("\n\n" at i), or when it
    // is "\r\n" after "\r" ("\r\n\r\n" at i - 1).
    if (i + 1 < buf.size() && buf[i + 1] == '\n') {
      // "\r\n\r\n" beginning at i - 3 would have been found at its first line feed (i - 2).
      head_end = i;
      body_start = i + 2;
      return true;
    }
    if (i >= 1 && buf[i - 1] == '\r' && i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
      // In "A\r\n\r\nB" the hit is at 2, so the head ends at 1, before its carriage return, and
      // the body starts at 5.
      head_end = i - 1;
      body_start = i + 3;
      return true;
    }
  }
  return false;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Accepts exactly two spaces, and writes to `out` only once all three parts have passed.
bool parse_request_line(std::string_view line, HttpHead& out) {
  const size_t first = line.find(' ');
  if (first == line.npos) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == line.npos) return false;
  if (line.find(' ', second + 1) != line.npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return false;
  }
  if (target.empty()) return false;
  if (version.size() < 7 || !version.starts_with("HTTP/1.")) return false;
  out.method = method;
  out.target = target;
  out.version = version;
  return true;
}

bool parse_header_line(std::string_view line, HttpHead& out) {
  // Reads line[0], so the caller must pass a non-empty line. A leading blank, the old way to
  // continue a header, is refused.
  if (is_blank(line[0])) return false;
  const size_t colon = line.find(':');
  if (colon == line.npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  HttpHeader header;
  header.name.reserve(name.size());
  for (char c : name) {
    // A blank before the colon, as in "Host : x", is refused here too.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return false;
    header.name.push_back(ascii_lower(c));
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  header.value = value;
  out.headers.push_back(std::move(header));
  return true;
}

}  // namespace

// The four extra bytes hold the longest end, "\r\n\r\n", behind a head of max_head bytes.
HeadAssembler::HeadAssembler(const BridgeLimits& limits) : most_(limits.max_head + 4) {
  got_.buffer.reserve(std::min(kHeadStartCapacity, most_));
}

size_t HeadAssembler::room() const {
  if (state_ != State::Incomplete) return 0;
  // While the state is Incomplete the buffer is shorter than most_, so this is at least 1.
  return std::min(kHeadRead, most_ - got_.buffer.size());
}

HeadAssembler::State HeadAssembler::append(const char* bytes, size_t n) {
  // The buffer doubles from its start but never holds more than the most a head may take.
  const size_t needed = got_.buffer.size() + n;
  if (got_.buffer.capacity() < needed)
    got_.buffer.reserve(std::min(most_, std::max(needed, 2 * got_.buffer.capacity())));
  got_.buffer.append(bytes, n);
  // Searched before the size is checked, so an end that arrives with the last allowed byte still
  // counts.
  if (find_head_end(got_.buffer, searched_, got_.head_end, got_.body_start)) return state_ = State::Complete;
  // The next search starts where an end could begin that takes a new byte: three bytes back.
  searched_ = got_.buffer.size() >= 3 ? got_.buffer.size() - 3 : 0;
  if (got_.buffer.size() >= most_) state_ = State::TooLarge;
  return state_;
}

HttpResult<ReceivedHead> read_http_head(ByteSource& source, const BridgeLimits& limits) {
  HeadAssembler head(limits);
  char chunk[kHeadRead];
  for (;;) {
    const ReadOutcome r = source.read(chunk, head.room());
    if (r.status != ReadStatus::Data) return std::unexpected(refusal_for_read(r.status));
    switch (head.append(chunk, r.bytes)) {
      case HeadAssembler::State::Complete:
        return head.take();
      case HeadAssembler::State::TooLarge:
        return std::unexpected(kHeadTooLarge);
      case HeadAssembler::State::Incomplete:
        break;
    }
  }
}

HttpResult<HttpHead> parse_http_head(std::string_view head) {
  if (!base::is_valid_utf8(head)) return std::unexpected(kMalformedHead);
  HttpHead out;
  bool first = true;
  size_t start = 0;
  for (;;) {
    const size_t lf = head.find('\n', start);
    std::string_view line = head.substr(start, lf == head.npos ? head.npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (!parse_request_line(line, out)) return std::unexpected(kMalformedHead);
      first = false;
    } else if (!line.empty() && !parse_header_line(line, out)) {
      return std::unexpected(kMalformedHead);
    }
    if (lf == head.npos) break;
    start = lf + 1;
  }
  return out;
}

// Names are stored in lower case and compared byte by byte, so `name` must be lower case.
size_t HttpHead::count(std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const HttpHeader& h) { return h.name == name; }));
}

std::string_view HttpHead::first(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    // The first of repeated headers wins. A missing header and one with an empty value both give
    // an empty view; count tells them apart.
    if (h.name == name) return h.value;
  }
  return {};
}

}  // namespace scrivlane::bridge
