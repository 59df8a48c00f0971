/*
 * Registers the opener plug-in. Its command handler claims three page commands and runs each on
 * the executor, replying null on success or the error's message. The two open commands read a
 * target and an optional program, and treat "inAppBrowser" as no choice. They check the target
 * against the call's scope entries, then hand it to the default handler or start the program with
 * the target as its only argument. reveal validates a paths array, groups the paths by parent
 * folder, and asks the dialogs service to show each folder's items in turn.
 */
#include "bridge/families/opener.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "bridge/families/args.h"
#include "bridge/families/opener_scope.h"
#include "bridge/families/page_scripts.h"
#include "bridge/families/reveal.h"
#include "shell/app.h"
#include "shell/dialogs.h"

namespace morvane::families {

namespace {

using nlohmann::json;

// The scope entries that the call's grants carry.
Result<OpenerScope> scope_of(const shell::CommandRequest& request) {
  // A single malformed allow or deny entry fails the whole call.
  return OpenerScope::from_json(request.scope.allow, request.scope.deny);
}

// A program named without a folder is looked up in PATH, as a shell would; the
// platform starts programs by path only. Unfound, the name is passed on and fails there.
std::filesystem::path find_program(const std::string& program) {
  const char* path = std::getenv("PATH");
  // A name holding '/' is used as the path given, and so is any name when PATH is unset.
  if (program.find('/') != std::string::npos || !path) return program;
  std::string_view folders(path);
  while (!folders.empty()) {
    // find gives npos when no colon is left; clamping it to the remaining length takes the last
    // folder whole.
    const auto end = std::min(folders.find(':'), folders.size());
    const std::filesystem::path candidate = std::filesystem::path(folders.substr(0, end)) / program;
    // An empty entry, as in "/usr/bin::/bin", is skipped. X_OK also passes for searchable
    // directories, hence the directory test.
    if (end > 0 && ::access(candidate.c_str(), X_OK) == 0 &&
        !std::filesystem::is_directory(candidate)) {
      return candidate;
    }
    // This drops the folder and its colon; for "/usr/bin:/bin", end is 8 and "/bin" remains. The
    // clamp empties the view after the last entry.
    folders.remove_prefix(std::min(end + 1, folders.size()));
  }
  return program;
}

// A chosen program gets the target as its one argument, never through a shell.
Result<void> open_target(const shell::AppHandle& handle, const std::string& target,
                         const std::optional<std::string>& with) {
  if (!with) return handle.open_with_default_handler(target);
  return handle.spawn_detached(find_program(*with), {target});
}

// Arguments are read before the scope is parsed, so a missing argument is reported first. The
// check sees the program after the "inAppBrowser" mapping, so that value is checked as a
// default-handler choice.
Result<void> open(const shell::AppHandle& handle, const shell::CommandRequest& request, bool url) {
  const Args args(request);
  auto target = args.string(url ? "url" : "path");
  if (!target) return std::unexpected(target.error());
  auto with = args.optional_string("with");
  if (!with) return std::unexpected(with.error());
  const auto program = program_choice(std::move(*with));
  auto scope = scope_of(request);
  if (!scope) return std::unexpected(scope.error());
  auto allowed =
      url ? check_open_url(*scope, *target, program) : check_open_path(*scope, *target, program);
  // A refusal is returned as is, and nothing is opened.
  if (!allowed) return allowed;
  return open_target(handle, *target, program);
}

Result<void> reveal(const shell::AppHandle& handle, const shell::CommandRequest& request) {
  const Args args(request);
  auto value = args.value("paths");
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected(args.invalid("paths", "expected an array"));
  std::vector<std::string> paths;
  for (const auto& path : *value) {
    if (!path.is_string()) return std::unexpected(args.invalid("paths", "expected strings"));
    paths.push_back(path.get<std::string>());
  }
  auto groups = group_reveal_paths(paths);
  if (!groups) return std::unexpected(groups.error());
  // Groups are shown in order, and the first failure stops the loop; folders already shown stay
  // open.
  for (const auto& group : *groups) {
    if (auto shown = handle.dialogs().show_items(group.folder, group.items); !shown) {
      return shown;
    }
  }
  return {};
}

}  // namespace

shell::Plugin make_opener_plugin(bool intercept_links) {
  shell::Plugin plugin;
  plugin.name = "opener";
  // The link-click script is attached only when asked for; without it, the page can still call
  // "open_url" directly.
  if (intercept_links) plugin.page_script = link_click_script();
  plugin.commands = [](shell::AppHandle& handle, shell::CommandRequest request,
                       shell::Responder respond) {
    const auto& command = request.command;
    if (command != "open_url" && command != "open_path" && command != "reveal_item_in_dir") {
      // Returning false leaves any other command for other handlers.
      return false;
    }
    // The handle is copied, and the request and responder are moved into the task, so the handler
    // returns at once while the work runs on the executor.
    handle.executor().spawn([handle, request = std::move(request), respond = std::move(respond)] {
      auto done = request.command == "reveal_item_in_dir"
                      ? reveal(handle, request)
                      : open(handle, request, request.command == "open_url");
      if (done) {
        // "null" is JSON text, so the page receives null.
        respond(shell::ReplyJson{"null"});
      } else {
        respond(shell::ReplyError{done.error().message});
      }
    });
    return true;
  };
  return plugin;
}

}  // namespace morvane::families
