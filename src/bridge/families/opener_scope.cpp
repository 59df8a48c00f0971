/*
 * Parses opener scope entries and decides whether a URL or path may be opened with a given program
 * choice. Each entry pairs a URL or path glob with an AppRule for the `with` value. URL checks
 * look at deny entries first, and any match refuses whatever the program; after that, one allow
 * entry must both match and admit the program. Path checks hand the path patterns to FsScope, and
 * separately require some path allow entry that admits the program.
 */
#include "bridge/families/opener_scope.h"

#include <algorithm>

#include "bridge/families/fs_scope.h"
#include "support/glob.h"

namespace morvane::families {

namespace {

std::string refusal(std::string_view what, const std::string& target,
                    const std::optional<std::string>& with) {
  // For example, ("path", "/tmp/a.txt", no program) gives "Not allowed to open path /tmp/a.txt",
  // and a program adds " with " and its name.
  return "Not allowed to open " + std::string(what) + " " + target +
         (with ? " with " + *with : std::string());
}

}  // namespace

bool AppRule::admits(const std::optional<std::string>& with) const {
  // DefaultOnly admits only the default handler. Program needs the program text to be exactly
  // equal.
  switch (kind) {
    case Kind::DefaultOnly:
      return !with;
    case Kind::Any:
      return true;
    case Kind::None:
      return false;
    case Kind::Program:
      return with && *with == program;
  }
  // Reached only for a `kind` outside the enumerators: nothing is admitted.
  return false;
}

Result<ScopeEntry> parse_scope_entry(const nlohmann::json& value) {
  if (!value.is_object()) return fail("an opener scope entry must be an object");
  ScopeEntry entry;
  const auto url = value.find("url");
  const auto path = value.find("path");
  // When both keys hold strings, `url` wins. A non-string `url` lets a string `path` be used.
  if (url != value.end() && url->is_string()) {
    entry.kind = ScopeEntry::Kind::Url;
    entry.pattern = url->get<std::string>();
  } else if (path != value.end() && path->is_string()) {
    entry.kind = ScopeEntry::Kind::Path;
    entry.pattern = path->get<std::string>();
  } else {
    return fail("an opener scope entry needs a string `url` or `path`");
  }
  const auto app = value.find("app");
  // An absent or null `app` keeps the default handler only. true admits any program, and false
  // admits none, not even the default.
  if (app == value.end() || app->is_null()) {
    entry.app.kind = AppRule::Kind::DefaultOnly;
  } else if (app->is_boolean()) {
    entry.app.kind = app->get<bool>() ? AppRule::Kind::Any : AppRule::Kind::None;
  } else if (app->is_string()) {
    entry.app.kind = AppRule::Kind::Program;
    entry.app.program = app->get<std::string>();
  } else {
    return fail("an opener scope entry's `app` must be null, a boolean or a string");
  }
  return entry;
}

Result<OpenerScope> OpenerScope::from_json(const std::vector<nlohmann::json>& allow,
                                           const std::vector<nlohmann::json>& deny) {
  OpenerScope scope;
  // Allow entries are parsed first, then deny entries, in the same way; the first bad entry fails
  // the whole scope.
  for (const auto& [values, entries] : {std::pair{&allow, &scope.allow}, {&deny, &scope.deny}}) {
    for (const auto& value : *values) {
      auto entry = parse_scope_entry(value);
      if (!entry) return std::unexpected(entry.error());
      entries->push_back(std::move(*entry));
    }
  }
  return scope;
}

std::optional<std::string> program_choice(std::optional<std::string> with) {
  if (with && *with == "inAppBrowser") return std::nullopt;
  return with;
}

Result<void> check_open_url(const OpenerScope& scope, const std::string& url,
                            const std::optional<std::string>& with) {
  // The glob is compiled anew for each entry on each check, and a bad pattern fails the check
  // instead of being skipped. Path entries never match a URL.
  const auto matches = [&](const ScopeEntry& entry) -> Result<bool> {
    if (entry.kind != ScopeEntry::Kind::Url) return false;
    auto glob = Glob::compile(entry.pattern);
    if (!glob) return std::unexpected(glob.error());
    return glob->matches(url);
  };
  // A deny match refuses whatever program was asked for.
  for (const auto& entry : scope.deny) {
    auto hit = matches(entry);
    if (!hit) return std::unexpected(hit.error());
    if (*hit) return fail(refusal("url", url, with));
  }
  for (const auto& entry : scope.allow) {
    auto hit = matches(entry);
    if (!hit) return std::unexpected(hit.error());
    // An allow entry that matches but refuses the program does not end the search; a later entry
    // may admit it.
    if (*hit && entry.app.admits(with)) return {};
  }
  return fail(refusal("url", url, with));
}

Result<void> check_open_path(const OpenerScope& scope, const std::string& path,
                             const std::optional<std::string>& with) {
  // Path allow and deny patterns go into an FsScope, whose is_allowed alone decides whether the
  // path lies within them.
  FsScope files;
  for (const auto& entry : scope.allow) {
    if (entry.kind != ScopeEntry::Kind::Path) continue;
    if (auto added = files.allow_pattern(entry.pattern); !added) return added;
  }
  for (const auto& entry : scope.deny) {
    if (entry.kind != ScopeEntry::Kind::Path) continue;
    if (auto added = files.deny_pattern(entry.pattern); !added) return added;
  }
  // The program test looks at every path allow entry, not only the ones whose pattern matches the
  // path.
  const bool program_admitted = std::ranges::any_of(scope.allow, [&](const ScopeEntry& entry) {
    return entry.kind == ScopeEntry::Kind::Path && entry.app.admits(with);
  });
  if (program_admitted && files.is_allowed(path)) return {};
  return fail(refusal("path", path, with));
}

}  // namespace morvane::families
