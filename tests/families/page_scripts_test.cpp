// The families' page scripts against DOM fixtures in WebKitGTK itself.
#include "bridge/families/page_scripts.h"

#include <gtest/gtest.h>

#include "bridge/names.h"
#include "engine.h"

namespace morvane::families {
namespace {

using nlohmann::json;
using testing::Engine;

// Each test loads a bridge stub followed by the script under test into an Engine, and skips when
// no display is available. The stub is built around bridge::kBridgeObject, the global whose
// "calls" list the fixture pages read after each event.
class PageScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Engine::available()) GTEST_SKIP() << "needs a display";
  }
  static std::string stub() { return testing::bridge_stub_script(bridge::kBridgeObject); }
};

// ---- drag regions ----

constexpr const char* kDragPage = R"HTML(<!doctype html><body>
<div id="plain" data-morvane-drag-region>plain text<span id="plain-child">child</span></div>
<div id="truthy" data-morvane-drag-region="true">true region</div>
<div id="deep" data-morvane-drag-region="deep">
  <p id="deep-p">text <em id="deep-em">em</em></p>
  <button id="deep-button">button</button>
  <button id="deep-button-marked" data-morvane-drag-region>marked button</button>
  <div id="deep-false" data-morvane-drag-region="false"><span id="in-false">inside false</span>
    <div id="deep-in-false" data-morvane-drag-region="deep">deep inside false</div></div>
  <a id="deep-link" href="#">link</a>
  <a id="deep-link-other" href="#" data-morvane-drag-region="other">link with another value</a>
  <div id="deep-role" role="button">role button</div>
  <div id="deep-role-none" role="presentation">role presentation</div>
  <div id="deep-tabindex" tabindex="0">tabindex</div>
  <div id="deep-tabindex-off" tabindex="-1">tabindex -1</div>
  <div id="deep-editable" contenteditable>editable</div>
  <div id="deep-editable-off" contenteditable="false">not editable</div>
  <label id="deep-label">label</label><input id="deep-input"><select id="deep-select"></select>
  <textarea id="deep-textarea"></textarea><details><summary id="deep-summary">s</summary></details>
  <svg id="deep-svg" width="10" height="10"><rect id="deep-rect" width="5" height="5"/></svg>
  <div id="host"></div>
</div>
<div id="plain-deep-child" data-morvane-drag-region><div id="inner-deep" data-morvane-drag-region="deep">x</div></div>
<div id="other" data-morvane-drag-region="yes">other value, nothing above</div>
<div id="outside">outside</div>
<script>
  const root = document.getElementById("host").attachShadow({ mode: "open" });
  root.innerHTML = '<span id="shadow-span">in a shadow tree</span><button id="shadow-button">b</button>';
  window.press = (id, button, detail) => {
    const target = id.startsWith("shadow-") ? root.getElementById(id) : document.getElementById(id);
    const bridge = window["__MORVANE_BRIDGE__"];
    const before = bridge.calls.length;
    let pageSaw = false;
    const listener = () => { pageSaw = true; };
    document.addEventListener("mousedown", listener);
    const notCancelled = target.dispatchEvent(new MouseEvent("mousedown",
        { bubbles: true, cancelable: true, composed: true, button, detail }));
    document.removeEventListener("mousedown", listener);
    return { calls: bridge.calls.slice(before), prevented: !notCancelled, pageSaw };
  };
</script></body>)HTML";

