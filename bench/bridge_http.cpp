// The bridge's HTTP server under load, its clients in a child process (this program started
// again with --client):
// - BM_BridgeHttpRequests: a 150-byte GET through the whole server from 8 client threads, a new
//   connection each, beside a bare accept–read–answer–close loop on a pool of 8 threads in the
//   same run, in alternating rounds whose best counts for each. Target: at least 20,000
//   requests per second and 70% of the bare loop, no 503. Counters: requests per second of
//   each, their ratio, busy answers, server CPU time per request.
// - BM_BridgeHeldConnections: the resident growth per connection while 16 connections each hold
//   an unfinished 16 KiB head, from the server before its first connection (its threads
//   included). Target: at most 96 KiB.
// - BM_BridgeUnderAttack: the companion's requests (a GET /context every 50 ms for 12 s) beside
//   40 clients that connect and send nothing, reconnecting whenever the server closes them, and
//   16 that send a head one byte every 100 ms, reconnecting likewise. Target: at least 99 % of
//   the companion's requests served (200, not 503). Counters: the share served, busy answers,
//   failures, the attackers' connections, and the companion's slowest request.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bridge/bridge_server.h"
#include "bridge/testing/loopback.h"

extern char** environ;

namespace {

using namespace scrivlane;
using bridge::SocketFd;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr int kClientThreads = 8;

// A GET of exactly 150 bytes.
std::string get_request(uint16_t port) {
  std::string r = fmt::format(
      "GET /context HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nX-Pad: \r\n\r\n", port, kToken);
  r.insert(r.size() - 4, 150 - r.size(), 'p');
  return r;
}

// --- the child: clients ------------------------------------------------------------------------

// Sends `requests` GETs from 8 threads, each on a new connection; prints
// "{ok} {busy} {failed} {elapsed ns}".
int run_get_clients(uint16_t port, long requests) {
  const std::string request = get_request(port);
  std::atomic<long> next{0}, ok{0}, busy{0}, failed{0};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kClientThreads; ++t) {
    threads.emplace_back([&] {
      while (next.fetch_add(1) < requests) {
        SocketFd c = bridge::testing::connect_loopback(port);
        if (!c.valid() || !bridge::testing::send_bytes(c.get(), request)) {
          ++failed;
          continue;
        }
        const std::string answer = bridge::testing::read_until_close(c.get(), std::chrono::seconds(10));
        if (answer.starts_with("HTTP/1.1 200 ")) {
          ++ok;
        } else if (answer.starts_with("HTTP/1.1 503 ")) {
          ++busy;
        } else {
          ++failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const long long ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%ld %ld %ld %lld\n", ok.load(), busy.load(), failed.load(), ns);
  return 0;
}

// Opens 16 connections, each sending 16 KiB of a head without its end; prints "held" and keeps
// them until standard input ends.
int run_held_clients(uint16_t port) {
  std::vector<SocketFd> held;
  const std::string partial = "GET /context HTTP/1.1\r\nX-Pad: " + std::string(16384 - 30, 'p');
  for (int i = 0; i < 16; ++i) {
    SocketFd c = bridge::testing::connect_loopback(port);
    if (!c.valid() || !bridge::testing::send_bytes(c.get(), partial)) return 1;
    held.push_back(std::move(c));
  }
  std::printf("held\n");
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  return 0;
}

// The attack of BM_BridgeUnderAttack for `seconds`: 40 idle and 16 slow-head clients, each
// reconnecting once the server closed it, beside the companion; prints
// "{served} {busy} {failed} {attacker connections} {slowest companion request in µs}".
int run_attack_clients(uint16_t port, long seconds) {
  const std::string request = get_request(port);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::atomic<long> connections{0};
  std::vector<std::thread> attackers;
  for (int i = 0; i < 56; ++i) {
    const bool slow = i >= 40;
    attackers.emplace_back([&, slow] {
      const std::string head = "GET /context HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
      while (std::chrono::steady_clock::now() < end) {
        SocketFd c = bridge::testing::connect_loopback(port);
        if (!c.valid()) continue;
        ++connections;
        char buf[256];
        for (size_t sent = 0; std::chrono::steady_clock::now() < end; ++sent) {
          pollfd p{c.get(), POLLIN, 0};
          // Idle: wait for the close. Slow: one byte of the head every 100 ms.
          const int ready = ::poll(&p, 1, slow ? 100 : 200);
          if (ready > 0 && ::recv(c.get(), buf, sizeof buf, 0) <= 0) break;
          if (slow && ready == 0 && !bridge::testing::send_bytes(c.get(), head.substr(sent % head.size(), 1))) break;
        }
      }
    });
  }
  long served = 0, busy = 0, failed = 0;
  long long slowest_us = 0;
  // The attackers are connected first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  while (std::chrono::steady_clock::now() < end) {
    const auto t0 = std::chrono::steady_clock::now();
    SocketFd c = bridge::testing::connect_loopback(port);
    std::string answer;
    if (c.valid() && bridge::testing::send_bytes(c.get(), request)) {
      answer = bridge::testing::read_until_close(c.get(), std::chrono::seconds(10));
    }
    slowest_us = std::max<long long>(
        slowest_us,
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    if (answer.starts_with("HTTP/1.1 200 ")) {
      ++served;
    } else if (answer.starts_with("HTTP/1.1 503 ")) {
      ++busy;
    } else {
      ++failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (auto& t : attackers) t.join();
  std::printf("%ld %ld %ld %ld %lld\n", served, busy, failed, connections.load(), slowest_us);
  return 0;
}

// --- the parent --------------------------------------------------------------------------------

// This program started again as a client, with pipes to its standard input and output.
struct Child {
  pid_t pid = -1;
  int to_child = -1;
  FILE* from_child = nullptr;

  static Child start(std::vector<std::string> args) {
    Child c;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return c;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> all = {"/proc/self/exe", "--client"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    c.to_child = in[1];
    c.from_child = ::fdopen(out[0], "r");
    return c;
  }

  std::string line() {
    char buf[256];
    if (from_child == nullptr || std::fgets(buf, sizeof buf, from_child) == nullptr) return {};
    return buf;
  }

  int finish() {
    if (to_child >= 0) ::close(to_child);
    if (from_child != nullptr) std::fclose(from_child);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return status;
  }
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  long ok = 0, busy = 0, failed = 0;
  double seconds = 0;
  double cpu = 0;
};

Run drive(uint16_t port, long requests) {
  Run run;
  const double cpu0 = cpu_seconds();
  Child child = Child::start({"get", std::to_string(port), std::to_string(requests)});
  long long ns = 0;
  std::sscanf(child.line().c_str(), "%ld %ld %ld %lld", &run.ok, &run.busy, &run.failed, &ns);
  child.finish();
  run.seconds = static_cast<double>(ns) / 1e9;
  run.cpu = cpu_seconds() - cpu0;
  return run;
}

// The bare loop: accept, hand the connection to one of 8 threads, which reads once, answers a
// fixed response and closes.
class BareLoop {
 public:
  explicit BareLoop(SocketFd listener) : listener_(std::move(listener)) {
    for (int i = 0; i < kClientThreads; ++i) {
      workers_.emplace_back([this] {
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
            "{\"ok\":true}";
        char buf[4096];
        for (;;) {
          int fd;
          {
            std::unique_lock lock(mu_);
            cv_.wait(lock, [&] { return !queue_.empty() || done_; });
            if (queue_.empty()) return;
            fd = queue_.front();
            queue_.pop_front();
          }
          if (::recv(fd, buf, sizeof buf, 0) > 0) ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
          ::close(fd);
        }
      });
    }
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (stopping_.load()) return;
          continue;
        }
        {
          std::lock_guard lock(mu_);
          queue_.push_back(fd);
        }
        cv_.notify_one();
      }
    });
  }
  ~BareLoop() {
    stopping_.store(true);
    ::shutdown(listener_.get(), SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
  }

 private:
  SocketFd listener_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> queue_;
  bool done_ = false;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

Run drive_server(long requests) {
  uint16_t port = 0;
  SocketFd listener = bridge::testing::open_loopback_listener(port);
  auto server = bridge::BridgeServer::start(
      std::string(kToken),
      [](const bridge::BridgeRequest&) {
        return bridge::BridgeReply{200, nlohmann::json{{"ok", true}}};
      },
      std::move(listener));
  if (!server) return Run{0, 0, requests, 0, 0};
  return drive(port, requests);
}

Run drive_bare(long requests) {
  uint16_t port = 0;
  BareLoop bare(bridge::testing::open_loopback_listener(port));
  return drive(port, requests);
}

// Rounds of the server and the bare loop, alternating, on a machine that others share: each
// side's best round counts.
void BM_BridgeHttpRequests(benchmark::State& state) {
  const long requests = state.range(0);
  const long rounds = state.range(1);
  double server_rps = 0, bare_rps = 0, cpu_us = 0;
  long busy = 0, failed = 0;
  for (auto _ : state) {
    for (long round = 0; round < rounds; ++round) {
      const Run s = drive_server(requests);
      const Run b = drive_bare(requests);
      failed += s.failed + b.failed;
      busy += s.busy;
      const double rps = static_cast<double>(s.ok + s.busy) / s.seconds;
      if (rps > server_rps) {
        server_rps = rps;
        cpu_us = s.cpu * 1e6 / static_cast<double>(s.ok + s.busy);
      }
      bare_rps = std::max(bare_rps, static_cast<double>(b.ok) / b.seconds);
    }
  }
  if (failed > 0) {
    state.SkipWithError(fmt::format("{} requests failed", failed).c_str());
    return;
  }
  state.counters["server_rps"] = server_rps;
  state.counters["bare_rps"] = bare_rps;
  state.counters["ratio"] = server_rps / bare_rps;
  state.counters["busy"] = static_cast<double>(busy);
  state.counters["cpu_us_per_req"] = cpu_us;
}
BENCHMARK(BM_BridgeHttpRequests)->Args({10000, 3})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t resident_bytes() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

void BM_BridgeHeldConnections(benchmark::State& state) {
  double per_connection = 0;
  for (auto _ : state) {
    uint16_t port = 0;
    SocketFd listener = bridge::testing::open_loopback_listener(port);
    auto server = bridge::BridgeServer::start(
        std::string(kToken),
        [](const bridge::BridgeRequest&) {
          return bridge::BridgeReply{200, {}};
        },
        std::move(listener));
    if (!server) {
      state.SkipWithError("the server did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t before = resident_bytes();
    Child child = Child::start({"hold", std::to_string(port)});
    if (child.line() != "held\n") {
      state.SkipWithError("the clients did not hold their connections");
      child.finish();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the threads read the heads
    const size_t after = resident_bytes();
    child.finish();
    per_connection = (static_cast<double>(after) - static_cast<double>(before)) / 16.0 / 1024.0;
  }
  state.counters["kib_per_connection"] = per_connection;
}
BENCHMARK(BM_BridgeHeldConnections)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BridgeUnderAttack(benchmark::State& state) {
  const long seconds = state.range(0);
  long served = 0, busy = 0, failed = 0, connections = 0;
  long long slowest_us = 0;
  for (auto _ : state) {
    uint16_t port = 0;
    SocketFd listener = bridge::testing::open_loopback_listener(port);
    auto server = bridge::BridgeServer::start(
        std::string(kToken),
        [](const bridge::BridgeRequest&) {
          return bridge::BridgeReply{200, nlohmann::json{{"doc", nullptr}}};
        },
        std::move(listener));
    if (!server) {
      state.SkipWithError("the server did not start");
      return;
    }
    Child child = Child::start({"attack", std::to_string(port), std::to_string(seconds)});
    std::sscanf(child.line().c_str(), "%ld %ld %ld %ld %lld", &served, &busy, &failed, &connections, &slowest_us);
    child.finish();
  }
  const long total = served + busy + failed;
  if (total == 0) {
    state.SkipWithError("the companion sent nothing");
    return;
  }
  state.counters["served_share"] = static_cast<double>(served) / static_cast<double>(total);
  state.counters["companion_requests"] = static_cast<double>(total);
  state.counters["busy"] = static_cast<double>(busy);
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["attacker_connections"] = static_cast<double>(connections);
  state.counters["slowest_ms"] = static_cast<double>(slowest_us) / 1000.0;
  if (served * 100 < total * 99) state.SkipWithError(fmt::format("{} of {} served", served, total).c_str());
}
BENCHMARK(BM_BridgeUnderAttack)->Arg(12)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--client") == 0) {
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[3]));
    if (std::strcmp(argv[2], "get") == 0 && argc >= 5) return run_get_clients(port, std::atol(argv[4]));
    if (std::strcmp(argv[2], "hold") == 0) return run_held_clients(port);
    if (std::strcmp(argv[2], "attack") == 0 && argc >= 5) return run_attack_clients(port, std::atol(argv[4]));
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
