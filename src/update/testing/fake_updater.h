// A fake of the shell's updater for the install task's tests: it records the headers and counts
// each step, answers as the test sets it, and can hold the download until the test releases it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "update/update_installer.h"

namespace scrivlane::update::testing {

// Both the test's orders and the record of what the task did. FakeUpdater keeps one instance under
// its mutex; tests change it through edit() and read a copy through snapshot().
struct FakeUpdaterScript {
  // Answers, set before the task runs.
  std::optional<std::string> refused_header;  // add_header of this name fails with "invalid header {name}"
  // The error texts are given back exactly as set, with or without a code, so tests can try both
  // forms.
  std::optional<std::string> build_error;
  // Announces 0.17.0 by default; tests of "no update" or of a version mismatch replace it.
  base::Result<std::optional<std::string>> check_answer = std::optional<std::string>("0.17.0");
  bool check_throws = false;
  // The pieces add up to the total of 1000, so a default download ends at 100 percent.
  std::vector<uint64_t> chunks = {333, 333, 334};
  std::optional<uint64_t> total = 1000;
  std::optional<std::string> download_error;
  std::optional<std::string> install_error;
  bool hold_download = false;  // the download waits for release()

  // What happened.
  std::vector<std::pair<std::string, std::string>> headers;
  // The counters go up on entry to their step, before an error is answered, so a failed step still
  // counts as tried.
  int builds = 0;
  int checks = 0;
  int downloads = 0;
  int installs = 0;
  bool download_waiting = false;
};

// Hands out builders and sessions that point back to this object and share its script. It must
// therefore outlive the factory's users, and the mutex is needed because the task runs on another
// thread than the test.
class FakeUpdater {
 public:
  explicit FakeUpdater(FakeUpdaterScript script = {}) : script_(std::move(script)) {}

  // A factory that the coordinator's services take.
  UpdateInstallerFactory factory() {
    return
        [this](platform::Shell&) -> std::unique_ptr<UpdateInstallerBuilder> { return std::make_unique<Builder>(this); };
  }

  // Answers a copy, which stays stable while the task goes on changing the script.
  FakeUpdaterScript snapshot() const {
    std::lock_guard lock(mu_);
    return script_;
  }
  template <class F>
  void edit(F f) {
    // The callback runs with the mutex held, so it must not call snapshot(), edit() or release(),
    // which would lock it again.
    std::lock_guard lock(mu_);
    f(script_);
  }
  // Waits until the download is held; false after `timeout`.
  bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    // The predicate covers a download that was already held before this call, and spurious
    // wake-ups.
    return cv_.wait_for(lock, timeout, [&] { return script_.download_waiting; });
  }
  void release() {
    std::lock_guard lock(mu_);
    // Stays set, so a release before the download begins also lets it through, and later downloads
    // no longer wait.
    released_ = true;
    cv_.notify_all();
  }

 private:
  class Session final : public UpdateInstaller {
   public:
    explicit Session(FakeUpdater* owner) : owner_(owner) {}
    base::Result<std::optional<std::string>> check() override {
      std::lock_guard lock(owner_->mu_);
      ++owner_->script_.checks;
      // The lock guard frees the mutex during the unwinding, so the test can still take a
      // snapshot.
      if (owner_->script_.check_throws) throw std::runtime_error("the check threw");
      return owner_->script_.check_answer;
    }
    base::Result<std::string> download(const platform::UpdateChunkCallback& on_chunk,
                                       const platform::UpdateFinishCallback& on_finish) override {
      // Copied out under the lock so that the callbacks below run without it; a callback that
      // reads the fake would otherwise deadlock.
      std::vector<uint64_t> chunks;
      std::optional<uint64_t> total;
      {
        std::unique_lock lock(owner_->mu_);
        ++owner_->script_.downloads;
        if (owner_->script_.hold_download) {
          owner_->script_.download_waiting = true;
          owner_->cv_.notify_all();
          // The wait gives up the mutex, which lets the test call snapshot() and release() while
          // the download is held.
          owner_->cv_.wait(lock, [&] { return owner_->released_; });
        }
        // Looked at after the hold, so a test can set the error while the download waits. No chunk
        // is reported in that case.
        if (owner_->script_.download_error) return base::fail(*owner_->script_.download_error);
        chunks = owner_->script_.chunks;
        total = owner_->script_.total;
      }
      std::string bytes;
      for (uint64_t n : chunks) {
        // The archive is as long as its chunks together, 1000 bytes of 'a' by default.
        bytes.append(n, 'a');
        on_chunk(n, total);
      }
      on_finish();
      return bytes;
    }
    base::Result<void> install(std::string_view) override {
      std::lock_guard lock(owner_->mu_);
      ++owner_->script_.installs;
      if (owner_->script_.install_error) return base::fail(*owner_->script_.install_error);
      return {};
    }

   private:
    FakeUpdater* owner_;
  };

  class Builder final : public UpdateInstallerBuilder {
   public:
    explicit Builder(FakeUpdater* owner) : owner_(owner) {}
    base::Result<void> add_header(std::string_view name, std::string_view value) override {
      std::lock_guard lock(owner_->mu_);
      // An unset optional equals no name, so nothing is refused by default. A refused header is
      // not recorded.
      if (owner_->script_.refused_header == name) return base::fail("invalid header " + std::string(name));
      owner_->script_.headers.emplace_back(std::string(name), std::string(value));
      return {};
    }
    base::Result<std::unique_ptr<UpdateInstaller>> build() override {
      std::lock_guard lock(owner_->mu_);
      ++owner_->script_.builds;
      if (owner_->script_.build_error) return base::fail(*owner_->script_.build_error);
      return std::make_unique<Session>(owner_);
    }

   private:
    FakeUpdater* owner_;
  };

  // Mutable so that the const snapshot() can lock it; it guards the script and released_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  FakeUpdaterScript script_;
  bool released_ = false;
};

}  // namespace scrivlane::update::testing
