#include "bridge/http_body.h"

#include <algorithm>
#include <cstring>

#include "base/utf.h"

namespace scrivlane::bridge {

namespace {

constexpr size_t kBodyRead = 8192;
constexpr size_t kMaxSizeLine = 1024;
constexpr HttpRefusal kMalformedChunks{400, "malformed chunked body"};
constexpr HttpRefusal kTooLarge{413, "payload too large"};

// The input of the chunk decoder: the bytes not yet consumed, refilled from the source.
class ChunkInput {
 public:
  ChunkInput(std::string_view received, ByteSource& source) : pending_(received), source_(source) {}

  // Reads one line of at most `max` bytes before its line feed into `line` (without the line
  // feed). A longer line is malformed.
  HttpResult<void> read_line(size_t max, std::string& line) {
    size_t scanned = 0;
    for (;;) {
      const std::string_view avail = view();
      const void* hit = std::memchr(avail.data() + scanned, '\n', avail.size() - scanned);
      if (hit != nullptr) {
        const size_t len = static_cast<size_t>(static_cast<const char*>(hit) - avail.data());
        if (len > max) return std::unexpected(kMalformedChunks);
        line.assign(avail.data(), len);
        pos_ += len + 1;
        return {};
      }
      if (avail.size() > max) return std::unexpected(kMalformedChunks);
      scanned = avail.size();
      if (auto ok = fill(); !ok) return ok;
    }
  }

  // Appends exactly `n` bytes to `out`.
  HttpResult<void> read_exact(uint64_t n, std::string& out) {
    while (n > 0) {
      if (view().empty()) {
        if (auto ok = fill(); !ok) return ok;
      }
      const std::string_view avail = view();
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, avail.size()));
      out.append(avail.data(), take);
      pos_ += take;
      n -= take;
    }
    return {};
  }

  // The next byte, consumed.
  HttpResult<char> next() {
    if (view().empty()) {
      if (auto ok = fill(); !ok) return std::unexpected(ok.error());
    }
    return pending_[pos_++];
  }

 private:
  std::string_view view() const { return std::string_view(pending_).substr(pos_); }

  // Reads up to 8,192 more bytes behind the bytes not yet consumed.
  HttpResult<void> fill() {
    pending_.erase(0, pos_);
    pos_ = 0;
    char chunk[kBodyRead];
    const ReadOutcome r = source_.read(chunk, kBodyRead);
    if (r.status != ReadStatus::Data) return std::unexpected(refusal_for_read(r.status));
    pending_.append(chunk, r.bytes);
    return {};
  }

  std::string pending_;
  size_t pos_ = 0;
  ByteSource& source_;
};

// Trims Unicode white space at both ends of valid UTF-8 `text`.
std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  // Forward over leading white space.
  while (begin < end) {
    size_t len = 0;
    if (!base::is_unicode_white_space(base::decode_utf8(text, begin, len))) break;
    begin += len;
  }
  // Backward: find the start of the last scalar value each time.
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t len = 0;
    if (!base::is_unicode_white_space(base::decode_utf8(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The chunk size of a size line (its final carriage return already removed).
HttpResult<uint64_t> chunk_size(std::string_view line) {
  std::string_view digits = line.substr(0, line.find(';'));
  if (!base::is_valid_utf8(digits)) return std::unexpected(kMalformedChunks);
  digits = trim_white_space(digits);
  if (digits.empty()) return std::unexpected(kMalformedChunks);
  uint64_t size = 0;
  bool overflow = false;
  for (char c : digits) {
    const int v = hex_value(c);
    if (v < 0) return std::unexpected(kMalformedChunks);
    if (size > (UINT64_MAX >> 4)) overflow = true;
    size = (size << 4) | static_cast<uint64_t>(v);
  }
  if (overflow) return std::unexpected(kTooLarge);
  return size;
}

}  // namespace

HttpResult<std::string> read_content_length_body(std::string_view received, ByteSource& source, uint64_t length) {
  const size_t total = static_cast<size_t>(length);
  size_t filled = std::min(total, received.size());
  std::string body(total, '\0');
  std::memcpy(body.data(), received.data(), filled);
  while (filled < total) {
    const ReadOutcome r = source.read(body.data() + filled, std::min(kBodyRead, total - filled));
    if (r.status != ReadStatus::Data) return std::unexpected(refusal_for_read(r.status));
    filled += r.bytes;
  }
  return body;
}

HttpResult<std::string> read_chunked_body(std::string_view received, ByteSource& source, const BridgeLimits& limits) {
  ChunkInput in(received, source);
  std::string body;
  std::string line;
  for (;;) {
    if (auto ok = in.read_line(kMaxSizeLine, line); !ok) return std::unexpected(ok.error());
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto size = chunk_size(line);
    if (!size) return std::unexpected(size.error());
    if (*size == 0) break;
    if (*size > limits.max_body - body.size()) return std::unexpected(kTooLarge);
    if (auto ok = in.read_exact(*size, body); !ok) return std::unexpected(ok.error());
    auto c = in.next();
    if (!c) return std::unexpected(c.error());
    if (*c == '\r') {
      c = in.next();
      if (!c) return std::unexpected(c.error());
    }
    if (*c != '\n') return std::unexpected(kMalformedChunks);
  }
  // Trailers: ignored, but bounded one by one and in all.
  size_t trailer_bytes = 0;
  for (;;) {
    if (auto ok = in.read_line(limits.max_head, line); !ok) return std::unexpected(ok.error());
    if (line.empty() || line == "\r") break;
    trailer_bytes += line.size();
    if (trailer_bytes > limits.max_head) return std::unexpected(HttpRefusal{431, "request head too large"});
  }
  return body;
}

}  // namespace scrivlane::bridge
