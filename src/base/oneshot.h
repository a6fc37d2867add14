// A channel that carries one value from one sender to one receiver.
//
// The receiver waits for the value, with or without a deadline; when the sender is destroyed
// without sending, the receiver learns that the value will never come (Closed). A receiver that
// gives up at a deadline may wait again later. Sending to a receiver that is gone drops the value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace scrivlane::base {

enum class OneshotError {
  Closed,   // the sender is gone and sent nothing
  Timeout,  // the deadline passed first (recv_for, recv_until, try_recv)
};

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Delivers `value`. False when the receiver is gone (the value is dropped) or a value was sent
  // already. The sender is spent afterwards either way.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_gone && !state_->sent) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sent = true;
    }
    state_->cv.notify_all();
    state_.reset();
    return delivered;
  }

  // True when the receiver has been destroyed: nobody will read a value.
  bool receiver_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->receiver_gone;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->sender_gone = true;
    }
    state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { close(); }

  // Waits for the value; Closed when the sender went away without sending (or the value was
  // received already).
  std::expected<T, OneshotError> recv() {
    if (!state_) return std::unexpected(OneshotError::Closed);
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->sent || state_->sender_gone; });
    return take(lock);
  }

  template <class Rep, class Period>
  std::expected<T, OneshotError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  std::expected<T, OneshotError> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return std::unexpected(OneshotError::Closed);
    std::unique_lock lock(state_->mu);
    if (!state_->cv.wait_until(lock, deadline, [&] { return state_->sent || state_->sender_gone; })) {
      return std::unexpected(OneshotError::Timeout);
    }
    return take(lock);
  }

  // The value if it has arrived; Timeout when it may still come.
  std::expected<T, OneshotError> try_recv() {
    if (!state_) return std::unexpected(OneshotError::Closed);
    std::unique_lock lock(state_->mu);
    if (!state_->sent && !state_->sender_gone) return std::unexpected(OneshotError::Timeout);
    return take(lock);
  }

 private:
  std::expected<T, OneshotError> take(std::unique_lock<std::mutex>&) {
    if (!state_->value) return std::unexpected(OneshotError::Closed);
    T value = std::move(*state_->value);
    state_->value.reset();
    return value;
  }

  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    state_->receiver_gone = true;
    state_->value.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace scrivlane::base
