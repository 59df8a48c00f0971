// The main thread's task queue: any thread posts, the event loop runs the tasks in order.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace morvane::shell {

class TaskQueue {
 public:
  // `wake` is called (from any thread) when tasks wait and no wake-up is pending;
  // the backend then arranges for drain() to run on the main thread.
  void set_waker(std::function<void()> wake);

  // Any thread. Returns false (and drops the task) once the queue is closed.
  bool post(std::function<void()> task);

  // Main thread. Runs queued tasks one at a time, so a task may drain again
  // (a nested loop) without breaking the order.
  void drain();
  bool run_one();
  bool empty() const;

  // Drops every queued task and refuses new ones; pending futures see a broken promise.
  void close();

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  std::function<void()> wake_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace morvane::shell
