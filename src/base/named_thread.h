// Threads with names. Linux keeps at most 15 bytes of a thread's name; the thread is given the
// name cut to that length (at a character boundary) for the kernel, and keeps its full name for
// logs and tests (current_thread_name).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/os_error.h"

namespace scrivlane::base {

// `name` cut to at most 15 bytes without splitting a UTF-8 sequence.
std::string kernel_thread_name(std::string_view name);

// The full name given to the calling thread by NamedThread (or set_current_thread_name); empty
// for a thread started otherwise.
const std::string& current_thread_name();

// Names the calling thread: the full name for current_thread_name, the cut name for the kernel.
void set_current_thread_name(std::string_view name);

// A thread that runs `body` under `name`. An exception escaping the body is caught and kept as
// the thread's panic text (see panic.h). Like std::thread, it must be joined or detached before
// it is destroyed; destroying a joinable NamedThread detaches it.
class NamedThread {
 public:
  // No thread (not joinable).
  NamedThread() = default;
  // Starts the thread, or answers the system's refusal (for example EAGAIN when no more threads
  // can be created); nothing runs then. Never throws.
  static OsResult<NamedThread> start(std::string name, std::function<void()> body);
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) noexcept;
  ~NamedThread();

  const std::string& name() const { return name_; }
  bool joinable() const { return thread_.joinable(); }

  // Waits for the thread. Returns the panic text when the body threw, else none.
  std::optional<std::string> join();
  void detach();

 private:
  struct Outcome;
  NamedThread(std::string name, std::shared_ptr<Outcome> outcome, std::thread thread);
  std::string name_;
  std::shared_ptr<Outcome> outcome_;
  std::thread thread_;
};

// Tests only: while `code` is not 0, every NamedThread::start fails with that errno value.
void set_thread_start_failure_for_testing(int code);

}  // namespace scrivlane::base
