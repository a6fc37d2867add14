// What an install task ends with: its outcome when it installed, or its error text.
#pragma once

#include <expected>
#include <string>

namespace scrivlane::update {

// The success of a task; the status is always "installed".
struct InstallOutcome {
  std::string task_id;
  std::string version;
  std::string status = "installed";

  friend bool operator==(const InstallOutcome&, const InstallOutcome&) = default;
};

// A task result: the outcome, or an error text ("rv:", a code word, optionally a blank and a
// detail).
using InstallResult = std::expected<InstallOutcome, std::string>;

// The reply {"taskId","version","status"} of an outcome, compact, members in this order.
std::string install_outcome_json(const InstallOutcome& outcome);

}  // namespace scrivlane::update
