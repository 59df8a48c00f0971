// Message and file dialogs, and showing items in the file manager.
// Dialogs are built and shown on the main thread and answer later through a
// callback, so the event loop keeps running while one is open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shell/types.h"
#include "support/result.h"

namespace morvane::shell {

class Window;

enum class MessageKind { Info, Warning, Error };  // chooses the icon

// A standard button shows the system's own caption; a custom one shows its label.
enum class StandardButton { Ok, Cancel, Yes, No };
using MessageButton = std::variant<StandardButton, std::string>;

struct MessageDialogSpec {
  std::string title;
  std::string text;
  MessageKind kind = MessageKind::Info;
  std::vector<MessageButton> buttons;  // in the order shown
};

// The index of the pressed button; none when the dialog was dismissed (Esc, the
// close box) or could not be shown. Called once, on the main thread.
using MessageCallback = std::function<void(std::optional<std::size_t> pressed)>;

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.png"; "*.*" stands for every file
};

enum class FileDialogKind { OpenFile, OpenFiles, OpenFolder, OpenFolders, Save };

struct FileDialogSpec {
  FileDialogKind kind = FileDialogKind::OpenFile;
  std::optional<std::string> title;  // none: the system's title
  std::vector<FileFilter> filters;   // file dialogs only
  std::optional<std::string> default_extension;
  std::optional<std::filesystem::path> folder;  // starting folder
  std::optional<std::string> file_name;         // proposed file name
};

// The chosen paths; none when cancelled or the dialog could not be shown.
// Called once, on the main thread.
using FileDialogCallback =
    std::function<void(std::optional<std::vector<std::filesystem::path>> chosen)>;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Main thread. With a parent the dialog is modal to it; without, a top-level dialog.
  virtual void show_message(const MessageDialogSpec& spec, Window* parent,
                            MessageCallback answer) = 0;
  virtual void show_file_dialog(const FileDialogSpec& spec, Window* parent,
                                FileDialogCallback answer) = 0;
  // Any thread. Opens `folder` in the file manager with `items` (its children) selected;
  // when no file manager takes the request, opens the folder with its default handler.
  virtual Result<void> show_items(const std::filesystem::path& folder,
                                  const std::vector<std::filesystem::path>& items) = 0;
};

// What a platform without dialogs does: messages answer as dismissed, file dialogs as
// cancelled, and showing items fails.
class NoDialogs final : public Dialogs {
 public:
  void show_message(const MessageDialogSpec&, Window*, MessageCallback answer) override;
  void show_file_dialog(const FileDialogSpec&, Window*, FileDialogCallback answer) override;
  Result<void> show_items(const std::filesystem::path&,
                          const std::vector<std::filesystem::path>&) override;
};

}  // namespace morvane::shell
