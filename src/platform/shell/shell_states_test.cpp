#include "platform/shell/shell_states.h"

#include <array>
#include <atomic>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace scrivlane::platform {
namespace {

template <int N>
struct State {
  int value = N;
};

// More types than the lock-free slots hold, managed on one thread while another looks each up
// as soon as it may be there: every lookup finds nothing or the one state registered, each type
// is found once registered, and a type registered twice keeps its first state.
TEST(StateManager, FindsEveryStateWhileOthersAreRegistered) {
  constexpr int kTypes = 48;
  StateManager states;
  std::atomic<int> registered{0};
  std::atomic<int> wrong{0};

  auto check_all = [&]<int... I>(std::integer_sequence<int, I...>, int known) {
    auto check = [&]<int K>(State<K>* found) {
      if (K < known && found == nullptr) ++wrong;
      if (found != nullptr && found->value != K) ++wrong;
    };
    (check.template operator()<I>(states.find<State<I>>()), ...);
  };
  std::thread reader([&] {
    for (int known = 0; known < kTypes; known = registered.load(std::memory_order_acquire)) {
      check_all(std::make_integer_sequence<int, kTypes>{}, known);
    }
  });
  int refused = 0;
  [&]<int... I>(std::integer_sequence<int, I...>) {
    ((refused += !states.manage(std::make_shared<State<I>>()), registered.store(I + 1, std::memory_order_release)),
     ...);
  }
  (std::make_integer_sequence<int, kTypes>{});
  reader.join();

  EXPECT_EQ(refused, 0);
  EXPECT_EQ(wrong.load(), 0);
  check_all(std::make_integer_sequence<int, kTypes>{}, kTypes);
  EXPECT_EQ(wrong.load(), 0);
  auto second = std::make_shared<State<7>>();
  second->value = -1;
  EXPECT_FALSE(states.manage(second));
  EXPECT_EQ(states.find<State<7>>()->value, 7);
  EXPECT_EQ(states.try_get<const State<40>>()->value, 40);
  EXPECT_EQ(states.find<State<kTypes>>(), nullptr);
}

}  // namespace
}  // namespace scrivlane::platform
