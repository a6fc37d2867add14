/*
 * Drives a real server over loopback sockets and compares what comes back on the wire.
 * ServerFixture starts it on a free port with a handler that records requests and echoes them. The
 * derived fixtures shorten the time limits, or log when handlers start and end and hold one at a
 * gate. The usual path is to build a head with the port and token, send it on a fresh connection
 * and read until the server closes. Connections that hold a slot are closed before the end of a
 * test, because stopping the server waits for them.
 */
#include "bridge/bridge_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "base/named_thread.h"
#include "bridge/testing/loopback.h"

namespace scrivlane::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::connect_loopback;
using testing::parse_answer;
using testing::read_exactly;
using testing::read_until_close;
using testing::request_head;
using testing::send_bytes;

constexpr std::string_view kToken = "t0k3n-abc";

// What the recording handler answers for a request: its method, target and body (or, for a
// long body, its length).
json served(std::string_view method, std::string_view target, std::string_view body) {
  json v = {{"method", method}, {"target", target}, {"bytes", body.size()}};
  // Above 64 bytes only the length is echoed, so a body of 1 MiB need not travel back; a test that
  // cares about such content looks into seen().
  if (body.size() <= 64) v["body"] = body;
  return v;
}

// The expected body as text, built from the same value the handler answers with, so that it can be
// compared with the bytes received.
std::string served_text(std::string_view method, std::string_view target, std::string_view body) {
  return base::compact_json(served(method, target, body));
}

std::string error_text(std::string_view message) { return base::compact_json(json{{"error", message}}); }

// A server on an ephemeral loopback port whose handler records every request and answers
// `served(...)`, unless a test installs its own behaviour.
class ServerFixture : public ::testing::Test {
 protected:
  void start(BridgeLimits limits = {}) {
    // Fills in port_, which head, exchange and the connecting helpers use; they are of use only
    // after start.
    SocketFd listener = testing::open_loopback_listener(port_);
    ASSERT_TRUE(listener.valid());
    auto server = BridgeServer::start(
        std::string(kToken),
        [this](const BridgeRequest& r) -> BridgeReply {
          {
            // Requests outside the turns are handled on several threads at once. Recording comes
            // before behaviour_ runs, so a request whose handler throws is recorded too.
            std::lock_guard lock(mu_);
            seen_.push_back(r);
          }
          // Read without the lock, so a test installs its behaviour before it sends the first
          // request.
          if (behaviour_) return behaviour_(r);
          return BridgeReply{200, served(r.method, r.target, r.body)};
        },
        std::move(listener), limits);
    ASSERT_TRUE(server.has_value());
    server_ = std::move(*server);
  }
  // The handler uses behaviour_, mu_ and seen_, which are declared after server_ and therefore
  // destroyed before it. Stopping here ends the handler threads while those members, and the
  // members of derived fixtures, still exist.
  void TearDown() override {
    if (server_) server_->stop();
  }

