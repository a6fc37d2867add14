// What a test of the GTK shell on a display sets up around its page: the page served as the
// embedded frontend, a one-window configuration, the grant of whole areas of the catalogue, the
// test-only command that carries the page's results back, and a run of the shell bounded by a
// deadline that only a fault reaches.
#pragma once

#include <chrono>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/shell/facility_catalogue.h"
#include "platform/shell/facility_grant.h"
#include "platform/shell/shell.h"

namespace scrivlane::platform::gtk::testing {

// A page of the test served as "/index.html" of the embedded frontend. It owns the compressed
// bytes that a configuration's frontend refers to, so it must outlive every shell built from that
// configuration.
class EmbeddedPage {
 public:
  // Compresses `html` as the frontend's files are compressed; a failure of the encoder aborts.
  explicit EmbeddedPage(std::string_view html);

  // Makes this page the whole frontend of `config`: the files it held before are dropped.
  void install(ShellConfig& config) const;

  // The compressed bytes, alive as long as this page.
  std::string_view compressed() const { return compressed_; }

 private:
  std::string compressed_;
};

// The configuration of a test: product "Scrivlane" 0.16.0 under `identifier`, one window "main"
// (its web view "main", titled "Scrivlane") of `width` x `height` starting at
// "scrivlane://localhost/". No frontend and the empty grant: the test installs its page and sets
// its grant.
ShellConfig test_shell_config(std::string identifier, int width, int height);

// test_shell_config with `page` installed and the grant of `entries` with the opener's
// `url_scope`; fails as FacilityGrant::resolve does. `page` must outlive the shells built from it.
base::Result<ShellConfig> page_shell_config(const EmbeddedPage& page, std::string identifier, int width, int height,
                                            std::span<const GrantEntry> entries,
                                            std::vector<std::string> url_scope = {});

// One grant entry for the window `window`, local content, for every facility of the catalogue in
// one of `areas`, in the catalogue's order.
std::vector<GrantEntry> area_grant_entries(std::initializer_list<FacilityArea> areas, std::string_view window = "main");

// The page's test-only report: when `inv` is the command `command`, keeps its arguments in
// `report`, answers it with null, ends the run with 0 and returns true; any other call is left
// alone (false). Called on the main loop, as the shell calls its invoke handler; `report` is read
// once the run has ended.
bool take_report(Shell& shell, Invocation& inv, nlohmann::json& report, std::string_view command = "report");

// Runs `shell` as Shell::run does, with `on_run_event` (by default one that does nothing). A run
// still going after `limit` is ended with exit code 3, the code a test reads as "did not report
// in time". Returns the run's exit code. The shell must have been built.
int run_with_deadline(Shell& shell, std::chrono::milliseconds limit, RunEventHandler on_run_event = {});

}  // namespace scrivlane::platform::gtk::testing
