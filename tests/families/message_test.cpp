/*
 * Tests the message dialog family. parse_kind reads the icon kind, and MessageButtons::from_json
 * reads one of seven button sets: either a plain name, or a one-key object whose value carries
 * custom captions. answer_for turns the index of the pressed button, or none when the dialog is
 * dismissed, into a MessageAnswer holding text plus a custom flag. is_yes then decides from the
 * set and that answer whether the reply counts as affirmative. MessageRequest builds the final
 * spec, taking the title from the caller unless set_title overrides it.
 */
#include "bridge/families/message.h"

#include <gtest/gtest.h>

namespace morvane::families {
namespace {

using nlohmann::json;
using shell::StandardButton;
using Set = MessageButtons::Set;

// Matching ignores case, and any unknown or empty name falls back to Info rather than failing.
TEST(MessageKind, MatchedWithoutRegardToCase) {
  EXPECT_EQ(parse_kind("warning"), MessageKind::Warning);
  EXPECT_EQ(parse_kind("WaRnInG"), MessageKind::Warning);
  EXPECT_EQ(parse_kind("ERROR"), MessageKind::Error);
  EXPECT_EQ(parse_kind("info"), MessageKind::Info);
  EXPECT_EQ(parse_kind("notice"), MessageKind::Info);
  EXPECT_EQ(parse_kind(""), MessageKind::Info);
}

TEST(MessageButtons, ReadsTheSevenSets) {
  struct Case {
    json value;
    Set set;
    std::vector<shell::MessageButton> shown;
  };
  // Each plain name maps to standard buttons in display order. In the custom forms the single key
  // names the set and the value gives the captions: one string for OkCustom, and an array of two
  // or three strings for the others. The captions become the shown buttons themselves.
  const std::vector<Case> cases = {
      {"Ok", Set::Ok, {StandardButton::Ok}},
      {"OkCancel", Set::OkCancel, {StandardButton::Ok, StandardButton::Cancel}},
      {"YesNo", Set::YesNo, {StandardButton::Yes, StandardButton::No}},
      {"YesNoCancel",
       Set::YesNoCancel,
       {StandardButton::Yes, StandardButton::No, StandardButton::Cancel}},
      {{{"OkCustom", "Go"}}, Set::OkCustom, {std::string("Go")}},
      {{{"OkCancelCustom", {"Restart", "Later"}}},
       Set::OkCancelCustom,
       {std::string("Restart"), std::string("Later")}},
      {{{"YesNoCancelCustom", {"Save", "Discard", "Back"}}},
       Set::YesNoCancelCustom,
       {std::string("Save"), std::string("Discard"), std::string("Back")}},
  };
  for (const auto& c : cases) {
    auto buttons = MessageButtons::from_json(c.value);
    ASSERT_TRUE(buttons) << c.value << ": " << buttons.error().message;
    EXPECT_EQ(buttons->set, c.set) << c.value;
    EXPECT_EQ(buttons->shown(), c.shown) << c.value;
  }
}

TEST(MessageButtons, RefusesMalformedSets) {
  // Refused: a name with the wrong case or spelling, a number, null or an array, captions of the
  // wrong type or count, an object with two keys, and an unknown key.
  for (const json& value :
       {json("ok"), json("Okay"), json(3), json(nullptr), json::array(), json{{"OkCustom", 1}},
        json{{"OkCancelCustom", {"a"}}}, json{{"OkCancelCustom", {"a", "b", "c"}}},
        json{{"YesNoCancelCustom", {"a", 2, "c"}}}, json{{"OkCustom", "a"}, {"YesNo", "b"}},
        json{{"Other", "a"}}}) {
    EXPECT_FALSE(MessageButtons::from_json(value)) << value;
  }
}

TEST(MessageAnswer, MapsThePressedButton) {
  struct Case {
    MessageButtons buttons;
    std::optional<std::size_t> pressed;
    MessageAnswer answer;
  };
  const auto custom3 = MessageButtons::yes_no_cancel_custom("Save", "Discard", "Back");
  // An index picks the caption of that button. No index, or one past the end of the set such as 7
  // on Ok, yields "Cancel" with custom false. Custom sets report their own caption with custom
  // true, so index 1 of "Same", "Same" still yields "Same".
  const std::vector<Case> cases = {
      {{Set::Ok, {}}, 0, {"Ok", false}},
      {{Set::Ok, {}}, std::nullopt, {"Cancel", false}},  // Esc on an "Ok" dialog
      {{Set::OkCancel, {}}, 1, {"Cancel", false}},
      {{Set::YesNo, {}}, 0, {"Yes", false}},
      {{Set::YesNo, {}}, 1, {"No", false}},
      {{Set::YesNo, {}}, std::nullopt, {"Cancel", false}},
      {{Set::YesNoCancel, {}}, 2, {"Cancel", false}},
      {custom3, 1, {"Discard", true}},
      {custom3, 2, {"Back", true}},
      {custom3, std::nullopt, {"Cancel", false}},
      {MessageButtons::ok_custom("Go"), 0, {"Go", true}},
      {MessageButtons::ok_cancel_custom("Same", "Same"), 1, {"Same", true}},
      {{Set::Ok, {}}, 7, {"Cancel", false}},  // an answer the set does not have
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_for(c.buttons, c.pressed), c.answer)
        << c.answer.text << " pressed " << c.pressed.value_or(99);
  }
}

TEST(MessageAnswer, YesOrNo) {
  const auto restart = MessageButtons::ok_cancel_custom("Restart", "Later");
  const auto swapped = MessageButtons::ok_cancel_custom("Cancel", "Ok");
  struct Case {
    MessageButtons buttons;
    MessageAnswer answer;
    bool yes;
  };
  // A custom answer is judged by the role of the button, not by its caption. With captions
  // "Cancel" and "Ok", the custom "Cancel" sits in the Ok position and counts as yes. The
  // non-custom "Cancel" is the dismissal answer and counts as no.
  const std::vector<Case> cases = {
      {{Set::OkCancel, {}}, {"Ok", false}, true},
      {{Set::OkCancel, {}}, {"Cancel", false}, false},
      {{Set::YesNo, {}}, {"Yes", false}, true},
      {{Set::YesNo, {}}, {"No", false}, false},
      {restart, {"Restart", true}, true},
      {restart, {"Later", true}, false},
      {restart, {"Cancel", false}, false},  // Esc or the close box
      // The role decides, not the caption.
      {swapped, {"Cancel", true}, true},
      {swapped, {"Ok", true}, false},
      {swapped, {"Cancel", false}, false},
      {MessageButtons::yes_no_cancel_custom("Save", "Discard", "Back"), {"Save", true}, true},
      {MessageButtons::yes_no_cancel_custom("Save", "Discard", "Back"), {"Back", true}, false},
      {{Set::YesNo, {}}, {"Ok", true}, true},
      {{Set::YesNo, {}}, {"Yes", true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_yes(c.buttons, c.answer), c.yes)
        << c.answer.text << (c.answer.custom ? " (custom)" : "");
  }
}

TEST(MessageRequest, DefaultsAndSetters) {
  // Text comes from the constructor. Kind defaults to Info, buttons to a single Ok and parent to
  // empty, and the title comes from the argument passed to spec.
  MessageRequest request("Hello");
  auto spec = request.spec("Morvane");
  EXPECT_EQ(spec.title, "Morvane");
  EXPECT_EQ(spec.text, "Hello");
  EXPECT_EQ(spec.kind, MessageKind::Info);
  EXPECT_EQ(spec.buttons, std::vector<shell::MessageButton>{StandardButton::Ok});
  EXPECT_FALSE(request.parent);

  // Each setter returns the request so calls chain, and set_title takes precedence over the title
  // passed to spec.
  request.set_title("T").set_kind(MessageKind::Error).set_parent("main");
  spec = request.spec("Morvane");
  EXPECT_EQ(spec.title, "T");
  EXPECT_EQ(spec.kind, MessageKind::Error);
  EXPECT_EQ(request.parent, "main");
}

}  // namespace
}  // namespace morvane::families