  std::vector<BridgeRequest> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Sends `bytes` on a fresh connection (whole, or in writes of `piece` bytes) and reads the
  // answer until the server closes.
  std::string exchange(std::string_view bytes, size_t piece = 0) {
    SocketFd c = connect_loopback(port_);
    EXPECT_TRUE(c.valid());
    // The results of the sends are not checked: the server may refuse a request and close while
    // bytes are still on their way, as it does for a head that is too large.
    if (piece == 0) {
      send_bytes(c.get(), bytes);
    } else {
      // Without this the kernel may gather small writes into larger segments, and the byte by byte
      // rows would say little about heads arriving in pieces.
      int one = 1;
      ::setsockopt(c.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      for (size_t i = 0; i < bytes.size(); i += piece) send_bytes(c.get(), bytes.substr(i, piece));
    }
    return read_until_close(c.get());
  }

  std::string head(std::string_view method, std::string_view target, const std::vector<std::string>& extra = {}) {
    return request_head(method, target, port_, kToken, extra);
  }

  // A head of exactly `size` bytes, its end included.
  std::string head_of_size(size_t size) {
    std::string h = head("GET", "/pad", {"X-Pad: "});
    // The padding goes in before the last four bytes, which are the line end and the empty line.
    // `size` must not be below the length of the bare head, or the unsigned difference wraps to a
    // huge count.
    h.insert(h.size() - 4, size - h.size(), 'p');
    return h;
  }

  uint16_t port_ = 0;
  std::unique_ptr<BridgeServer> server_;
  std::function<BridgeReply(const BridgeRequest&)> behaviour_;
  std::mutex mu_;
  std::vector<BridgeRequest> seen_;
};

// Encodes the chunks in order: {"hel", "lo"} becomes "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n". Sizes are
// written in hex. An empty string among the chunks would write a size of 0 and end the body there.
std::string chunked(const std::vector<std::string>& chunks, std::string_view eol = "\r\n") {
  std::string out;
  for (const std::string& c : chunks) out += fmt::format("{:x}{}{}{}", c.size(), eol, c, eol);
  out += fmt::format("0{}{}", eol, eol);
  return out;
}

// One server with the default limits answers all rows, each on its own connection, so a row also
// shows that the refusals before it left the server able to serve.
TEST_F(ServerFixture, AnswersEveryRequestAsTabled) {
  start();
  const std::string port = std::to_string(port_);
  const std::string auth = fmt::format("Authorization: Bearer {}", kToken);
  // Exactly the default max_body: this many bytes are accepted and one more is refused.
  const std::string mib(1048576, 'm');
  struct Row {
    std::string name;
    std::string request;
    int status;
    std::string body;
    size_t piece = 0;
  };
  // Ends each line with CR LF and adds the empty line. Unlike head it adds neither Host nor
  // Authorization, so a row can leave them out, repeat them or spell them differently.
  auto raw = [&](std::vector<std::string> lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out + "\r\n";
  };
  const std::string te = "Transfer-Encoding: chunked";
  // Numbers behind the limit rows: a head may end at byte 16,388, four past max_head, the length
  // of its closing CR LF CR LF. The size line "3;" with 1,021 characters and its CR makes 1,024
  // bytes; with 1,023 characters it is too long. Decimal 18446744073709551616 and hex
  // 10000000000000000 are both 2 to the 64th, one more than 64 bits hold. The two trailers of
  // about 9,000 bytes each fit alone but not together.
  const std::vector<Row> rows = {
      {"served", head("GET", "/context"), 200, served_text("GET", "/context", "")},
      // The order of the checks: each request has two faults, the earlier check answers.
      {"head before host", raw({"GET  / HTTP/1.1", "Host: nowhere"}), 400, error_text("malformed request head")},
      {"host before origin", raw({"GET / HTTP/1.1", "Host: nowhere", "Origin: http://x", auth}), 403,
       error_text("forbidden host")},
      {"origin before token", raw({"GET / HTTP/1.1", "Host: 127.0.0.1:" + port, "Origin: http://x"}), 403,
       error_text("browser origin refused")},
      {"token before framing", raw({"POST /inject HTTP/1.1", "Host: 127.0.0.1:" + port, "Transfer-Encoding: gzip"}),
       401, error_text("unauthorized")},
      {"413 before 417", head("POST", "/inject", {"Content-Length: 1048577", "Expect: wait"}), 413,
       error_text("payload too large")},
      // Host.
      {"localhost in capitals", raw({"GET /h HTTP/1.1", "Host: LOCALHOST:" + port, auth}), 200,
       served_text("GET", "/h", "")},
      {"no host", raw({"GET / HTTP/1.1", auth}), 403, error_text("forbidden host")},
      {"host without port", raw({"GET / HTTP/1.1", "Host: 127.0.0.1", auth}), 403, error_text("forbidden host")},
      {"ipv6 loopback", raw({"GET / HTTP/1.1", "Host: [::1]:" + port, auth}), 403, error_text("forbidden host")},
      {"another port", raw({"GET / HTTP/1.1", fmt::format("Host: 127.0.0.1:{}", port_ + 1), auth}), 403,
       error_text("forbidden host")},
      {"two hosts", head("GET", "/", {"Host: 127.0.0.1:" + port}), 403, error_text("forbidden host")},
      // Origin and token.
      {"empty origin", head("GET", "/", {"Origin:"}), 403, error_text("browser origin refused")},
      {"bearer in lower case",
       raw({"GET / HTTP/1.1", "Host: 127.0.0.1:" + port, fmt::format("Authorization: bearer {}", kToken)}), 401,
       error_text("unauthorized")},
      {"no token", raw({"GET / HTTP/1.1", "Host: 127.0.0.1:" + port}), 401, error_text("unauthorized")},
      {"two right tokens", head("GET", "/", {auth}), 401, error_text("unauthorized")},
      {"another token", raw({"GET / HTTP/1.1", "Host: 127.0.0.1:" + port, auth + "x"}), 401,
       error_text("unauthorized")},
      // Head size: an end within the first 16,388 bytes is found however the bytes arrive.
      {"20,000 bytes without an end", std::string(20000, 'a'), 431, error_text("request head too large")},
      {"end at byte 16,388 whole", head_of_size(16388), 200, served_text("GET", "/pad", "")},
      {"end at byte 16,388 in 4,096-byte writes", head_of_size(16388), 200, served_text("GET", "/pad", ""), 4096},
      {"end at byte 16,388 byte by byte", head_of_size(16388), 200, served_text("GET", "/pad", ""), 1},
      {"end at byte 16,389", head_of_size(16389), 431, error_text("request head too large")},
      {"line feeds only",
       fmt::format("GET /lf HTTP/1.1\nHost: 127.0.0.1:{}\nAuthorization: Bearer {}\n\n", port, kToken), 200,
       served_text("GET", "/lf", "")},
      // Request line and header lines.
      {"HTTP/1.0", raw({"GET /old HTTP/1.0", "Host: 127.0.0.1:" + port, auth}), 200, served_text("GET", "/old", "")},
      {"method in lower case", raw({"get / HTTP/1.1", "Host: 127.0.0.1:" + port, auth}), 400,
       error_text("malformed request head")},
      {"two spaces", raw({"GET  / HTTP/1.1", "Host: 127.0.0.1:" + port, auth}), 400,
       error_text("malformed request head")},
      {"trailing space", raw({"GET / HTTP/1.1 ", "Host: 127.0.0.1:" + port, auth}), 400,
       error_text("malformed request head")},
      {"version HTTP/2", raw({"GET / HTTP/2.0", "Host: 127.0.0.1:" + port, auth}), 400,
       error_text("malformed request head")},
      {"folded line", head("GET", "/", {"X-A: 1", " folded"}), 400, error_text("malformed request head")},
      {"no colon", head("GET", "/", {"X-A 1"}), 400, error_text("malformed request head")},
      {"head not utf-8", head("GET", "/", {"X-A: \xff"}), 400, error_text("malformed request head")},
      // Content-Length.
      {"content-length twice alike", head("POST", "/b", {"Content-Length: 5", "Content-Length: 5"}) + "hello", 200,
       served_text("POST", "/b", "hello")},
      {"content-length 5 and 05", head("POST", "/b", {"Content-Length: 5", "Content-Length: 05"}) + "hello", 400,
       error_text("conflicting content-length")},
      {"content-length +5", head("POST", "/b", {"Content-Length: +5"}) + "hello", 400,
       error_text("invalid content-length")},
      {"content-length empty", head("POST", "/b", {"Content-Length:"}), 400, error_text("invalid content-length")},
      {"content-length past 64 bits", head("POST", "/b", {"Content-Length: 18446744073709551616"}), 413,
       error_text("payload too large")},
      {"content-length 1,048,577 without a body", head("POST", "/b", {"Content-Length: 1048577"}), 413,
       error_text("payload too large")},
      {"content-length 0", head("POST", "/b", {"Content-Length: 0"}), 200, served_text("POST", "/b", "")},
      {"body not utf-8", head("POST", "/b", {"Content-Length: 2"}) + "\xc3\x28", 400, error_text("body is not utf-8")},
      // Chunked.
      {"CHUNKED with extensions, line feeds only",
       head("POST", "/c", {"Transfer-Encoding: CHUNKED"}) + "3;x=1\nabc\n2 ; y\nde\n0;z\nT: 1\n\n", 200,
       served_text("POST", "/c", "abcde")},
      {"chunked, gzip", head("POST", "/c", {"Transfer-Encoding: chunked, gzip"}), 501,
       error_text("unsupported transfer-encoding")},
      {"two transfer-encodings", head("POST", "/c", {te, te}), 501, error_text("unsupported transfer-encoding")},
      {"gzip", head("POST", "/c", {"Transfer-Encoding: gzip"}), 501, error_text("unsupported transfer-encoding")},
      {"both framings", head("POST", "/c", {te, "Content-Length: 3"}), 400,
       error_text("both content-length and transfer-encoding")},
      {"bad hex", head("POST", "/c", {te}) + "3g\r\nabc\r\n0\r\n\r\n", 400, error_text("malformed chunked body")},
      {"size line over 1,024 bytes", head("POST", "/c", {te}) + "3;" + std::string(1023, 'e') + "\r\nabc\r\n0\r\n\r\n",
       400, error_text("malformed chunked body")},
      {"size line of 1,024 bytes", head("POST", "/c", {te}) + "3;" + std::string(1021, 'e') + "\r\nabc\r\n0\r\n\r\n",
       200, served_text("POST", "/c", "abc")},
      {"no line end after the data", head("POST", "/c", {te}) + "3\r\nabcd\r\n0\r\n\r\n", 400,
       error_text("malformed chunked body")},
      {"size past 64 bits", head("POST", "/c", {te}) + "10000000000000000\r\n", 413, error_text("payload too large")},
      {"chunks adding up to 1,048,576", head("POST", "/c", {te}) + chunked({mib.substr(0, 1000), mib.substr(1000)}),
       200, served_text("POST", "/c", mib)},
      {"chunks adding up to 1,048,577", head("POST", "/c", {te}) + chunked({mib, "m"}), 413,
       error_text("payload too large")},
      {"trailers over 16,384 bytes in all",
       head("POST", "/c", {te}) + "0\r\nA: " + std::string(9000, 'a') + "\r\nB: " + std::string(9000, 'b') + "\r\n\r\n",
       431, error_text("request head too large")},
      {"a character split across chunks", head("POST", "/c", {te}) + "1\r\n\xe4\r\n2\r\n\xb8\xad\r\n0\r\n\r\n", 200,
       served_text("POST", "/c", "\xe4\xb8\xad")},
      {"chunked body not utf-8", head("POST", "/c", {te}) + "1\r\n\xe4\r\n0\r\n\r\n", 400,
       error_text("body is not utf-8")},
      // Expect.
      {"100-continue without a body", head("POST", "/e", {"Expect: 100-continue", "Content-Length: 0"}), 200,
       served_text("POST", "/e", "")},
      {"100-CONTINUE without a body", head("POST", "/e", {"Expect: 100-CONTINUE"}), 200, served_text("POST", "/e", "")},
      {"two expects", head("POST", "/e", {"Expect: 100-continue", "Expect: 100-continue"}), 400,
       error_text("repeated header")},
      {"another expectation", head("POST", "/e", {"Expect: later"}), 417, error_text("unsupported expectation")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto answer = parse_answer(exchange(row.request, row.piece));
    // Without an answer there is nothing to compare, and the assertion ends the whole table, not
    // just this row.
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(answer->fault, "");
    EXPECT_EQ(answer->status, row.status);
    EXPECT_EQ(answer->body, row.body);
  }
  // The handler saw the long body byte for byte.
  bool long_body_seen = false;
  // The matching request sent it as chunks of 1,000 and 1,047,576 bytes, and its echo gave only
  // the length.
  for (const BridgeRequest& r : seen()) long_body_seen = long_body_seen || r.body == mib;
  EXPECT_TRUE(long_body_seen);
}

TEST_F(ServerFixture, AnswersEveryStatusWithItsReasonPhrase) {
  // The path carries the status wanted: "/409" makes the handler answer 409. The handler must
  // therefore only be sent paths that are a slash and a number.
  behaviour_ = [](const BridgeRequest& r) {
    return BridgeReply{static_cast<uint16_t>(std::stoi(r.target.substr(1))), json::object()};
  };
  start();
  // 418 is here as a status for which the server has no phrase of its own; it writes "Unknown".
  const std::pair<int, std::string_view> cases[] = {
      {200, "OK"}, {404, "Not Found"}, {409, "Conflict"}, {500, "Internal Server Error"}, {418, "Unknown"}};
  for (const auto& [status, reason] : cases) {
    auto answer = parse_answer(exchange(head("GET", "/" + std::to_string(status))));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status_line, fmt::format("HTTP/1.1 {} {}", status, reason));
    EXPECT_EQ(answer->body, "{}");
  }
}

// Sends the head with Expect, waits for the interim answer, then the body.
TEST_F(ServerFixture, ContinueArrivesBeforeTheBodyIsSent) {
  start();
  const std::string continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    std::string head;
    std::string body;
  };
  // The expectation is matched without regard to case, and the interim answer comes for a body
  // with a length as well as for a chunked one.
  const Case cases[] = {
      {head("POST", "/x", {"Expect: 100-continue", "Content-Length: 5"}), "hello"},
      {head("POST", "/x", {"Expect: 100-CONTINUE", "Content-Length: 5"}), "hello"},
      {head("POST", "/x", {"Expect: 100-continue", "Transfer-Encoding: chunked"}), chunked({"hel", "lo"})},
  };
  for (const Case& c : cases) {
    SocketFd client = connect_loopback(port_);
    ASSERT_TRUE(send_bytes(client.get(), c.head));
    // Reads just the interim answer, so that the final one is left whole for the read below. A
    // server that waited for the body first would send nothing here.
    EXPECT_EQ(read_exactly(client.get(), continue_line.size()), continue_line);
    ASSERT_TRUE(send_bytes(client.get(), c.body));
    auto answer = parse_answer(read_until_close(client.get()));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->fault, "");
    EXPECT_EQ(answer->body, served_text("POST", "/x", "hello"));
  }
}

