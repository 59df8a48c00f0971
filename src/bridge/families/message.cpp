/*
 * Turns page requests for message dialogs into shell dialog specs, and maps the pressed button
 * back to an answer text. MessageButtons parses the JSON forms of a button set, and shown() lists
 * its buttons in display order. answer_for indexes into that same list, so the two must agree on
 * order. show_message builds the spec on the calling thread, then posts the dialog work through
 * the handle, and the dialog's callback turns the pressed index into a MessageAnswer before
 * calling `done`. show_and_wait and ask_yes_no block on a promise that this callback fulfils.
 */
#include "bridge/families/message.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <memory>

#include "shell/app.h"

namespace morvane::families {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which tolower does not accept.
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A single label must be a bare string, not a one-element array; larger counts need an array of
// exactly that many strings. For example, count 2 with ["Save", "Discard"] gives both labels,
// while ["Save"] fails with "OkCancelCustom expects an array of 2 labels". `set` is used only to
// name the set in error messages.
Result<std::vector<std::string>> labels_of(const nlohmann::json& value, std::size_t count,
                                           std::string_view set) {
  if (count == 1) {
    if (!value.is_string()) return fail(std::string(set) + " expects a string label");
    return std::vector<std::string>{value.get<std::string>()};
  }
  if (!value.is_array() || value.size() != count) {
    return fail(std::string(set) + " expects an array of " + std::to_string(count) + " labels");
  }
  std::vector<std::string> labels;
  for (const auto& label : value) {
    if (!label.is_string()) return fail(std::string(set) + " labels must be strings");
    labels.push_back(label.get<std::string>());
  }
  return labels;
}

}  // namespace

MessageKind parse_kind(std::string_view text) {
  const auto kind = lower(text);
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  return MessageKind::Info;
}

MessageButtons MessageButtons::ok_custom(std::string ok) {
  return {Set::OkCustom, {std::move(ok)}};
}

MessageButtons MessageButtons::ok_cancel_custom(std::string ok, std::string cancel) {
  return {Set::OkCancelCustom, {std::move(ok), std::move(cancel)}};
}

MessageButtons MessageButtons::yes_no_cancel_custom(std::string yes, std::string no,
                                                    std::string cancel) {
  return {Set::YesNoCancelCustom, {std::move(yes), std::move(no), std::move(cancel)}};
}

// A string names a standard set. An object must have exactly one key, naming a custom set, and its
// value is checked by labels_of against that set's label count.
Result<MessageButtons> MessageButtons::from_json(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (name == "Ok") return MessageButtons{Set::Ok, {}};
    if (name == "OkCancel") return MessageButtons{Set::OkCancel, {}};
    if (name == "YesNo") return MessageButtons{Set::YesNo, {}};
    if (name == "YesNoCancel") return MessageButtons{Set::YesNoCancel, {}};
    return fail("unknown variant `" + name +
                "`, expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, "
                "`OkCancelCustom`, `YesNoCancelCustom`");
  }
  // An object with two keys, or with one key that names no custom set, falls through to the
  // generic failure at the end.
  if (value.is_object() && value.size() == 1) {
    const auto entry = value.begin();
    const auto& name = entry.key();
    const auto& inner = entry.value();
    struct Custom {
      std::string_view name;
      Set set;
      std::size_t count;
    };
    // Each custom name is paired with its set and the number of labels it needs: 1, 2 or 3.
    for (const Custom c :
         {Custom{"OkCustom", Set::OkCustom, 1}, Custom{"OkCancelCustom", Set::OkCancelCustom, 2},
          Custom{"YesNoCancelCustom", Set::YesNoCancelCustom, 3}}) {
      if (name != c.name) continue;
      auto labels = labels_of(inner, c.count, c.name);
      // The error from labels_of is passed on unchanged, so the message names the set.
      if (!labels) return std::unexpected(labels.error());
      return MessageButtons{c.set, std::move(*labels)};
    }
  }
  return fail("expected a button set name or an object with one custom button set");
}

std::vector<shell::MessageButton> MessageButtons::shown() const {
  using shell::StandardButton;
  // Standard sets ignore `labels`. Custom sets show their labels as strings in stored order, so
  // index i in answer_for is labels[i].
  switch (set) {
    case Set::Ok:
      return {StandardButton::Ok};
    case Set::OkCancel:
      return {StandardButton::Ok, StandardButton::Cancel};
    case Set::YesNo:
      return {StandardButton::Yes, StandardButton::No};
    case Set::YesNoCancel:
      return {StandardButton::Yes, StandardButton::No, StandardButton::Cancel};
    case Set::OkCustom:
    case Set::OkCancelCustom:
    case Set::YesNoCancelCustom:
      return {labels.begin(), labels.end()};
  }
  // Reached only for a `set` outside the enumerators. The empty list makes answer_for answer
  // "Cancel" for any index.
  return {};
}

