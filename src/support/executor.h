// The asynchronous run time: a small pool of worker threads for page-command
// tasks and network work, and block_on for plain threads that need a result.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace morvane {

class Executor {
 public:
  explicit Executor(unsigned threads = 2);
  ~Executor();  // finishes queued tasks, joins workers
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void spawn(std::function<void()> task);

  template <class F>
  auto submit(F f) -> std::future<decltype(f())> {
    using R = decltype(f());
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    spawn([task] { (*task)(); });
    return future;
  }

  // Waits on the calling thread. Never call from a worker or the main thread.
  template <class T>
  static T block_on(std::future<T> future) {
    return future.get();
  }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace morvane
