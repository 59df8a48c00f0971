/*
 * Provides test-double dialogs. Each show call records what was shown, then either consumes the
 * oldest queued answer and calls back at once, or parks the callback until answer_message or
 * answer_file_dialog is called. One mutex guards all queues and records. Callbacks are invoked
 * only after that mutex is released, so a callback can call back into this object without blocking
 * on the non-recursive lock.
 */
#include "shell/headless/dialogs_headless.h"

#include "shell/window.h"

namespace morvane::shell::headless {

namespace {

// The parent is recorded by label; a null parent is recorded as nullopt.
std::optional<Label> label_of(Window* window) {
  if (!window) return std::nullopt;
  return window->label();
}

// Takes the first element out of a queue under the lock; callbacks run outside it.
template <class T>
std::optional<T> take(std::mutex& mutex, std::deque<T>& queue) {
  std::scoped_lock lock(mutex);
  if (queue.empty()) return std::nullopt;
  auto first = std::move(queue.front());
  queue.pop_front();
  return first;
}

}  // namespace

void ScriptedDialogs::queue_message_answer(std::optional<std::size_t> pressed) {
  std::scoped_lock lock(mutex_);
  // Appended at the back and consumed from the front by show_message, so queued answers are used
  // in the order given.
  message_answers_.push_back(pressed);
}

void ScriptedDialogs::queue_file_answer(FileAnswer chosen) {
  std::scoped_lock lock(mutex_);
  file_answers_.push_back(std::move(chosen));
}

bool ScriptedDialogs::answer_message(std::optional<std::size_t> pressed) {
  // Answers parked dialogs oldest first; returns false without calling anything when none is
  // parked.
  auto callback = take(mutex_, open_messages_);
  if (!callback) return false;
  (*callback)(pressed);
  return true;
}

bool ScriptedDialogs::answer_file_dialog(FileAnswer chosen) {
  auto callback = take(mutex_, open_file_dialogs_);
  if (!callback) return false;
  (*callback)(std::move(chosen));
  return true;
}

void ScriptedDialogs::fail_show_items(std::optional<std::string> message) {
  std::scoped_lock lock(mutex_);
  // Holding a message makes every later show_items call fail; nullopt restores success.
  items_error_ = std::move(message);
}

std::vector<ScriptedDialogs::ShownMessage> ScriptedDialogs::messages() const {
  std::scoped_lock lock(mutex_);
  // Returns a copy taken under the lock, so the caller can read it while dialogs keep being shown.
  return messages_;
}

std::vector<ScriptedDialogs::ShownFileDialog> ScriptedDialogs::file_dialogs() const {
  std::scoped_lock lock(mutex_);
  return file_dialogs_;
}

std::vector<ScriptedDialogs::ShownItems> ScriptedDialogs::shown_items() const {
  std::scoped_lock lock(mutex_);
  return shown_items_;
}

std::size_t ScriptedDialogs::open_messages() const {
  std::scoped_lock lock(mutex_);
  return open_messages_.size();
}

void ScriptedDialogs::show_message(const MessageDialogSpec& spec, Window* parent,
                                   MessageCallback answer) {
  std::optional<std::size_t> pressed;
  {
    std::scoped_lock lock(mutex_);
    // The dialog is recorded under the lock whether or not an answer is ready.
    messages_.push_back({spec, label_of(parent)});
    // With no queued answer, the callback is parked and called later by answer_message.
    if (message_answers_.empty()) {
      open_messages_.push_back(std::move(answer));
      return;
    }
    pressed = message_answers_.front();
    message_answers_.pop_front();
  }
  // Runs outside the lock, after the answer has been removed from the queue.
  answer(pressed);
}

void ScriptedDialogs::show_file_dialog(const FileDialogSpec& spec, Window* parent,
                                       FileDialogCallback answer) {
  FileAnswer chosen;
  {
    std::scoped_lock lock(mutex_);
    file_dialogs_.push_back({spec, label_of(parent)});
    if (file_answers_.empty()) {
      open_file_dialogs_.push_back(std::move(answer));
      return;
    }
    chosen = std::move(file_answers_.front());
    file_answers_.pop_front();
  }
  answer(std::move(chosen));
}

Result<void> ScriptedDialogs::show_items(const std::filesystem::path& folder,
                                         const std::vector<std::filesystem::path>& items) {
  std::scoped_lock lock(mutex_);
  // Unlike the dialogs this call is synchronous; when a failure is set, it is returned and nothing
  // is recorded.
  if (items_error_) return fail(*items_error_);
  shown_items_.push_back({folder, items});
  return {};
}

}  // namespace morvane::shell::headless