// `pressed` is an index into shown(). None, or an index past the end, gives a standard "Cancel".
// For example, YesNoCancel with 1 gives {"No", false}, and OkCancelCustom{"Save", "Discard"} with
// 1 gives {"Discard", true}.
MessageAnswer answer_for(const MessageButtons& buttons, std::optional<std::size_t> pressed) {
  const auto shown = buttons.shown();
  if (!pressed || *pressed >= shown.size()) return {"Cancel", false};
  const auto& button = shown[*pressed];
  if (const auto* label = std::get_if<std::string>(&button)) return {*label, true};
  switch (std::get<shell::StandardButton>(button)) {
    case shell::StandardButton::Ok:
      return {"Ok", false};
    case shell::StandardButton::Cancel:
      return {"Cancel", false};
    case shell::StandardButton::Yes:
      return {"Yes", false};
    case shell::StandardButton::No:
      return {"No", false};
  }
  return {"Cancel", false};
}

// For OkCancelCustom{"Save", "Discard"}, a custom "Save" is yes and a custom "Discard" is not. A
// standard "Cancel" from a dismissed dialog is never yes.
bool is_yes(const MessageButtons& buttons, const MessageAnswer& answer) {
  if (!answer.custom) return answer.text == "Ok" || answer.text == "Yes";
  if (buttons.labels.empty()) return answer.text == "Ok";
  return answer.text == buttons.labels.front();
}

MessageRequest& MessageRequest::set_title(std::string value) {
  title = std::move(value);
  return *this;
}
MessageRequest& MessageRequest::set_kind(MessageKind value) {
  kind = value;
  return *this;
}
MessageRequest& MessageRequest::set_buttons(MessageButtons value) {
  buttons = std::move(value);
  return *this;
}
MessageRequest& MessageRequest::set_parent(shell::Label value) {
  parent = std::move(value);
  return *this;
}

shell::MessageDialogSpec MessageRequest::spec(const std::string& default_title) const {
  // The default title is used only when no title was set; a title set to "" stays empty.
  return {title.value_or(default_title), message, kind, buttons.shown()};
}

void show_message(const shell::AppHandle& handle, const MessageRequest& request,
                  std::function<void(MessageAnswer)> done) {
  const auto& product = handle.context().product_name;
  // An empty product name falls back to a fixed built-in title.
  auto spec = request.spec(product.empty() ? std::string("Morvane") : product);
  // The spec, parent and buttons are captured by value, so `request` may be destroyed as soon as
  // this returns.
  handle.post([handle, spec = std::move(spec), parent = request.parent, buttons = request.buttons,
               done = std::move(done)]() mutable {
    // A parent that has gone meanwhile leaves a top-level dialog.
    auto* window = parent ? handle.get_window(*parent) : nullptr;
    // The buttons move into the dialog callback, because answer_for needs the same set to turn the
    // pressed index back into text.
    handle.dialogs().show_message(
        spec, window, [buttons = std::move(buttons), done = std::move(done)](auto pressed) {
          done(answer_for(buttons, pressed));
        });
  });
}

MessageAnswer show_and_wait(const shell::AppHandle& handle, const MessageRequest& request) {
  // Waiting here on the main thread would hold up the posted dialog task, so the call answers
  // "Cancel" at once.
  if (handle.on_main_thread()) return {"Cancel", false};
  // The promise is held through a shared_ptr because std::function needs a copyable callable, and
  // a promise is move-only.
  auto answer = std::make_shared<std::promise<MessageAnswer>>();
  auto future = answer->get_future();
  show_message(handle, request, [answer](MessageAnswer a) { answer->set_value(std::move(a)); });
  answer.reset();  // only the dialog keeps the promise: if it is dropped, get() stops waiting
  try {
    // If every copy of the callback is destroyed without being called, the last promise owner
    // stores a broken-promise error, which get() throws.
    return future.get();
  } catch (const std::future_error&) {
    return {"Cancel", false};  // the application is shutting down
  }
}

bool ask_yes_no(const shell::AppHandle& handle, const MessageRequest& request) {
  // A dismissed dialog answers a standard "Cancel", which gives false.
  return is_yes(request.buttons, show_and_wait(handle, request));
}

}  // namespace morvane::families
