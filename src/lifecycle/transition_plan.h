// What a legal transition request asks the backend to do, and how the backend reports a failure.
#pragma once

#include <string>
#include <variant>

#include "store/store_transition.h"

namespace scrivlane::lifecycle {

struct TransitionPlan {
  struct Open {
    std::string path;
  };
  struct Create {
    std::string path;
    bool replace_current_path = false;
  };
  struct ReloadFollowDisk {};
  struct ReloadTakeDisk {
    std::string conflict;
    std::string observed_hash;
  };
  struct Depart {
    store::DepartureKind kind = store::DepartureKind::Close;
  };
  std::variant<Open, Create, ReloadFollowDisk, ReloadTakeDisk, Depart> value;
};

// A transition that stopped: its text (an "rv:" text or plain) and the stage it stopped at.
struct BackendFailure {
  std::string text;
  store::TransitionStage stage = store::TransitionStage::Validate;
  friend bool operator==(const BackendFailure&, const BackendFailure&) = default;
};

}  // namespace scrivlane::lifecycle