TEST_F(PageScripts, DragRegionDecisions) {
  Engine engine({stub(), drag_script()}, kDragPage);
  // The expected call lists: a single start_dragging command, a single internal_toggle_maximize
  // command, each with null args, or no call.
  const json drag = json::array({{{"command", "plugin:window|start_dragging"}, {"args", nullptr}}});
  const json toggle =
      json::array({{{"command", "plugin:window|internal_toggle_maximize"}, {"args", nullptr}}});
  const json none = json::array();
  struct Case {
    const char* id;
    int button;
    int detail;
    json calls;
  };
  // Only the left button counts: detail 1 drags, 2 toggles maximize and 3 does nothing. An empty
  // or "true" value works only on the marked element itself, not on its children. "deep" covers
  // descendants unless an interactive element or a "false" region is met first on the way up. The
  // interactive elements here are buttons, links, labels, form controls, summary, role="button",
  // tabindex 0 and contenteditable. A marked element, or one with another value, is never blocked.
  // SVG elements are skipped, and the composed path carries a press out of the shadow tree.
  // Another value with no "deep" above it does nothing.
  const std::vector<Case> cases = {
      {"plain", 0, 1, drag},        // the marked element itself (its text included)
      {"plain-child", 0, 1, none},  // a child of a "" element
      {"truthy", 0, 1, drag},
      {"plain", 0, 2, toggle},  // double press
      {"plain", 0, 3, none},    // third press of a triple click
      {"plain", 2, 1, none},    // right button
      {"plain", 1, 1, none},    // middle button
      {"deep", 0, 1, drag},
      {"deep-p", 0, 1, drag},  // anywhere inside "deep"
      {"deep-em", 0, 2, toggle},
      {"deep-button", 0, 1, none},         // a button inside "deep"
      {"deep-button-marked", 0, 1, drag},  // a button carrying ""
      {"deep-false", 0, 1, none},          // "false" inside "deep"
      {"in-false", 0, 1, none},
      {"deep-in-false", 0, 1, drag},  // its own "deep" is met first on the way out
      {"deep-link", 0, 1, none},
      {"deep-link-other", 0, 1, drag},  // another value: the link no longer blocks
      {"deep-role", 0, 1, none},
      {"deep-role-none", 0, 1, drag},
      {"deep-tabindex", 0, 1, none},
      {"deep-tabindex-off", 0, 1, drag},
      {"deep-editable", 0, 1, none},
      {"deep-editable-off", 0, 1, drag},
      {"deep-label", 0, 1, none},
      {"deep-input", 0, 1, none},
      {"deep-select", 0, 1, none},
      {"deep-textarea", 0, 1, none},
      {"deep-summary", 0, 1, none},
      {"deep-rect", 0, 1, drag},    // SVG elements are skipped
      {"shadow-span", 0, 1, drag},  // the composed path leaves the shadow tree
      {"shadow-button", 0, 1, none},
      {"plain-deep-child", 0, 1, drag},
      {"inner-deep", 0, 1, drag},
      {"other", 0, 1, none},  // another value with nothing above it
      {"outside", 0, 1, none},
  };
  // Runs the page's press helper, which dispatches a cancelable, bubbling, composed mousedown. It
  // returns the bridge calls made since the dispatch, whether the default was prevented, and
  // whether a document listener saw the event.
  for (const auto& c : cases) {
    const auto result =
        engine.run("return press('" + std::string(c.id) + "', " + std::to_string(c.button) + ", " +
                   std::to_string(c.detail) + ");");
    // A drag must both cancel the default and stop the press from reaching the page's listener. A
    // press that makes no call must pass through untouched.
    const bool dragged = !c.calls.empty();
    EXPECT_EQ(result["calls"], c.calls) << c.id << " button " << c.button << " detail " << c.detail;
    // A drag cancels the default action and no other listener sees the press.
    EXPECT_EQ(result["prevented"], dragged) << c.id;
    EXPECT_EQ(result["pageSaw"], !dragged) << c.id;
  }
  // Refusals are swallowed.
  EXPECT_EQ(engine.run("await new Promise(r => setTimeout(r, 50)); return window.__unhandled;"), 0);
}

// ---- link clicks ----

constexpr const char* kLinkPage = R"HTML(<!doctype html><body>
<a id="blank" href="https://other.example/page?q=1" target="_blank">blank</a>
<a id="same" href="https://other.example/page">same window</a>
<a id="relative" href="/reports/1">relative</a>
<a id="mail" href="mailto:someone@example.com">mail</a>
<a id="tel" href="tel:+123">tel</a>
<a id="ftp" href="ftp://files.example/x" target="_blank">ftp</a>
<a id="script" href="javascript:void(0)" target="_blank">script</a>
<a id="no-href" target="_blank">no href</a>
<a id="nested" href="http://plain.example/" target="_blank"><span id="nested-span">span</span></a>
<a id="page-cancels" href="https://other.example/" target="_blank"
   onclick="event.preventDefault()">page cancels</a>
<svg><a id="svg-link" href="https://svg.example/" target="_blank"><text id="svg-text">t</text></a></svg>
<span id="plain">no link</span>
<script>
  window.click = (id, init) => {
    const bridge = window["__MORVANE_BRIDGE__"];
    const before = bridge.calls.length;
    let prevented = null;
    // Registered after the opener's listener: reads its decision, then keeps the test
    // page where it is.
    const last = (event) => { prevented = event.defaultPrevented; event.preventDefault(); };
    window.addEventListener("click", last);
    document.getElementById(id).dispatchEvent(new MouseEvent("click",
        Object.assign({ bubbles: true, cancelable: true, composed: true, button: 0 }, init)));
    window.removeEventListener("click", last);
    return { calls: bridge.calls.slice(before).map((c) => c.args.url), prevented };
  };