TEST_F(ServerFixture, ASecondRequestOnAConnectionIsNeverHandled) {
  start();
  // Both heads go out in one write, so the second may already be with the server while it answers
  // the first. exchange reads until the close, so an answer to the second would be seen as well.
  const std::string two = head("GET", "/first") + head("GET", "/second");
  auto answer = parse_answer(exchange(two));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, served_text("GET", "/first", ""));
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].target, "/first");
}

TEST_F(ServerFixture, AHandlerThatThrowsIsAnswered500AndTheTurnsGoOn) {
  behaviour_ = [](const BridgeRequest& r) -> BridgeReply {
    if (r.body == "boom") throw std::runtime_error("boom");
    return BridgeReply{200, served(r.method, r.target, r.body)};
  };
  start();
  auto failed = parse_answer(exchange(head("POST", "/inject", {"Content-Length: 4"}) + "boom"));
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, error_text("internal error"));
  // This request needs the turn the throwing one held. Had that ticket not been released, it would
  // wait and get no answer.
  auto next = parse_answer(exchange(head("POST", "/inject", {"Content-Length: 2"}) + "ok"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, served_text("POST", "/inject", "ok"));
}

TEST_F(ServerFixture, AReplyThatIsNotUtf8IsWrittenAsAnEmptyObject) {
  // The byte 0xff occurs nowhere in valid UTF-8, so this value cannot be written as it stands; the
  // client still gets a well-formed answer.
  behaviour_ = [](const BridgeRequest&) { return BridgeReply{200, json{{"text", "\xff"}}}; };
  start();
  auto answer = parse_answer(exchange(head("GET", "/")));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->fault, "");
  EXPECT_EQ(answer->body, "{}");
}

