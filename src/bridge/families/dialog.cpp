/*
 * Builds the "dialog" plug-in, whose handler parses a page call into a message request or file
 * dialog options, shows the dialog and answers with JSON through reply. File dialogs are built and
 * shown inside a task posted to the app handle. The paths the user picks are granted in the shared
 * FsScope before they are returned, so later commands checking that scope accept them. Argument
 * errors are answered at once, and the handler returns false only for commands it does not handle.
 */
#include "bridge/families/dialog.h"

#include <system_error>

#include "bridge/families/args.h"
#include "bridge/families/file_dialog.h"
#include "bridge/families/message.h"
#include "bridge/families/page_scripts.h"
#include "shell/app.h"
#include "shell/dialogs.h"

namespace morvane::families {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void reply(const shell::Responder& respond, Result<json> result) {
  if (!result) {
    respond(shell::ReplyError{result.error().message});
    return;
  }
  try {
    // dump throws on a string that is not valid UTF-8, such as a path name with invalid bytes;
    // that becomes an error reply, not an uncaught exception.
    respond(shell::ReplyJson{result->dump()});
  } catch (const json::exception&) {
    respond(shell::ReplyError{"the answer is not valid UTF-8"});
  }
}

bool is_directory(const fs::path& path) {
  // The error_code overload makes a missing or unreadable path count as not a directory instead of
  // throwing.
  std::error_code error;
  return fs::is_directory(path, error);
}

Result<MessageRequest> message_request(const shell::CommandRequest& request) {
  const Args args(request);
  auto message = args.string("message");
  if (!message) return std::unexpected(message.error());
  MessageRequest dialog(std::move(*message));
  auto title = args.optional_string("title");
  if (!title) return std::unexpected(title.error());
  if (*title) dialog.set_title(std::move(**title));
  auto kind = args.optional_string("kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind) dialog.set_kind(parse_kind(**kind));
  auto buttons = args.optional_value("buttons");
  if (!buttons) return std::unexpected(buttons.error());
  if (*buttons) {
    auto set = MessageButtons::from_json(**buttons);
    // A malformed buttons value is reported as invalid args for `buttons`, with the parser's
    // reason appended.
    if (!set) return std::unexpected(args.invalid("buttons", set.error().message));
    dialog.set_buttons(std::move(*set));
  }
  return dialog.set_parent(request.window);
}

Result<FileDialogOptions> dialog_options(const shell::CommandRequest& request, bool save) {
  const Args args(request);
  // options is required: an absent options argument is a missing argument, and null is an invalid
  // type.
  auto value = args.value("options");
  if (!value) return std::unexpected(value.error());
  auto options = parse_file_dialog_options(*value, save);
  if (!options) return std::unexpected(args.invalid("options", options.error().message));
  return options;
}

// Grants what the user chose and turns it into the command's answer.
Result<json> chosen_paths(FsScope& access, const FileDialogOptions& options, bool save,
                          const std::optional<std::vector<fs::path>>& chosen) {
  // A cancelled dialog (no value) or an empty choice answers null, and nothing is granted.
  if (!chosen || chosen->empty()) return json(nullptr);
  json paths = json::array();
  for (const auto& path : *chosen) {
    // Folders are granted only from an open dialog with directory set, recursively when the
    // options ask for it; a save dialog always grants a file.
    auto granted = options.directory && !save ? access.allow_directory(path, options.recursive)
                                              : access.allow_file(path);
    // A path that is not absolute stops the loop: paths granted before it stay granted, and the
    // page gets the error.
    if (!granted) return std::unexpected(granted.error());
    paths.push_back(path.string());
  }
  // Without multiple, and always for save, only the first path is answered, as a plain string
  // rather than an array.
  if (options.multiple && !save) return paths;
  return paths.front();
}

void show_file_dialog(shell::AppHandle& handle, const shell::CommandRequest& request, bool save,
                      std::shared_ptr<FsScope> access, shell::Responder respond) {
  auto options = dialog_options(request, save);
  if (!options) {
    respond(shell::ReplyError{options.error().message});
    return;
  }
  // Only the window label is captured, not the request. The spec, including the is_directory test
  // on the default path, is built inside the posted task.
  handle.post([handle, options = std::move(*options), parent = request.window, save, access,
               respond = std::move(respond)]() mutable {
    const auto spec =
        save ? save_dialog_spec(options, is_directory) : open_dialog_spec(options, is_directory);
    handle.dialogs().show_file_dialog(
        spec, handle.get_window(parent),
        [options = std::move(options), save, access = std::move(access),
         respond = std::move(respond)](const auto& chosen) {
          reply(respond, chosen_paths(*access, options, save, chosen));
        });
  });
}

}  // namespace

shell::Plugin make_dialog_plugin(std::shared_ptr<FsScope> access) {
  shell::Plugin plugin;
  plugin.name = "dialog";
  plugin.page_script = dialog_script();
  plugin.commands = [access = std::move(access)](shell::AppHandle& handle,
                                                 shell::CommandRequest request,
                                                 shell::Responder respond) {
    if (request.command == "message") {
      auto dialog = message_request(request);
      if (!dialog) {
        respond(shell::ReplyError{dialog.error().message});
        return true;
      }
      show_message(handle, *dialog,
                   [respond](MessageAnswer answer) { reply(respond, json(answer.text)); });
      return true;
    }
    if (request.command == "open" || request.command == "save") {
      show_file_dialog(handle, request, request.command == "save", access, std::move(respond));
      return true;
    }
    // Returning false lets the dispatcher answer "Command … not found".
    return false;
  };
  return plugin;
}

}  // namespace morvane::families
