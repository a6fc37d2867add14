/*
 * Runs a body on a named thread and keeps the text of an exception that escapes it. The handle and
 * the thread share one Outcome: the thread names itself, runs the body and writes there, and
 * join() reads it once the thread has ended. Detaching gives up that text but lets the body run
 * on.
 */
#include "base/named_thread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "base/panic.h"

namespace scrivlane::base {

namespace {
thread_local std::string t_name;
std::atomic<int> g_start_failure{0};
}  // namespace

struct NamedThread::Outcome {
  std::optional<std::string> panic;
};

std::string kernel_thread_name(std::string_view name) {
  constexpr size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  // name[cut] is the first byte dropped. With 14 ASCII bytes and then a three-byte character it is
  // a continuation byte, so cut falls to 14 and the whole character goes.
  size_t cut = kMax;
  // Step back over continuation bytes so that a multi-byte character is not split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

const std::string& current_thread_name() { return t_name; }

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  pthread_setname_np(pthread_self(), kernel_thread_name(name).c_str());
}

NamedThread::NamedThread(std::string name, std::shared_ptr<Outcome> outcome, std::thread thread)
    : name_(std::move(name)), outcome_(std::move(outcome)), thread_(std::move(thread)) {}

OsResult<NamedThread> NamedThread::start(std::string name, std::function<void()> body) {
  if (int code = g_start_failure.load(); code != 0) return os_fail(code);
  auto outcome = std::make_shared<Outcome>();
  try {
    // The name is copied because the handle takes the original below.
    std::thread thread([name, outcome, body = std::move(body)] {
      set_current_thread_name(name);
      try {
        body();
      } catch (...) {
        outcome->panic = panic_text(std::current_exception());
      }
    });
    return NamedThread(std::move(name), std::move(outcome), std::move(thread));
  } catch (const std::system_error& e) {
    // With code 0, OsError would show its empty message instead.
    return os_fail(e.code().value() != 0 ? e.code().value() : EAGAIN);
  } catch (const std::bad_alloc&) {
    return os_fail(ENOMEM);
  }
}

void set_thread_start_failure_for_testing(int code) { g_start_failure.store(code); }

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // Assigning over a joinable std::thread would call std::terminate.
    if (thread_.joinable()) thread_.detach();
    name_ = std::move(other.name_);
    outcome_ = std::move(other.outcome_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (thread_.joinable()) thread_.detach();
}

std::optional<std::string> NamedThread::join() {
  // A second join() ends here, so the panic text is returned only once.
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  return outcome_->panic;
}

void NamedThread::detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace scrivlane::base