// --- time ----------------------------------------------------------------------------------------

class TimeFixture : public ServerFixture {
 protected:
  // Three short limits, each with a different value; the limits not named keep their defaults. The
  // initialisers must follow the order in which BridgeLimits declares its members.
  void SetUp() override { start(BridgeLimits{.request_time = 300ms, .first_byte_time = 200ms, .head_time = 250ms}); }

  // Sends `first`, then `trickle` one byte every 50 ms, and answers the time from the connection
  // to the server's close, with the answer.
  std::pair<std::chrono::milliseconds, std::string> stall(std::string_view first, std::string_view trickle = {}) {
    // Taken before the connection exists. The server starts counting later, so the time measured
    // here cannot come out below the limit it applied.
    const auto t0 = std::chrono::steady_clock::now();
    SocketFd c = connect_loopback(port_);
    if (!first.empty()) {
      EXPECT_TRUE(send_bytes(c.get(), first));
    }
    for (char ch : trickle) {
      std::this_thread::sleep_for(50ms);
      // A look without waiting. Sending into a connection the server has already closed can draw a
      // reset, and a reset may discard an answer that was not read yet.
      pollfd p{c.get(), POLLIN, 0};
      if (::poll(&p, 1, 0) != 0) break;  // the answer (or the close) is on its way: stop sending
      if (!send_bytes(c.get(), std::string_view(&ch, 1))) break;
    }
    bool closed = false;
    // The 5 s keep a server that does not close from hanging the test; `closed` tells a real close
    // from that time running out.
    std::string got = read_until_close(c.get(), 5s, &closed);
    EXPECT_TRUE(closed);
    return {std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0), got};
  }
};