</script></body>)HTML";

// Clicks go through the page's click helper. Its window listener runs after the opener's listener,
// records whether the opener cancelled the click, then cancels it itself so the test page never
// navigates. Only the url argument of each bridge call is returned.
TEST_F(PageScripts, LinkClicks) {
  Engine engine({stub(), link_click_script()}, kLinkPage);
  struct Case {
    const char* id;
    const char* init;
    std::optional<std::string> opened;  // the URL handed to "open_url"
  };
  // A target="_blank" link, or ctrl or shift with the left button, opens through the bridge. Meta,
  // alt and the middle button do not. Only http, https, mailto and tel URLs are opened. A relative
  // href is resolved against the page's URL. The link is found from a nested child or inside SVG,
  // and a click the page already cancelled is left alone.
  const std::vector<Case> cases = {
      {"blank", "{}", "https://other.example/page?q=1"},
      {"same", "{}", std::nullopt},  // left to the page and the navigation policy
      {"same", "{ctrlKey: true}", "https://other.example/page"},
      {"relative", "{shiftKey: true}", "https://desk.test/reports/1"},
      {"mail", "{ctrlKey: true}", "mailto:someone@example.com"},
      {"tel", "{shiftKey: true}", "tel:+123"},
      {"blank", "{metaKey: true}", std::nullopt},
      {"blank", "{altKey: true}", std::nullopt},
      {"blank", "{button: 1}", std::nullopt},
      {"ftp", "{}", std::nullopt},
      {"script", "{}", std::nullopt},
      {"no-href", "{}", std::nullopt},
      {"nested-span", "{}", "http://plain.example/"},
      {"page-cancels", "{}", std::nullopt},
      {"svg-text", "{}", "https://svg.example/"},
      {"plain", "{ctrlKey: true}", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = engine.run("return click('" + std::string(c.id) + "', " + c.init + ");");
    const auto expected = c.opened ? json::array({*c.opened}) : json::array();
    EXPECT_EQ(result["calls"], expected) << c.id << " " << c.init;
    // Whenever the bridge opened a URL, the script must also have cancelled the click, so the page
    // does not navigate as well.
    if (c.opened) {
      EXPECT_EQ(result["prevented"], true) << c.id << " " << c.init;
    }
  }
  // A plain same-window click is not cancelled, leaving navigation to the page and its policy.
  EXPECT_EQ(engine.run("return click('same', {});")["prevented"], false);
  // After a short wait, the stub's count of unhandled rejections must still be zero.
  EXPECT_EQ(engine.run("await new Promise(r => setTimeout(r, 50)); return window.__unhandled;"), 0);
}

// ---- alert and confirm ----

TEST_F(PageScripts, AlertAndConfirm) {
  // The test sets window.__reply to supply the bridge's answer to each call, either a resolved
  // value or a refusal.
  Engine engine({stub(), dialog_script()}, "<!doctype html><body></body>");
  // A JavaScript expression for the bridge global, spliced into the scripts below to read its
  // recorded calls.
  const auto bridge = "window['" + std::string(bridge::kBridgeObject) + "']";

  // alert returns at once and sends the text as a string.
  EXPECT_EQ(
      engine.run("const r = alert(42); return [r === undefined, " + bridge + ".calls[0]];"),
      json::parse(R"([true, {"command": "plugin:dialog|message", "args": {"message": "42"}}])"));

  // confirm sends "OkCancel" and resolves to whether the answer was "Ok".
  EXPECT_EQ(engine.run("window.__reply = () => Promise.resolve('Ok');"
                       "const p = confirm('Sure?'); const first = p instanceof Promise;"
                       "return [first, await p, " +
                       bridge + ".calls.at(-1).args];"),
            json::parse(R"([true, true, {"message": "Sure?", "buttons": "OkCancel"}])"));
  // A "Cancel" reply makes confirm resolve to false.
  EXPECT_EQ(
      engine.run("window.__reply = () => Promise.resolve('Cancel'); return await confirm('x');"),
      false);

  // Refused, as in this application: alert stays silent, confirm rejects with the refusal.
  EXPECT_EQ(
      engine.run("window.__reply = (c) => Promise.reject('Command ' + c + ' not allowed by ACL');"
                 "alert('quiet'); return await confirm('Sure?');"),
      json::parse(R"({"rejected": "Command plugin:dialog|message not allowed by ACL"})"));
  // After the refused alert, the count of unhandled rejections must still be zero.
  EXPECT_EQ(engine.run("await new Promise(r => setTimeout(r, 50)); return window.__unhandled;"), 0);
}

}  // namespace
}  // namespace morvane::families
