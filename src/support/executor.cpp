/*
 * Spawned tasks run on a fixed set of worker threads that share one State: spawn queues a task
 * under the mutex and wakes one worker. The destructor sets stopping and wakes all workers; they
 * keep running until the queue is empty, then exit and are joined.
 */
#include "support/executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane {

struct Executor::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::vector<std::thread> workers;
};

Executor::Executor(unsigned threads) : state_(std::make_shared<State>()) {
  // Zero becomes one, so queued tasks always have a worker.
  if (threads == 0) threads = 1;
  for (unsigned i = 0; i < threads; ++i) {
    // Each worker holds its own reference to State, so a detached worker can still use it after
    // the Executor is gone.
    state_->workers.emplace_back([state = state_] {
      for (;;) {
        std::function<void()> task;
        {
          std::unique_lock lock(state->mutex);
          state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
          if (state->queue.empty()) return;  // stopping and drained
          task = std::move(state->queue.front());
          state->queue.pop_front();
        }
        // Runs outside the lock, so other workers and spawn are not blocked meanwhile.
        task();
      }
    });
  }
}

Executor::~Executor() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  for (auto& worker : state_->workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();  // destroyed from one of our own tasks: cannot join ourselves
    } else {
      worker.join();
    }
  }
}

void Executor::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

}  // namespace morvane