TEST_F(TimeFixture, AStalledBodyIsAnswered408AtTheDeadline) {
  const std::string trickle(20, 'x');  // 1 s of bytes, longer than the request time
  // Neither body can become complete: 100 and hex ff, which is 255, bytes are announced, while at
  // most 3 and the 20 trickled ones are sent.
  const std::pair<std::string, std::string> cases[] = {
      {"stalled length body", head("POST", "/b", {"Content-Length: 100"}) + "abc"},
      {"stalled chunked body", head("POST", "/b", {"Transfer-Encoding: chunked"}) + "ff\r\nabc"},
  };
  for (const auto& [name, first] : cases) {
    // The trickling run shows that the deadline belongs to the whole request: if every byte
    // restarted it, the answer would come only after the trickle had ended.
    for (bool trickling : {false, true}) {
      SCOPED_TRACE(name + (trickling ? ", a byte every 50 ms" : ""));
      const auto [elapsed, got] = stall(first, trickling ? std::string_view(trickle) : std::string_view());
      auto answer = parse_answer(got);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, 408);
      EXPECT_EQ(answer->body, error_text("request timeout"));
      EXPECT_GE(elapsed, 300ms);
    }
  }
  // A body that stayed incomplete did not reach the handler in any of the four runs.
  EXPECT_TRUE(seen().empty());
}

