// Reading and parsing a request head.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge_limits.h"
#include "bridge/byte_source.h"
#include "bridge/http_refusal.h"

namespace scrivlane::bridge {

// The answer to a head without its end within max_head + 4 bytes.
inline constexpr HttpRefusal kHeadTooLarge{431, "request head too large"};

// The bytes of a head as received: the head text is `buffer[0, head_end)`, the bytes from
// `body_start` on are the first bytes of the body.
struct ReceivedHead {
  std::string buffer;
  size_t head_end = 0;
  size_t body_start = 0;

  std::string_view head() const { return std::string_view(buffer).substr(0, head_end); }
  std::string_view rest() const { return std::string_view(buffer).substr(body_start); }
};

// A head as its bytes arrive, one read after another: the end is looked for after each read.
class HeadAssembler {
 public:
  enum class State { Incomplete, Complete, TooLarge };

  explicit HeadAssembler(const BridgeLimits& limits);

  // How many bytes the next read may take: at most 4,096, and never so many that more than
  // max_head + 4 bytes arrive in all. 0 once the head is complete or too large.
  size_t room() const;
  // Adds `n` bytes read (n <= room()) and looks for the end of the head: the first "\r\n\r\n" or
  // "\n\n", whichever begins earlier. Without an end once max_head + 4 bytes have arrived, the
  // head is too large.
  State append(const char* bytes, size_t n);
  State state() const { return state_; }
  bool empty() const { return got_.buffer.empty(); }
  // The head received (once complete).
  ReceivedHead take() { return std::move(got_); }

 private:
  size_t most_;
  ReceivedHead got_;
  size_t searched_ = 0;  // bytes before this can start no end of head
  State state_ = State::Incomplete;
};

// Reads from `source` until the end of the head: the first "\r\n\r\n" or "\n\n", whichever
// begins earlier. Reads at most 4,096 bytes at a time and never more than max_head + 4 bytes in
// all, so a head whose end lies within the first max_head + 4 bytes is always found; when that
// many bytes have arrived without an end, answers 431 "request head too large". A timeout is
// answered 408; end of stream and other failures close without an answer.
HttpResult<ReceivedHead> read_http_head(ByteSource& source, const BridgeLimits& limits);

struct HttpHeader {
  std::string name;   // ASCII lower case
  std::string value;  // blanks and tabs removed at both ends

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<HttpHeader> headers;  // in the order received, repeats kept

  // The number of headers named `name` (lower case).
  size_t count(std::string_view name) const;
  // The value of the first header named `name`; empty when there is none.
  std::string_view first(std::string_view name) const;
};

// Parses a head text (without its end). The text must be valid UTF-8. Lines end at each line
// feed, one carriage return at the end of a line removed. The request line is exactly three
// parts split at single blanks: a method of one or more ASCII capitals, a target that is not
// empty, a version of at least seven characters beginning "HTTP/1.". Each further line is empty
// (skipped) or a header "name:value" whose name is not empty and holds no blank, tab, form feed
// or carriage return; a line beginning with a blank or tab (a folded line) or without a colon
// breaks the rules. Any violation is answered 400 "malformed request head".
HttpResult<HttpHead> parse_http_head(std::string_view head);

}  // namespace scrivlane::bridge
