/*
 * Each accessor prefers the value set in the struct and falls back to the real default, deciding
 * afresh at each call. A candidate list that is set but empty counts as set and is returned empty.
 */
#include "update/update_services.h"

#include "update/gh_runner.h"
#include "update/shell_updater.h"

#ifndef SCRIVLANE_RELEASE_REPOSITORY
#error "the build names the release repository (SCRIVLANE_RELEASE_REPOSITORY)"
#endif

namespace scrivlane::update {

std::vector<std::string> UpdateServices::candidates() const {
  return gh_candidates ? *gh_candidates : default_gh_candidates();
}

std::unique_ptr<UpdateInstallerBuilder> UpdateServices::updater_builder(platform::Shell& app) const {
  return make_updater ? make_updater(app) : shell_updater_builder(app);
}

std::string UpdateServices::repository() const {
  return release_repository.empty() ? std::string(SCRIVLANE_RELEASE_REPOSITORY) : release_repository;
}

}  // namespace scrivlane::update
