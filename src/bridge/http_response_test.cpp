#include "bridge/http_response.h"

#include <sys/socket.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "bridge/testing/loopback.h"

namespace scrivlane::bridge {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(HttpResponse, OneAnswersExactBytes) {
  EXPECT_EQ(http_response_text(200, json{{"ok", true}}),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
            "{\"ok\":true}");
  EXPECT_EQ(
      http_response_text(418, json::object()),
      "HTTP/1.1 418 Unknown\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_EQ(http_response_text(413, error_body("payload too large")),
            "HTTP/1.1 413 Content Too Large\r\nContent-Type: application/json\r\nContent-Length: 29\r\n"
            "Connection: close\r\n\r\n{\"error\":\"payload too large\"}");
}

TEST(HttpResponse, TheLengthCountsBytesAndABadStringBecomesAnEmptyObject) {
  const std::string chinese = http_response_text(200, json{{"text", "中文"}});
  EXPECT_NE(chinese.find("Content-Length: 17\r\n"), std::string::npos) << chinese;  // 11 + 6 bytes
  EXPECT_TRUE(chinese.ends_with("{\"text\":\"中文\"}"));
  const std::string bad = http_response_text(200, json{{"text", "ok \xc3"}});
  EXPECT_TRUE(bad.ends_with("Content-Length: 2\r\nConnection: close\r\n\r\n{}")) << bad;
}

// A connected pair of local sockets: the "server" end is drained, the other plays the client.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server.reset(fds[0]);
    client.reset(fds[1]);
  }
  SocketFd server;
  SocketFd client;
};

std::chrono::milliseconds time_to_drain(SocketFd server, std::chrono::milliseconds time, size_t bytes) {
  const auto t0 = std::chrono::steady_clock::now();
  drain_and_close(std::move(server), time, bytes);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(DrainAndClose, EndsAtTheTimeThePeersCloseOrTheByteCount) {
  {
    // A silent client: closed once the time has passed, and it sees the sending side shut.
    Pair p;
    EXPECT_GE(time_to_drain(std::move(p.server), 200ms, 65536), 200ms);
    bool closed = false;
    EXPECT_EQ(testing::read_until_close(p.client.get(), 5s, &closed), "");
    EXPECT_TRUE(closed);
  }
  {
    // A client that closes: done at once, long before the time.
    Pair p;
    ASSERT_TRUE(testing::send_bytes(p.client.get(), "late bytes"));
    p.client.reset();
    EXPECT_LT(time_to_drain(std::move(p.server), 30s, 65536), 10s);
  }
  {
    // A client that keeps streaming: cut after 65,536 bytes, long before the time.
    Pair p;
    ASSERT_TRUE(testing::send_bytes(p.client.get(), std::string(65536, 's')));
    EXPECT_LT(time_to_drain(std::move(p.server), 30s, 65536), 10s);
  }
  {
    // One byte short of the count: the drain waits for the time.
    Pair p;
    ASSERT_TRUE(testing::send_bytes(p.client.get(), std::string(65535, 's')));
    EXPECT_GE(time_to_drain(std::move(p.server), 300ms, 65536), 300ms);
  }
}

TEST(DrainAndClose, AServedClientIsClosedAbout200MsAfterItsAnswer) {
  // Over TCP, as the server does it: the answer, then the drain of a client that neither sends
  // nor closes.
  uint16_t port = 0;
  SocketFd listener = testing::open_loopback_listener(port);
  ASSERT_TRUE(listener.valid());
  SocketFd client = testing::connect_loopback(port);
  SocketFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(server.valid());
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_http_response(server.get(), 200, json{{"ok", true}}).has_value());
  drain_and_close(std::move(server), 200ms, 65536);
  bool closed = false;
  const std::string got = testing::read_until_close(client.get(), 5s, &closed);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got, http_response_text(200, json{{"ok", true}}));
}

TEST(SendAll, AClosedPeerIsAnErrorNotASignal) {
  Pair p;
  p.client.reset();
  auto sent = send_all(p.server.get(), "hello");
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().is(EPIPE));
}

}  // namespace
}  // namespace scrivlane::bridge
