/*
 * Tests the channel from channel::make: the sender is copied into several threads, one receiver
 * drains it with try_receive, and a wake callback is expected once per accepted send. Order is
 * checked only within each sender, and dropping the receiver must free queued values and make
 * later sends return false without a wake.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ui/tasks/channel.hpp"

namespace ostrel {
namespace {

namespace channel = ui::tasks::channel;

TEST(EventChannel, ManySendersOneReceiverEachSendersOrderKept) {
  auto [sender, receiver] = channel::make<std::pair<int, int>>();
  std::atomic<int> wakes{0};
  receiver.set_wake([&] { ++wakes; });
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([sender, t] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(sender.send({t, i}));
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  int received = 0;
  while (auto value = receiver.try_receive()) {
    // next[t] holds the index thread t should send next, so {2, 7} must follow {2, 6}.
    EXPECT_EQ(value->second, next[value->first]++);
    ++received;
  }
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_EQ(wakes, kThreads * kEach);
  EXPECT_FALSE(receiver.try_receive());
}

TEST(EventChannel, SendingToAGoneReceiverIsHarmless) {
  auto [sender, receiver] = channel::make<std::shared_ptr<int>>();
  auto queued = std::make_shared<int>(1);
  std::atomic<int> wakes{0};
  receiver.set_wake([&] { ++wakes; });
  EXPECT_TRUE(sender.send(queued));
  { auto gone = std::move(receiver); }
  EXPECT_EQ(queued.use_count(), 1);  // what was still queued is freed with the receiver
  EXPECT_FALSE(sender.send(std::make_shared<int>(2)));
  EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace ostrel
