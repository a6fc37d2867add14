// POST /inject to the inbox of make_novel(2000, 1500000) through the real bridge server, from the
// request's first byte to the answer's last, with the document file on disk when it returns.
// Each round, in the same run and on the same document:
//   - bare: the staged write (staging file, full flush, rename, folder flush) of the document's
//     current bytes to a file beside it;
//   - capture: store::capture_to_inbox under DocState and store::queue_document_snapshot (the
//     snapshot's JSON handed to an emitter that drops it), called directly;
//   - request: the same capture as POST /inject over a loopback connection.
// Targets (Release): the request's median at most 12 ms beyond the bare write's median; the
// bridge's own share (the request beyond the capture) at most 0.3 ms at the median.
// Counters: the medians in ms (wall) and the processor time per round of each, in ms.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/sha256.h"
#include "bridge/bridge_context.h"
#include "bridge/bridge_routes.h"
#include "bridge/bridge_server.h"
#include "bridge/testing/loopback.h"
#include "files/staged_write.h"
#include "novel.h"
#include "platform/durable_file.h"
#include "platform/shell/testing/fake_shell.h"
#include "platform/testing/temp_dir.h"
#include "store/doc_state.h"
#include "store/inbox_capture.h"
#include "store/snapshot_delivery.h"
#include "store/testing/store_fixture.h"

namespace {

using namespace scrivlane;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Takes every event and drops it: what the page would receive costs only its writing.
class DroppingEmitter final : public ipc::EventEmitter {
 public:
  base::Result<void> emit(std::string_view, std::string payload) override {
    benchmark::DoNotOptimize(payload.data());
    return {};
  }
};

double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string inject_request(uint16_t port, int n) {
  const std::string body = fmt::format(R"({{"text":"Diktat {} über den Nebel","target":"inbox"}})", n);
  return fmt::format(
      "POST /inject HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nContent-Type: "
      "application/json\r\nContent-Length: {}\r\n\r\n{}",
      port, kToken, body.size(), body);
}

void BM_BridgeInjectToInbox(benchmark::State& state) {
  // The digest library sets itself up on the thread that first uses it and keeps that thread's
  // state: do it here, not on a pool thread that outlives the run.
  benchmark::DoNotOptimize(base::sha256("warm"));
  platform::testing::TempDir dir;
  const std::string path = dir / "长夜行.md";
  const std::string bare_path = dir / "bare.md";
  const bench::Novel novel = bench::make_novel(2000, 1500000);

  platform::testing::FakeShell shell;
  auto doc_state = std::make_shared<store::DocState>();
  auto delivery = std::make_shared<store::DocumentSnapshotDeliveryState>();
  shell.states().manage(doc_state);
  shell.states().manage(delivery);
  doc_state->lock()->set_open(store::testing::open_on_disk(path, novel.text));
  DroppingEmitter events_alone;

  bridge::BridgeContext context;
  context.app = &shell;
  context.events = std::make_shared<DroppingEmitter>();
  context.context = std::make_shared<client::PublishedContext>();
  uint16_t port = 0;
  bridge::SocketFd listener = bridge::testing::open_loopback_listener(port);
  auto server = bridge::BridgeServer::start(
      std::string(kToken),
      [context](const bridge::BridgeRequest& r) { return bridge::handle_bridge_request(context, r); },
      std::move(listener));
  if (!server) {
    state.SkipWithError(server.error().text().c_str());
    return;
  }

  std::vector<double> bare, capture, request, bare_cpu, capture_cpu, request_cpu;
  int n = 0;
  for (auto _ : state) {
    ++n;
    // The bare write of the document's bytes as they are now.
    const std::string bytes = *platform::read_file(path);
    double c0 = cpu_ms();
    auto t0 = Clock::now();
    const files::StagedWriteOutcome written = files::run_staged_write(bare_path, bytes);
    bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    bare_cpu.push_back(cpu_ms() - c0);
    if (written.kind == files::StagedWriteOutcome::Kind::Failed) {
      state.SkipWithError("the bare write failed");
      break;
    }

    // The capture and the snapshot's hand-over alone.
    c0 = cpu_ms();
    t0 = Clock::now();
    std::shared_ptr<const store::DocumentSnapshot> snapshot;
    {
      auto slot = doc_state->lock();
      auto captured = store::capture_to_inbox(*slot, fmt::format("Notiz {} im Nebel", n), "idea", "dictated-self");
      if (!captured) {
        state.SkipWithError(captured.error().text().c_str());
        break;
      }
      snapshot = std::make_shared<const store::DocumentSnapshot>(std::move(captured->snapshot));
    }
    store::queue_document_snapshot(*delivery, events_alone, std::move(snapshot));
    capture.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    capture_cpu.push_back(cpu_ms() - c0);

    // The request through the server.
    const std::string head = inject_request(port, n);
    c0 = cpu_ms();
    t0 = Clock::now();
    bridge::SocketFd client = bridge::testing::connect_loopback(port);
    const bool sent = bridge::testing::send_bytes(client.get(), head);
    const std::string answer = bridge::testing::read_until_close(client.get());
    request.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    request_cpu.push_back(cpu_ms() - c0);
    if (!sent || !answer.starts_with("HTTP/1.1 200 ")) {
      state.SkipWithError(("the request was not answered 200: " + answer.substr(0, 200)).c_str());
      break;
    }
  }
  (*server)->stop();

  const double request_ms = median(request), bare_ms = median(bare), capture_ms = median(capture);
  state.counters["request_ms"] = request_ms;
  state.counters["bare_write_ms"] = bare_ms;
  state.counters["capture_ms"] = capture_ms;
  state.counters["beyond_bare_ms"] = request_ms - bare_ms;
  state.counters["bridge_share_ms"] = request_ms - capture_ms;
  state.counters["request_cpu_ms"] = median(request_cpu);
  state.counters["bare_cpu_ms"] = median(bare_cpu);
  state.counters["capture_cpu_ms"] = median(capture_cpu);
}
BENCHMARK(BM_BridgeInjectToInbox)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