TEST_F(TimeFixture, ASilentConnectionOrASlowHeadIsClosedWithoutAnAnswer) {
  const std::string trickle(40, 'x');  // 2 s of bytes
  struct Case {
    std::string name;
    std::string first;
    bool trickling;
    std::chrono::milliseconds bound;
  };
  // The silent connection is measured against the limit for the first byte. The other two have
  // sent one, so the limit for the head applies to them.
  const Case cases[] = {
      {"nothing sent", "", false, 200ms},
      {"a stalled head", "GET / HTTP/1.1\r\n", false, 250ms},
      {"a head a byte every 50 ms", "GET / HTTP/1.1\r\nX-Slow: ", true, 250ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [elapsed, got] = stall(c.first, c.trickling ? std::string_view(trickle) : std::string_view());
    EXPECT_EQ(got, "");
    EXPECT_GE(elapsed, c.bound);
    // The trickle alone lasts 40 times 50 ms, which is 2 s. A limit restarted by every byte would
    // run past this bound.
    EXPECT_LT(elapsed, 2s);
  }
  EXPECT_TRUE(seen().empty());
}

// The request time as the application runs it: 10 s. Registered with the label "slow" (a test of
// its own, `bridge_slow`); the ordinary run skips it.
TEST_F(ServerFixture, SlowAHeadFollowedByNothingIsAnswered408AfterTenSeconds) {
  if (std::getenv("SCRIVLANE_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set SCRIVLANE_SLOW_TESTS to run";
  start();
  const auto t0 = std::chrono::steady_clock::now();
  SocketFd c = connect_loopback(port_);
  ASSERT_TRUE(send_bytes(c.get(), head("POST", "/b", {"Content-Length: 4"})));
  // The read needs a limit of its own well past the 10 s, or it would give up before the answer is
  // due.
  auto answer = parse_answer(read_until_close(c.get(), 30s));
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 408);
  EXPECT_GE(elapsed, 10s);
  EXPECT_LT(elapsed, 20s);
}

// --- the cap -------------------------------------------------------------------------------------

// A connection whose head has arrived and whose body the server waits for, so that it holds a
// slot: its interim answer shows that a connection thread took it.
SocketFd holding_a_slot(uint16_t port) {
  SocketFd c = connect_loopback(port);
  EXPECT_TRUE(
      send_bytes(c.get(), request_head("POST", "/b", port, kToken, {"Expect: 100-continue", "Content-Length: 10"})));
  // 25 is the length of the interim answer. Once it has been read the slot is surely taken, and
  // since the 10 bytes of body are not sent, it stays taken until the caller closes the connection
  // or the request time ends.
  EXPECT_EQ(read_exactly(c.get(), 25), "HTTP/1.1 100 Continue\r\n\r\n");
  return c;
}

TEST_F(ServerFixture, TheSeventeenthRequestIsBusyAtOnce) {
  // Long enough that no held request times out and frees its slot while the test is running.
  start(BridgeLimits{.request_time = 60s});
  std::vector<SocketFd> held;
  // 16 is the default max_connections. Each call returns only when its slot is taken, so all of
  // them are in use after the loop.
  for (int i = 0; i < 16; ++i) held.push_back(holding_a_slot(port_));
  SocketFd extra = connect_loopback(port_);
  ASSERT_TRUE(send_bytes(extra.get(), head("GET", "/busy")));
  auto busy = parse_answer(read_until_close(extra.get(), 5s));
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(busy->fault, "");
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, error_text("busy"));

  // Once one of the 16 has closed (its thread parked again), a new connection is served.
  held.front().reset();
  std::optional<testing::WireAnswer> answer;
  // The slot becomes free only after the server's thread has noticed the close, so a 503 is
  // expected for a moment. 200 attempts with 10 ms between them allow about 2 s for it.
  for (int attempt = 0; attempt < 200; ++attempt) {
    answer = parse_answer(exchange(head("GET", "/after")));
    if (answer && answer->status != 503) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  held.clear();  // the held connections end, so the server can stop
}

TEST_F(ServerFixture, ConnectionsWaitingForTheirHeadsHoldNoSlot) {
  start();
  // 40 connections that send nothing and 16 that sent part of a head: none holds a slot.
  std::vector<SocketFd> waiting;
  // With the 16 below this makes 56 connections: more than the 16 slots, but under the default of
  // 128 waiting heads, so none is closed to make room.
  for (int i = 0; i < 40; ++i) waiting.push_back(connect_loopback(port_));
  for (int i = 0; i < 16; ++i) {
    waiting.push_back(connect_loopback(port_));
    ASSERT_TRUE(send_bytes(waiting.back().get(), "POST /inject HTTP/1.1\r\nHost: "));
  }
  for (int i = 0; i < 3; ++i) {
    auto answer = parse_answer(exchange(head("GET", "/served")));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, served_text("GET", "/served", ""));
  }
  // All 16 slots are there for requests whose heads arrived.
  std::vector<SocketFd> held;
  // Each of these calls needs an interim answer, so the loop succeeds only if all 16 slots can be
  // held at the same time.
  for (int i = 0; i < 16; ++i) held.push_back(holding_a_slot(port_));
  // Closing them ends the bodies the server waits for; otherwise stopping it could take until
  // their request time of 10 s is over.
  held.clear();
  waiting.clear();
}

TEST_F(ServerFixture, OneMoreWaitingHeadThanAllowedClosesTheOneWaitingLongest) {
  // The time limits are far longer than the test, so a connection that closes was closed by the
  // cap of 4 and not by its time.
  start(BridgeLimits{.first_byte_time = 60s, .head_time = 60s, .max_waiting_heads = 4});
  std::vector<SocketFd> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect_loopback(port_));
  SocketFd fifth = connect_loopback(port_);
  bool closed = false;
  // The first to connect has waited longest. It is closed without a byte of answer when the fifth
  // arrives.
  EXPECT_EQ(read_until_close(idle.front().get(), 5s, &closed), "");
  EXPECT_TRUE(closed);
  // The newest is still waiting, and is served once its head arrives.
  ASSERT_TRUE(send_bytes(fifth.get(), head("GET", "/fifth")));
  auto answer = parse_answer(read_until_close(fifth.get(), 5s));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, served_text("GET", "/fifth", ""));
}

TEST_F(ServerFixture, AConnectionWithoutAThreadIsClosedWithoutAnAnswer) {
  start();
  // Set after start, because the accept thread is a NamedThread too and would fail with it. EAGAIN
  // is what thread creation reports when the system has no room for another.
  base::set_thread_start_failure_for_testing(EAGAIN);
  bool closed = false;
  SocketFd refused = connect_loopback(port_);
  ASSERT_TRUE(send_bytes(refused.get(), head("GET", "/none")));
  const std::string got = read_until_close(refused.get(), 5s, &closed);
  // Cleared once the connection has ended, as the setting is not tied to this server and the next
  // request needs a thread.
  base::set_thread_start_failure_for_testing(0);
  EXPECT_EQ(got, "");
  EXPECT_TRUE(closed);
  // Its slot was freed: the next connection gets a thread and is served.
  auto answer = parse_answer(exchange(head("GET", "/next")));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, served_text("GET", "/next", ""));
  // Only "/next" was recorded: the request that got no thread did not reach the handler.
  EXPECT_EQ(seen().size(), 1u);
}

