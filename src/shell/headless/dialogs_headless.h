// Scripted dialogs for headless tests: answers are queued ahead, or given while a
// dialog is open; every dialog shown is recorded.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/dialogs.h"

namespace morvane::shell::headless {

class ScriptedDialogs final : public Dialogs {
 public:
  struct ShownMessage {
    MessageDialogSpec spec;
    std::optional<Label> parent;
  };
  struct ShownFileDialog {
    FileDialogSpec spec;
    std::optional<Label> parent;
  };
  struct ShownItems {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> items;
  };
  using FileAnswer = std::optional<std::vector<std::filesystem::path>>;

  // Answers for dialogs still to come, in order. A dialog without one stays open.
  void queue_message_answer(std::optional<std::size_t> pressed);
  void queue_file_answer(FileAnswer chosen);
  // Answers the oldest open dialog of that sort (main thread). False when none is open.
  bool answer_message(std::optional<std::size_t> pressed);
  bool answer_file_dialog(FileAnswer chosen);
  // Makes show_items fail with `message` (none: succeed again).
  void fail_show_items(std::optional<std::string> message);

  // Any thread.
  std::vector<ShownMessage> messages() const;
  std::vector<ShownFileDialog> file_dialogs() const;
  std::vector<ShownItems> shown_items() const;
  std::size_t open_messages() const;

  void show_message(const MessageDialogSpec& spec, Window* parent, MessageCallback answer) override;
  void show_file_dialog(const FileDialogSpec& spec, Window* parent,
                        FileDialogCallback answer) override;
  Result<void> show_items(const std::filesystem::path& folder,
                          const std::vector<std::filesystem::path>& items) override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::size_t>> message_answers_;
  std::deque<FileAnswer> file_answers_;
  std::deque<MessageCallback> open_messages_;
  std::deque<FileDialogCallback> open_file_dialogs_;
  std::vector<ShownMessage> messages_;
  std::vector<ShownFileDialog> file_dialogs_;
  std::vector<ShownItems> shown_items_;
  std::optional<std::string> items_error_;
};

}  // namespace morvane::shell::headless
