/*
 * Builds the page scripts by filling slots in fixed JavaScript templates. Each script first gets
 * the shared invoke helper spliced into its @INVOKE@ slot, with @BRIDGE@ filled by the bridge
 * object's name. The drag script then fills its attribute and platform slots. Because the helper
 * is spliced in before those slots are filled, any slot text inside the helper is filled in the
 * later pass too.
 */
#include "bridge/families/page_scripts.h"

#include "bridge/names.h"

namespace morvane::families {

namespace {

// Fills the "@NAME@" slots of a script template.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> slots) {
  std::string out(text);
  for (const auto& [slot, value] : slots) {
    // The search resumes after the inserted value, so a value that contains its own slot is not
    // filled again. With slot "@X@" and value "a@X@", each original slot is replaced once.
    for (auto at = out.find(slot); at != std::string::npos;
         at = out.find(slot, at + value.size())) {
      out.replace(at, slot.size(), value);
    }
  }
  return out;
}

// The bridge object is looked up at call time: the page may replace globals later.
constexpr std::string_view kInvoke = R"JS(
  function invoke(command, args) {
    try {
      return Promise.resolve(window["@BRIDGE@"].invoke(command, args));
    } catch (error) {
      return Promise.reject(error);
    }
  }
)JS";

// The composed path is walked from the pressed element outward, and the nearest element carrying
// the attribute decides. "" or "true" counts only on the pressed element itself, and a clickable
// element without the attribute met first ends the search. Only primary presses with detail 1 or 2
// are handled, and the page never sees them. One press starts dragging, two toggle maximise, and
// call failures are ignored.
constexpr std::string_view kDrag = R"JS((function () {
  @INVOKE@
  const attribute = "@ATTRIBUTE@";
  const clickableTags = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"]);
  const clickableRoles = new Set(["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"]);

  function isClickable(element) {
    if (clickableTags.has(element.tagName)) return true;
    const editable = element.getAttribute("contenteditable");
    if (editable !== null && editable !== "false") return true;
    const tabindex = element.getAttribute("tabindex");
    if (tabindex !== null && tabindex !== "-1") return true;
    return clickableRoles.has(element.getAttribute("role"));
  }

  function isDragRegion(event) {
    const path = event.composedPath();
    for (const node of path) {
      if (!(node instanceof HTMLElement)) continue;
      const value = node.getAttribute(attribute);
      if (value === null) {
        if (isClickable(node)) return false;
        continue;
      }
      if (value === "false") return false;
      if (value === "deep") return true;
      if (value === "" || value === "true") return node === path[0];
    }
    return false;
  }

  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!isDragRegion(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if ("@PLATFORM@" === "macos" && event.detail === 2) {
      // There the system wants the maximise on release of the second press.
      document.addEventListener("mouseup", function () {
        invoke("plugin:window|internal_toggle_maximize").catch(function () {});
      }, { once: true });
      return;
    }
    const command = event.detail === 2 ? "plugin:window|internal_toggle_maximize"
                                       : "plugin:window|start_dragging";
    invoke(command).catch(function () {});
  });
})();
)JS";

// alert returns without waiting for the dialog. confirm returns a promise that resolves true only
// for the answer "Ok", so callers must await it.
constexpr std::string_view kDialog = R"JS((function () {
  @INVOKE@
  // Unlike the browser's boxes these never block the page.
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: String(message) }).catch(function () {});
  };
  window.confirm = async function (message) {
    const answer = await invoke("plugin:dialog|message", {
      message: String(message),
      buttons: "OkCancel",
    });
    return answer === "Ok";
  };
})();
)JS";

// Clicks already prevented, non-primary clicks, and clicks with Meta or Alt are left to the page.
// A link is taken only with target "_blank", Ctrl or Shift, once it resolves against the
// document's base to an http, https, mailto or tel URL. A URL that fails to parse is left to the
// browser.
constexpr std::string_view kLinkClick = R"JS((function () {
  @INVOKE@
  const protocols = ["http:", "https:", "mailto:", "tel:"];

  function nearestAnchor(event) {
    for (const node of event.composedPath()) {
      if (node instanceof Element && node.nodeName.toUpperCase() === "A") return node;
    }
    return null;
  }

  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = nearestAnchor(event);
    if (!anchor) return;
    // SVG anchors keep their href in an animated string.
    const href = typeof anchor.href === "string" ? anchor.href : anchor.href && anchor.href.baseVal;
    if (!href) return;
    if (anchor.getAttribute("target") !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch (error) {
      return;
    }
    if (!protocols.includes(url.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch(function () {});
  });
})();
)JS";

std::string with_invoke(std::string_view script) {
  const auto invoke = fill(kInvoke, {{"@BRIDGE@", bridge::kBridgeObject}});
  return fill(script, {{"@INVOKE@", invoke}});
}

}  // namespace

std::string drag_script() {
  // Since kPlatformName is "windows", the filled platform test compares two different literals, so
  // the release-time maximise branch is not taken.
  return fill(with_invoke(kDrag),
              {{"@ATTRIBUTE@", kDragRegionAttribute}, {"@PLATFORM@", kPlatformName}});
}

std::string dialog_script() {
  // The dialog template has only the invoke slot.
  return with_invoke(kDialog);
}

std::string link_click_script() {
  // The link template has only the invoke slot.
  return with_invoke(kLinkClick);
}

}  // namespace morvane::families