// --- turns ---------------------------------------------------------------------------------------

// A handler log of "start {target}" and "end {target}" lines, with a gate that holds chosen
// requests inside the handler.
class TurnFixture : public ServerFixture {
 protected:
  // Installs the behaviour before the server starts. The log lines carry the body and not the
  // target, so that two requests to the same route can be told apart.
  void SetUp() override {
    behaviour_ = [this](const BridgeRequest& r) {
      log("start " + r.body);
      if (r.body == "hold") {
        std::unique_lock lock(gate_mu_);
        // The condition is checked before waiting, so a gate opened earlier lets the request
        // through at once.
        gate_cv_.wait(lock, [&] { return gate_open_; });
      }
      log("end " + r.body);
      return BridgeReply{200, served(r.method, r.target, r.body)};
    };
    start();
  }
  void log(std::string line) {
    std::lock_guard lock(log_mu_);
    log_.push_back(std::move(line));
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // The gate stays open from here on. A test that sends the body "hold" has to call this before it
  // ends, because stopping the server waits for that handler.
  void open_gate() {
    {
      std::lock_guard lock(gate_mu_);
      gate_open_ = true;
    }
    gate_cv_.notify_all();
  }

  // Sends a POST head for `target` with Expect and `length`, and waits for its interim answer:
  // the server then waits for its body.
  SocketFd waiting_for_body(size_t length, std::string_view target = "/inject") {
    SocketFd c = connect_loopback(port_);
    EXPECT_TRUE(
        send_bytes(c.get(), head("POST", target, {"Expect: 100-continue", fmt::format("Content-Length: {}", length)})));
    // After this the request has passed the checks but holds no turn ticket, as the ticket is
    // taken only once the body is complete.
    EXPECT_EQ(read_exactly(c.get(), 25), "HTTP/1.1 100 Continue\r\n\r\n");
    return c;
  }

  // Waits (up to 5 s) until the log holds `lines` lines.
  void wait_for_log(size_t lines) {
    // Gives up silently when the time is over, so callers compare the log themselves afterwards.
    for (int i = 0; i < 1000 && logged().size() < lines; ++i) std::this_thread::sleep_for(5ms);
  }

  std::mutex log_mu_;
  std::vector<std::string> log_;
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  bool gate_open_ = false;
};

TEST_F(TurnFixture, APostCompleteLaterWaitsForTheEarlierOnesHandler) {
  SocketFd a = connect_loopback(port_);
  ASSERT_TRUE(send_bytes(a.get(), head("POST", "/inject", {"Content-Length: 4"}) + "hold"));
  // Makes sure that the first request is inside its handler and holds the turn before the second
  // is sent; otherwise the second could be complete first.
  wait_for_log(1);
  ASSERT_EQ(logged(), std::vector<std::string>{"start hold"});
  SocketFd b = connect_loopback(port_);
  // Goes to the other route on purpose: "/mask" and "/inject" share one order of turns.
  ASSERT_TRUE(send_bytes(b.get(), head("POST", "/mask", {"Content-Length: 1"}) + "B"));
  // Gives the second request time to arrive and line up. Had its handler run, the log would now
  // hold more than one line.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(logged(), std::vector<std::string>{"start hold"}) << "B's handler ran beside A's";
  open_gate();
  auto answer_a = parse_answer(read_until_close(a.get()));
  auto answer_b = parse_answer(read_until_close(b.get()));
  ASSERT_TRUE(answer_a && answer_b);
  EXPECT_EQ(answer_a->body, served_text("POST", "/inject", "hold"));
  EXPECT_EQ(answer_b->body, served_text("POST", "/mask", "B"));
  // The pairs do not interleave, so the second handler started only after the first had returned.
  EXPECT_EQ(logged(), (std::vector<std::string>{"start hold", "end hold", "start B", "end B"}));
}

// The turn is taken once the body is here: a body on its way holds up no other request.
TEST_F(TurnFixture, ASlowMaskBodyDoesNotDelayAnInject) {
  SocketFd slow = waiting_for_body(5, "/mask");
  ASSERT_TRUE(send_bytes(slow.get(), "pa"));
  SocketFd gone = waiting_for_body(10);
  ASSERT_TRUE(send_bytes(gone.get(), "part"));

  // Two earlier requests are stuck in the middle of their bodies. If the turn were taken when the
  // head arrives, this one would have to wait for both.
  auto inject = parse_answer(exchange(head("POST", "/inject", {"Content-Length: 1"}) + "B"));
  ASSERT_TRUE(inject.has_value());
  EXPECT_EQ(inject->body, served_text("POST", "/inject", "B"));
  EXPECT_EQ(logged(), (std::vector<std::string>{"start B", "end B"}));

  // The slow body completes and is served after; the one that closes mid-body gets no answer.
  ASSERT_TRUE(send_bytes(slow.get(), "rt!"));
  auto mask = parse_answer(read_until_close(slow.get()));
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(mask->body, served_text("POST", "/mask", "part!"));
  ::shutdown(gone.get(), SHUT_WR);
  // Only the sending side was shut, after 4 of 10 bytes, so an answer could still be received; the
  // empty read shows that none was sent.
  EXPECT_EQ(read_until_close(gone.get()), "");
  EXPECT_EQ(logged(), (std::vector<std::string>{"start B", "end B", "start part!", "end part!"}));
}

TEST_F(TurnFixture, AGetIsServedWhileAPostsHandlerBlocks) {
  SocketFd a = connect_loopback(port_);
  ASSERT_TRUE(send_bytes(a.get(), head("POST", "/inject", {"Content-Length: 4"}) + "hold"));
  wait_for_log(1);
  ASSERT_EQ(logged(), std::vector<std::string>{"start hold"});
  // The gate is still shut, so getting an answer at all shows that a GET waits for no turn.
  auto get = parse_answer(exchange(head("GET", "/context")));
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->body, served_text("GET", "/context", ""));
  // A GET "/inject" and a POST "/inject/" are not turn requests either.
  auto other = parse_answer(exchange(head("POST", "/inject/", {"Content-Length: 1"}) + "o"));
  ASSERT_TRUE(other.has_value());
  // The trailing slash makes it another path for the turn predicate, so this POST too is answered
  // while the gate is shut.
  EXPECT_EQ(other->status, 200);
  open_gate();
  auto held = parse_answer(read_until_close(a.get()));
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->body, served_text("POST", "/inject", "hold"));
}

