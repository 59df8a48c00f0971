/*
 * Builds the permission catalogue from fixed tables and answers lookups in it. For each plug-in
 * key, build() turns every command into an "allow-" and a "deny-" permission, with underscores
 * changed to hyphens, and copies the key's default set. It then adds the dialog's ask and confirm
 * aliases and the opener's URL-scoped permission. permission_catalogue() builds the map once into
 * a function-local static, so every caller reads the same immutable instance. find_permission
 * splits a qualified name at its last colon into key and identifier and looks each up in turn.
 */
#include "config/catalogue.h"

#include <algorithm>
#include <array>
#include <span>

namespace morvane::config {
namespace {

// Each command yields an "allow-" and a "deny-" permission; the tables below are
// the whole source of the catalogue.
struct KeyData {
  // Catalogue key, copied into the map as its string key.
  std::string_view key;
  // Command names as pages send them, with underscores; empty for a key that only groups other
  // sets.
  std::span<const std::string_view> commands;
  // Identifiers in hyphenated form, such as "allow-shell-version" for command "shell_version", or
  // qualified names of other keys' sets; copied without checking that they exist.
  std::span<const std::string_view> default_set;
};

// Each array size must equal its number of initialisers: too small a count fails to compile, but
// too large a count pads with empty views, and each empty view turns into a bare "allow-" and
// "deny-" pair.
constexpr std::array<std::string_view, 16> kAppCommands{"app_hide",
                                                        "app_show",
                                                        "bundle_type",
                                                        "default_window_icon",
                                                        "exit",
                                                        "fetch_data_store_identifiers",
                                                        "identifier",
                                                        "name",
                                                        "register_listener",
                                                        "remove_data_store",
                                                        "remove_listener",
                                                        "set_app_theme",
                                                        "set_dock_visibility",
                                                        "shell_version",
                                                        "supports_multiple_windows",
                                                        "version"};
// Eight of the sixteen app commands, the informational queries and listener registration; hiding,
// showing, exiting, theme and data-store removal are left out of the default.
constexpr std::array<std::string_view, 8> kAppDefault{
    "allow-version",         "allow-name",
    "allow-shell-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows"};

// The event, image, path, resources, menu, tray, dialog, updater and window-state defaults each
// allow every command of their key, in their own order.
constexpr std::array<std::string_view, 4> kEventCommands{"emit", "emit_to", "listen", "unlisten"};
constexpr std::array<std::string_view, 4> kEventDefault{"allow-listen", "allow-unlisten",
                                                        "allow-emit", "allow-emit-to"};

// Each name becomes "allow-<name>" and "deny-<name>" after hyphenation; for example, "from_bytes"
// gives "allow-from-bytes" and "deny-from-bytes".
constexpr std::array<std::string_view, 5> kImageCommands{"from_bytes", "from_path", "new", "rgba",
                                                         "size"};
constexpr std::array<std::string_view, 5> kImageDefault{
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"};

// Hyphenation is the only change, so "set_as_help_menu_for_nsapp" pairs with
// "allow-set-as-help-menu-for-nsapp" in the default below.
constexpr std::array<std::string_view, 22> kMenuCommands{"append",
                                                         "create_default",
                                                         "get",
                                                         "insert",
                                                         "is_checked",
                                                         "is_enabled",
                                                         "items",
                                                         "new",
                                                         "popup",
                                                         "prepend",
                                                         "remove",
                                                         "remove_at",
                                                         "set_accelerator",
                                                         "set_as_app_menu",
                                                         "set_as_help_menu_for_nsapp",
                                                         "set_as_window_menu",
                                                         "set_as_windows_menu_for_nsapp",
                                                         "set_checked",
                                                         "set_enabled",
                                                         "set_icon",
                                                         "set_text",
                                                         "text"};
constexpr std::array<std::string_view, 22> kMenuDefault{"allow-new",
                                                        "allow-append",
                                                        "allow-prepend",
                                                        "allow-insert",
                                                        "allow-remove",
                                                        "allow-remove-at",
                                                        "allow-items",
                                                        "allow-get",
                                                        "allow-popup",
                                                        "allow-create-default",
                                                        "allow-set-as-app-menu",
                                                        "allow-set-as-window-menu",
                                                        "allow-text",
                                                        "allow-set-text",
                                                        "allow-is-enabled",
                                                        "allow-set-enabled",
                                                        "allow-set-accelerator",
                                                        "allow-set-as-windows-menu-for-nsapp",
                                                        "allow-set-as-help-menu-for-nsapp",
                                                        "allow-is-checked",
                                                        "allow-set-checked",
                                                        "allow-set-icon"};

constexpr std::array<std::string_view, 8> kPathCommands{
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::array<std::string_view, 8> kPathDefault{
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr std::array<std::string_view, 1> kResourcesCommands{"close"};
constexpr std::array<std::string_view, 1> kResourcesDefault{"allow-close"};

// All twelve tray commands also appear in the tray default, so "core:tray:default" covers the
// whole family.
constexpr std::array<std::string_view, 12> kTrayCommands{"get_by_id",
                                                         "new",
                                                         "remove_by_id",
                                                         "set_icon",
                                                         "set_icon_as_template",
                                                         "set_icon_with_as_template",
                                                         "set_menu",
                                                         "set_show_menu_on_left_click",
                                                         "set_temp_dir_path",
                                                         "set_title",
                                                         "set_tooltip",
                                                         "set_visible"};
constexpr std::array<std::string_view, 12> kTrayDefault{"allow-new",
                                                        "allow-get-by-id",
                                                        "allow-remove-by-id",
                                                        "allow-set-icon",
                                                        "allow-set-menu",
                                                        "allow-set-tooltip",
                                                        "allow-set-title",
                                                        "allow-set-visible",
                                                        "allow-set-temp-dir-path",
                                                        "allow-set-icon-as-template",
                                                        "allow-set-icon-with-as-template",
                                                        "allow-set-show-menu-on-left-click"};

constexpr std::array<std::string_view, 18> kWebviewCommands{"clear_all_browsing_data",
                                                            "create_webview",
                                                            "create_webview_window",
                                                            "get_all_webviews",
                                                            "internal_toggle_devtools",
                                                            "print",
                                                            "reparent",
                                                            "set_webview_auto_resize",
                                                            "set_webview_background_color",
                                                            "set_webview_focus",
                                                            "set_webview_position",
                                                            "set_webview_size",
                                                            "set_webview_zoom",
                                                            "webview_close",
                                                            "webview_hide",
                                                            "webview_position",
                                                            "webview_show",
                                                            "webview_size"};
// Only four of the eighteen webview commands are in the default: listing webviews, reading
// position and size, and the devtools toggle; creation, closing and every setter are left out.
constexpr std::array<std::string_view, 4> kWebviewDefault{
    "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
    "allow-internal-toggle-devtools"};

// "toggle_maximize" and "internal_toggle_maximize" are separate commands, each with its own
// permission pair.
constexpr std::array<std::string_view, 79> kWindowCommands{"activity_name",
                                                           "available_monitors",
                                                           "center",
                                                           "close",
                                                           "create",
                                                           "current_monitor",
                                                           "cursor_position",
                                                           "destroy",
                                                           "get_all_windows",
                                                           "hide",
                                                           "inner_position",
                                                           "inner_size",
                                                           "internal_toggle_maximize",
                                                           "is_always_on_top",
                                                           "is_closable",
                                                           "is_decorated",
                                                           "is_enabled",
                                                           "is_focused",
                                                           "is_fullscreen",
                                                           "is_maximizable",
                                                           "is_maximized",
                                                           "is_minimizable",
                                                           "is_minimized",
                                                           "is_resizable",
                                                           "is_visible",
                                                           "maximize",
                                                           "minimize",
                                                           "monitor_from_point",
                                                           "outer_position",
                                                           "outer_size",
                                                           "primary_monitor",
                                                           "request_user_attention",
                                                           "scale_factor",
                                                           "scene_identifier",
                                                           "set_always_on_bottom",
                                                           "set_always_on_top",
                                                           "set_background_color",
                                                           "set_badge_count",
                                                           "set_badge_label",
                                                           "set_closable",
                                                           "set_content_protected",
                                                           "set_cursor_grab",
                                                           "set_cursor_icon",
                                                           "set_cursor_position",
                                                           "set_cursor_visible",
                                                           "set_decorations",
                                                           "set_effects",
                                                           "set_enabled",
                                                           "set_focus",
                                                           "set_focusable",
                                                           "set_fullscreen",
                                                           "set_fullscreen_on_monitor",
                                                           "set_icon",
                                                           "set_ignore_cursor_events",
                                                           "set_max_size",
                                                           "set_maximizable",
                                                           "set_min_size",
                                                           "set_minimizable",
                                                           "set_overlay_icon",
                                                           "set_position",
                                                           "set_progress_bar",
                                                           "set_resizable",
                                                           "set_shadow",
                                                           "set_simple_fullscreen",
                                                           "set_size",
                                                           "set_size_constraints",
                                                           "set_skip_taskbar",
                                                           "set_theme",
                                                           "set_title",
                                                           "set_title_bar_style",
                                                           "set_visible_on_all_workspaces",
                                                           "show",
                                                           "start_dragging",
                                                           "start_resize_dragging",
                                                           "theme",
                                                           "title",
                                                           "toggle_maximize",
                                                           "unmaximize",
                                                           "unminimize"};
// 28 of the 79 window commands: queries about state, geometry, monitors, cursor and theme, plus
// internal-toggle-maximize; "start_dragging", which the bridge's window plug-in serves, is not
// among them.
constexpr std::array<std::string_view, 28> kWindowDefault{
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize"};

constexpr std::array<std::string_view, 3> kDialogCommands{"message", "open", "save"};
constexpr std::array<std::string_view, 3> kDialogDefault{"allow-message", "allow-save",
                                                         "allow-open"};

constexpr std::array<std::string_view, 3> kOpenerCommands{"open_url", "open_path",
                                                          "reveal_item_in_dir"};
// "allow-default-urls" names no command; build() adds it below. "open_path" stays out of the
// default.
constexpr std::array<std::string_view, 3> kOpenerDefault{
    "allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"};

constexpr std::array<std::string_view, 4> kUpdaterCommands{"check", "download", "install",
                                                           "download_and_install"};
// Within the catalogue, allow-download and allow-install do not list "download_and_install"; that
// command has its own pair.
constexpr std::array<std::string_view, 4> kUpdaterDefault{
    "allow-check", "allow-download", "allow-install", "allow-download-and-install"};

constexpr std::array<std::string_view, 3> kWindowStateCommands{"filename", "restore_state",
                                                               "save_window_state"};
constexpr std::array<std::string_view, 3> kWindowStateDefault{
    "allow-filename", "allow-restore-state", "allow-save-window-state"};

// The "core" default names the default sets of all nine core:* keys by qualified name; since
// "default" is no identifier in any permissions map, find_permission does not resolve these
// entries.
constexpr std::array<std::string_view, 9> kCoreDefault{
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// "core" has no commands, so its permissions map stays empty and it carries only a default set.
// The order here does not matter to lookups, because std::map sorts the keys.
constexpr std::array<KeyData, 14> kKeys{{
    {"core", {}, kCoreDefault},
    {"core:app", kAppCommands, kAppDefault},
    {"core:event", kEventCommands, kEventDefault},
    {"core:image", kImageCommands, kImageDefault},
    {"core:menu", kMenuCommands, kMenuDefault},
    {"core:path", kPathCommands, kPathDefault},
    {"core:resources", kResourcesCommands, kResourcesDefault},
    {"core:tray", kTrayCommands, kTrayDefault},
    {"core:webview", kWebviewCommands, kWebviewDefault},
    {"core:window", kWindowCommands, kWindowDefault},
    {"dialog", kDialogCommands, kDialogDefault},
    {"opener", kOpenerCommands, kOpenerDefault},
    {"updater", kUpdaterCommands, kUpdaterDefault},
    {"window-state", kWindowStateCommands, kWindowStateDefault},
}};

// Only '_' changes: "remove_at" becomes "remove-at"; every other character stays.
std::string hyphenated(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The identifier is copied first because the permission is moved in the same call, and the order
// in which the two arguments are evaluated is unspecified. emplace keeps an existing entry, so a
// later permission with the same identifier is dropped.
void add(PluginPermissions& plugin, Permission permission) {
  auto id = permission.identifier;
  plugin.permissions.emplace(std::move(id), std::move(permission));
}

Catalogue build() {
  Catalogue catalogue;
  // One PluginPermissions per table row, filled with two permissions per command.
  for (const auto& data : kKeys) {
    PluginPermissions plugin;
    for (auto command : data.commands) {
      // Fields run identifier, allowed commands, denied commands, scope; commands keep their
      // underscores, so "remove_at" yields "allow-remove-at" allowing "remove_at" and
      // "deny-remove-at" denying it.
      add(plugin, {"allow-" + hyphenated(command), {std::string(command)}, {}, std::nullopt});
      add(plugin, {"deny-" + hyphenated(command), {}, {std::string(command)}, std::nullopt});
    }
    // Copied as written; nothing checks that the identifiers exist in this key or in another.
    plugin.default_set.assign(data.default_set.begin(), data.default_set.end());
    catalogue.emplace(std::string(data.key), std::move(plugin));
  }

  // The dialog's ask and confirm are message dialogs with other buttons.
  auto& dialog = catalogue.at("dialog");
  // Neither ask nor confirm is a command of its own: "dialog:allow-ask" and "dialog:allow-confirm"
  // both allow "message", the same command that allow-message allows, and both deny variants deny
  // it.
  for (std::string_view name : {"ask", "confirm"}) {
    add(dialog, {"allow-" + std::string(name), {"message"}, {}, std::nullopt});
    add(dialog, {"deny-" + std::string(name), {}, {"message"}, std::nullopt});
  }

  // Scope entries are JSON objects holding a single "url" pattern; the deny list stays empty.
  PermissionScope default_urls;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    default_urls.allow.push_back(nlohmann::json{{"url", url}});
  }
  // This permission neither grants nor denies a command; its only content is its scope, and
  // kOpenerDefault lists it.
  add(catalogue.at("opener"), {"allow-default-urls", {}, {}, std::move(default_urls)});
  return catalogue;
}

}  // namespace

const Catalogue& permission_catalogue() {
  // A function-local static: the first call runs build(), concurrent first calls wait for it, and
  // later calls return the same object.
  static const Catalogue catalogue = build();
  return catalogue;
}

// Sums the identifiers across every key. With the tables above, 178 commands give 356 allow and
// deny permissions; four more for ask and confirm and one for default URLs make 361 in all, and
// "core" adds none.
std::size_t permission_count(const Catalogue& catalogue) {
  std::size_t count = 0;
  for (const auto& [key, plugin] : catalogue) count += plugin.permissions.size();
  return count;
}

// Strips only a leading "core:": "core:window" becomes "window", while "core" itself, lacking the
// colon, comes back unchanged, as does "window-state".
std::string_view plugin_of_key(std::string_view key) {
  constexpr std::string_view core = "core:";
  return key.starts_with(core) ? key.substr(core.size()) : key;
}

Result<const Permission*> find_permission(const Catalogue& catalogue, std::string_view qualified) {
  // The identifier follows the last ':' ("core:window:allow-x" -> key "core:window").
  auto colon = qualified.rfind(':');
  // A name with no colon, such as "allow-ask", cannot be split into key and identifier.
  if (colon == std::string_view::npos) {
    return fail("permission " + std::string(qualified) + " names no plug-in key");
  }
  // The key is everything before the last colon, so nested keys work: "core:window:allow-x"
  // searches "core:window", and "dialog:allow-ask" searches "dialog". std::less<> lets the
  // string_view be looked up without building a string.
  auto key = catalogue.find(qualified.substr(0, colon));
  if (key == catalogue.end()) {
    return fail("unknown plug-in key in permission " + std::string(qualified));
  }
  // An empty identifier, from a name ending in ':', finds nothing and fails here.
  auto permission = key->second.permissions.find(qualified.substr(colon + 1));
  if (permission == key->second.permissions.end()) {
    return fail("unknown permission " + std::string(qualified));
  }
  // Points into the given catalogue's map, so it stays valid only as long as that catalogue does;
  // for permission_catalogue() that is the rest of the program.
  return &permission->second;
}

}  // namespace morvane::config
