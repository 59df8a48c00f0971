/*
 * A mutex-guarded FIFO of tasks: any thread posts, and the main thread drains. The wake_pending_
 * flag keeps the waker to one call per pending wake-up. post sets it, drain clears it before
 * running, and drain sets it again if tasks remain. close discards the queue and makes later posts
 * fail.
 */
#include "shell/task_queue.h"

#include <utility>

namespace morvane::shell {

void TaskQueue::set_waker(std::function<void()> wake) {
  bool pending;
  {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    pending = !tasks_.empty();
    wake_pending_ = pending;
  }
  if (pending) wake_();
}

bool TaskQueue::post(std::function<void()> task) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    // Three posts before a drain give one wake call; the later two ride on the pending wake-up.
    if (!wake_pending_ && wake_) {
      wake_pending_ = true;
      wake = wake_;
    }
  }
  if (wake) wake();
  return true;
}

bool TaskQueue::run_one() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  // Run outside the lock, so the task may post or drain again without deadlocking.
  task();
  return true;
}

void TaskQueue::drain() {
  std::size_t batch;
  {
    std::lock_guard lock(mutex_);
    // Cleared first, so a task posted during this batch requests its own wake-up.
    wake_pending_ = false;
    batch = tasks_.size();
  }
  // Only what was queued on entry: a task that keeps posting must not starve the loop.
  while (batch-- > 0 && run_one()) {
  }
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // Tasks left past the batch count get a wake-up here, unless a post during the batch already
    // asked for one.
    if (!tasks_.empty() && !wake_pending_ && wake_) {
      wake_pending_ = true;
      wake = wake_;
    }
  }
  if (wake) wake();
}

bool TaskQueue::empty() const {
  std::lock_guard lock(mutex_);
  return tasks_.empty();
}

void TaskQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
  }
  // destroyed outside the lock: a task's destructor may post
}

}  // namespace morvane::shell