// Tests the predicate alone, without a server. The path has to match exactly, including case and a
// trailing slash, and a query is cut off first, even an empty one as in "/mask?".
TEST(RouteTurn, SelectsThePostsThatChangeThings) {
  const std::tuple<std::string_view, std::string_view, bool> cases[] = {
      {"POST", "/mask", true},     {"POST", "/inject", true}, {"POST", "/inject?x=1", true},
      {"POST", "/mask?", true},    {"GET", "/inject", false}, {"POST", "/Inject", false},
      {"POST", "/inject/", false}, {"PUT", "/inject", false}, {"POST", "/context", false},
  };
  for (const auto& [method, target, selected] : cases) {
    EXPECT_EQ(is_route_turn(method, target), selected) << method << " " << target;
  }
}

// --- curl ----------------------------------------------------------------------------------------

// Runs `command` through the shell and answers its standard output.
std::string run_command(const std::string& command) {
  // Stays empty when the shell cannot be started. The exit status of the command is dropped, so a
  // failing command shows only through its output.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(ServerFixture, CurlIsServed) {
  // A machine without curl skips the test instead of failing it.
  if (::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  start();
  const std::string url = fmt::format("http://127.0.0.1:{}", port_);
  const std::string auth = fmt::format("-H 'Authorization: Bearer {}'", kToken);

  EXPECT_EQ(run_command(fmt::format("curl -s {} {}/context", auth, url)), served_text("GET", "/context", ""));
  EXPECT_EQ(run_command(fmt::format("curl -s --http1.0 {} {}/old", auth, url)), served_text("GET", "/old", ""));

  // 300 KiB of UTF-8, chunked, with Expect: curl sends the body only once the interim answer
  // came (it would otherwise wait far longer than the request time).
  std::string text;
  while (text.size() < 300 * 1024) text += "dictated 文字 ";
  // An array and not a pointer to a literal, because mkstemp writes the name it chose over the six
  // X characters.
  char path[] = "/tmp/scrivlane-bridge-curl-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The temporary stream is flushed and closed at the end of this statement, before curl opens the
  // file.
  std::ofstream(path, std::ios::binary) << text;
  // --data-binary sends the file unchanged. The 60 s that curl waits for the interim answer exceed
  // the server's request time of 10 s, so a missing one fails the test instead of passing late.
  const std::string out = run_command(
      fmt::format("curl -s --expect100-timeout 60 -H 'Transfer-Encoding: chunked' -H 'Expect: 100-continue' "
                  "-H 'Content-Type: text/plain' {} --data-binary @{} {}/inject",
                  auth, path, url));
  // Removed before the checks, so that the file does not stay behind when one of them ends the
  // test.
  std::remove(path);
  EXPECT_EQ(out, served_text("POST", "/inject", text));
  const auto requests = seen();
  ASSERT_EQ(requests.size(), 3u);
  // The echo of a body this long holds only its length, so the content is compared here. Index 2
  // is this request, after the two GETs above.
  EXPECT_EQ(requests[2].body, text);
}

}  // namespace
}  // namespace scrivlane::bridge
