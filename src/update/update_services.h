// How the update subsystem reaches what lies outside it: the GitHub command-line client, the
// shell's updater, fresh task ids and the release repository. The coordinator holds one set for
// its life; the application uses the real ones, tests give their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/id_source.h"
#include "update/update_installer.h"

namespace scrivlane::update {

struct UpdateServices {
  // The places tried for the client; none means default_gh_candidates(), read at each run.
  std::optional<std::vector<std::string>> gh_candidates;
  // The updater's builder; empty means the shell's updater.
  UpdateInstallerFactory make_updater;
  // Task ids; empty means fresh ULIDs.
  base::IdSource ids;
  // The repository ("owner/name") whose releases are the application's; empty means the one
  // this build was configured with.
  std::string release_repository;
  // Tests only: called by the release check after its first guards, before it takes the gate.
  std::function<void()> before_check_gate;

  std::vector<std::string> candidates() const;
  std::unique_ptr<UpdateInstallerBuilder> updater_builder(platform::Shell& app) const;
  std::string repository() const;
};

}  // namespace scrivlane::update
