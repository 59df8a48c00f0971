// The run time: worker threads for page commands and network work, block_on for plain threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/executor.h"

using morvane::Executor;

TEST(Executor, RunsOnWorkersAndHandsResultsToPlainThreads) {
  Executor executor(2);
  const auto caller = std::this_thread::get_id();
  auto where = executor.submit([] { return std::this_thread::get_id(); });
  EXPECT_NE(Executor::block_on(std::move(where)), caller);

  // From another plain thread, with a value that only moves.
  std::thread plain([&] {
    auto value = Executor::block_on(executor.submit([] { return std::make_unique<int>(7); }));
    EXPECT_EQ(*value, 7);
  });
  plain.join();
}

TEST(Executor, DestructionFinishesQueuedWork) {
  std::atomic<int> done{0};
  {
    Executor executor(2);
    for (int i = 0; i < 200; ++i) executor.spawn([&done] { ++done; });
  }
  EXPECT_EQ(done.load(), 200);
}

TEST(Executor, MayBeDestroyedByItsOwnTask) {
  // The last owner is a task: the destructor runs on a worker and must not join it.
  auto executor = std::make_shared<Executor>(2);
  std::atomic<bool> ran{false};
  executor->spawn([owner = executor, &ran]() mutable {
    ran = true;
    owner.reset();
  });
  executor.reset();
  for (int i = 0; i < 200 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ran.load());
}
