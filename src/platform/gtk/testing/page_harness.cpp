/*
 * Builds the configuration of a test shell around a compressed page and runs that shell under a
 * watchdog thread. A run ends either when take_report receives the page's results and exits with
 * 0, or when the watchdog exits with 3. The configuration refers to the page's bytes without
 * owning them.
 */
#include "platform/gtk/testing/page_harness.h"

#include <brotli/encode.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace scrivlane::platform::gtk::testing {

EmbeddedPage::EmbeddedPage(std::string_view html) {
  // Starts as the largest size the output can reach; the encoder overwrites it with the size used,
  // to which the buffer is then cut.
  size_t size = BrotliEncoderMaxCompressedSize(html.size());
  compressed_.assign(size, '\0');
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, html.size(),
                             reinterpret_cast<const uint8_t*>(html.data()), &size,
                             reinterpret_cast<uint8_t*>(compressed_.data()))) {
    std::fprintf(stderr, "EmbeddedPage: the encoder refused a page of %zu bytes\n", html.size());
    std::abort();
  }
  compressed_.resize(size);
}

void EmbeddedPage::install(ShellConfig& config) const {
  config.frontend = EmbeddedFrontend();
  config.frontend.add("/index.html", EmbeddedFile{compressed_, "text/html"});
}

ShellConfig test_shell_config(std::string identifier, int width, int height) {
  ShellConfig config;
  config.product_name = "Scrivlane";
  config.version = "0.16.0";
  config.identifier = std::move(identifier);
  config.windows.push_back(WindowConfig{"main", "main", "Scrivlane", "scrivlane://localhost/", width, height});
  return config;
}

base::Result<ShellConfig> page_shell_config(const EmbeddedPage& page, std::string identifier, int width, int height,
                                            std::span<const GrantEntry> entries, std::vector<std::string> url_scope) {
  auto grant = FacilityGrant::resolve(entries, std::move(url_scope));
  // The grant is resolved first, so a failure returns before any configuration is built.
  if (!grant) return std::unexpected(std::move(grant.error()));
  ShellConfig config = test_shell_config(std::move(identifier), width, height);
  page.install(config);
  config.grant = std::move(*grant);
  return config;
}

std::vector<GrantEntry> area_grant_entries(std::initializer_list<FacilityArea> areas, std::string_view window) {
  std::vector<GrantEntry> entries;
  for (const auto& f : facility_catalogue()) {
    for (FacilityArea area : areas) {
      if (f.area == area) entries.push_back(GrantEntry{std::string(f.name), std::string(window), PageContent::Local});
    }
  }
  return entries;
}

bool take_report(Shell& shell, Invocation& inv, nlohmann::json& report, std::string_view command) {
  if (inv.command != command) return false;
  report = inv.args;
  // Answered before the exit is requested, while the run is still going.
  inv.responder.resolve(nullptr);
  shell.exit(0);
  return true;
}

int run_with_deadline(Shell& shell, std::chrono::milliseconds limit, RunEventHandler on_run_event) {
  if (!on_run_event) on_run_event = [](Shell&, RunEvent&) {};
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    // Yields false just when the limit has passed with finished still unset, so a run that ends in
    // time is not given code 3.
    if (!cv.wait_for(lock, limit, [&] { return finished; })) shell.exit(3);
  });
  const int code = shell.run(std::move(on_run_event));
  {
    // Set under the mutex, so the watchdog cannot miss the change between testing finished and
    // going to sleep. The join below keeps these locals alive until the thread is done with them.
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  return code;
}

}  // namespace scrivlane::platform::gtk::testing
