// Message dialogs: the request, its seven button sets, the answer texts, and the
// native show-and-wait operations (the restart prompt uses these).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/dialogs.h"
#include "shell/types.h"
#include "support/result.h"

namespace morvane::shell {
class AppHandle;
}

namespace morvane::families {

using shell::MessageKind;

// Compared without regard to case: "warning", "error", anything else is info.
MessageKind parse_kind(std::string_view text);

struct MessageButtons {
  enum class Set { Ok, OkCancel, YesNo, YesNoCancel, OkCustom, OkCancelCustom, YesNoCancelCustom };
  Set set = Set::Ok;
  std::vector<std::string> labels;  // custom sets only, in the order shown

  static MessageButtons ok_custom(std::string ok);
  static MessageButtons ok_cancel_custom(std::string ok, std::string cancel);
  static MessageButtons yes_no_cancel_custom(std::string yes, std::string no, std::string cancel);

  // The page's JSON form: "Ok", "OkCancel", "YesNo", "YesNoCancel", {"OkCustom": label},
  // {"OkCancelCustom": [ok, cancel]}, {"YesNoCancelCustom": [yes, no, cancel]}.
  static Result<MessageButtons> from_json(const nlohmann::json& value);

  std::vector<shell::MessageButton> shown() const;
};

// "Ok", "Cancel", "Yes", "No", or a custom label. `custom` tells a custom button's
// label from a standard answer of the same text.
struct MessageAnswer {
  std::string text;
  bool custom = false;
  friend bool operator==(const MessageAnswer&, const MessageAnswer&) = default;
};

// A dismissed dialog, or one that could not be shown, answers "Cancel".
MessageAnswer answer_for(const MessageButtons& buttons, std::optional<std::size_t> pressed);

// True for "Ok" and "Yes", and for a custom answer equal to the set's first label (its
// OK or Yes role); a custom answer of a set without labels counts only when it is "Ok".
bool is_yes(const MessageButtons& buttons, const MessageAnswer& answer);

struct MessageRequest {
  std::string message;
  std::optional<std::string> title;  // none: the product name
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons;
  std::optional<shell::Label> parent;

  explicit MessageRequest(std::string text) : message(std::move(text)) {}
  MessageRequest& set_title(std::string value);
  MessageRequest& set_kind(MessageKind value);
  MessageRequest& set_buttons(MessageButtons value);
  MessageRequest& set_parent(shell::Label value);

  shell::MessageDialogSpec spec(const std::string& default_title) const;
};

// Shows the dialog from the main thread and calls `done` once with the answer
// (on the main thread). Any thread.
void show_message(const shell::AppHandle& handle, const MessageRequest& request,
                  std::function<void(MessageAnswer)> done);

// Block the calling thread until the user answers. Never call them on the main
// thread: the main thread builds the dialog. There they answer "Cancel" / false at once.
MessageAnswer show_and_wait(const shell::AppHandle& handle, const MessageRequest& request);
bool ask_yes_no(const shell::AppHandle& handle, const MessageRequest& request);

}  // namespace morvane::families
