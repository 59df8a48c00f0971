/*
 * Builds and applies the permission tables behind page calls. resolve_capabilities compiles each
 * capability's window and web-view globs and its remote URL patterns, then looks each permission
 * up in the catalogue. For every command it appends one GrantEntry per admitted context to the
 * allowed or denied table, under the key "plugin:<plug-in>|<command>", and records scopes either
 * per command or per plug-in. PageAuthority classifies a caller's URL as local or remote.
 * authorize handles the exempt command and the shortcut for application commands, then calls
 * resolve_access, where any deny entry matching the origin outranks every allow entry.
 */
#include "config/permission.h"

#include <algorithm>

namespace morvane::config {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kLocalhost = "localhost";
constexpr std::string_view kLocalhostSuffix = ".localhost";

// The first pattern that fails to compile fails the whole list, and the error names that pattern.
Result<std::vector<Glob>> compile_globs(const std::vector<std::string>& patterns) {
  std::vector<Glob> globs;
  for (const auto& pattern : patterns) {
    auto glob = Glob::compile(pattern);
    if (!glob) return fail("label pattern " + pattern + ": " + glob.error().message);
    globs.push_back(std::move(*glob));
  }
  return globs;
}

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  return std::any_of(globs.begin(), globs.end(),
                     [&](const Glob& glob) { return glob.matches(label); });
}

// An entry without a remote pattern admits only local origins. An entry with one admits only
// non-local origins whose URL it matches, so a local caller never passes through a remote entry.
bool context_matches(const GrantEntry& entry, const Origin& origin) {
  if (!entry.remote) return origin.local;
  return !origin.local && entry.remote->test(std::string_view(origin.url));
}

// Entries for one command: local first, then one per remote pattern.
std::vector<GrantEntry> entries_for(const Capability& capability,
                                    const std::vector<UrlPattern>& remotes,
                                    const std::vector<Glob>& windows,
                                    const std::vector<Glob>& webviews,
                                    std::optional<std::uint64_t> scope_id) {
  std::vector<GrantEntry> entries;
  // Each entry gets its own copy of the capability's globs and shares the scope id of its
  // permission.
  if (capability.local) entries.push_back({std::nullopt, windows, webviews, scope_id});
  for (const auto& remote : remotes) entries.push_back({remote, windows, webviews, scope_id});
  return entries;
}

// operator[] creates the command's list on first use. Later capabilities append after earlier
// ones, which gives the "table order" that resolve_access reports.
void append(CommandTable& table, const std::string& command, std::vector<GrantEntry> entries) {
  auto& list = table[command];
  std::move(entries.begin(), entries.end(), std::back_inserter(list));
}

}  // namespace

Result<UrlPattern> compile_remote_pattern(std::string_view constructor) {
  auto parsed = UrlPattern::compile(constructor);
  if (!parsed) {
    return fail("remote URL " + std::string(constructor) + ": " + parsed.error().message);
  }
  // Read back the standard's components, widen the three that would otherwise pin
  // a page to one exact path, query or fragment, and compile that.
  auto wildcard_if_empty = [](const std::string& component) {
    return component.empty() ? std::string("*") : component;
  };
  UrlPatternInit init;
  init.protocol = parsed->protocol();
  init.username = parsed->username();
  init.password = parsed->password();
  init.hostname = parsed->hostname();
  init.port = parsed->port();
  init.pathname = parsed->pathname() == "/" ? "*" : wildcard_if_empty(parsed->pathname());
  init.search = wildcard_if_empty(parsed->search());
  init.hash = wildcard_if_empty(parsed->hash());
  auto adjusted = UrlPattern::compile(init);
  if (!adjusted) {
    return fail("remote URL " + std::string(constructor) + ": " + adjusted.error().message);
  }
  return adjusted;
}

Result<AuthorityTables> resolve_capabilities(std::span<const Capability> capabilities,
                                             const Catalogue& catalogue) {
  AuthorityTables tables;
  // Scope ids are numbered from 0 within one call, in the order permissions are met. Every command
  // entry of one permission carries that permission's id.
  std::uint64_t next_scope_id = 0;
  for (const auto& capability : capabilities) {
    auto windows = compile_globs(capability.windows);
    // Any compile or lookup error abandons the partly filled tables.
    if (!windows) return fail(windows.error().message);
    auto webviews = compile_globs(capability.webviews);
    if (!webviews) return fail(webviews.error().message);
    std::vector<UrlPattern> remotes;
    for (const auto& url : capability.remote_urls) {
      auto pattern = compile_remote_pattern(url);
      if (!pattern) return fail(pattern.error().message);
      remotes.push_back(std::move(*pattern));
    }

    for (const auto& qualified : capability.permissions) {
      auto permission = find_permission(catalogue, qualified);
      if (!permission) return fail(permission.error().message);
      const Permission& p = **permission;
      // The key is everything before the last ':', so "core:window:allow-start-dragging" gives
      // "core:window". plugin_of_key turns it into the name used in the command key.
      auto key = std::string_view(qualified).substr(0, qualified.rfind(':'));
      auto plugin = std::string(plugin_of_key(key));

      std::optional<std::uint64_t> scope_id;
      if (p.scope) {
        // A scope on a permission that lists no commands is merged into the plug-in-wide scope.
        // Allow and deny lists from several permissions accumulate there.
        if (p.allowed_commands.empty() && p.denied_commands.empty()) {
          // A scope without commands narrows every command of its plug-in.
          auto& global = tables.global_scopes[plugin];
          global.allow.insert(global.allow.end(), p.scope->allow.begin(), p.scope->allow.end());
          global.deny.insert(global.deny.end(), p.scope->deny.begin(), p.scope->deny.end());
        } else {
          scope_id = next_scope_id++;
          tables.command_scopes.emplace(*scope_id, *p.scope);
        }
      }
      for (const auto& command : p.allowed_commands) {
        // The key has the same form that split_plugin_command takes apart: plug-in "p" and command
        // "c" give "plugin:p|c".
        append(tables.allowed, "plugin:" + plugin + "|" + command,
               entries_for(capability, remotes, *windows, *webviews, scope_id));
      }
      for (const auto& command : p.denied_commands) {
        append(tables.denied, "plugin:" + plugin + "|" + command,
               entries_for(capability, remotes, *windows, *webviews, scope_id));
      }
    }
  }
  return tables;
}

std::optional<PluginCommand> split_plugin_command(std::string_view name) {
  // Anything without the "plugin:" prefix is an application command. "plugin:x" with no bar gives
  // plug-in "x" and an empty command.
  if (name.size() < kPluginPrefix.size() || !name.starts_with(kPluginPrefix)) return std::nullopt;
  auto rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return PluginCommand{rest, {}};
  return PluginCommand{rest.substr(0, bar), rest.substr(bar + 1)};
}

PageAuthority::PageAuthority(AuthorityTables tables, LocalOrigins origins,
                             std::string exempt_command)
    : tables_(std::move(tables)),
      origins_(std::move(origins)),
      exempt_command_(std::move(exempt_command)) {}

Origin PageAuthority::classify(std::string_view text) const {
  auto url = Url::parse(text);
  // Unparseable text is remote and is kept as given for the error path and pattern tests.
  if (!url) return {false, std::string(text)};  // tests no remote pattern either

  // The shell's own hosts: "<name>.localhost" over http(s), or "<name>://localhost".
  const std::string scheme = url->scheme();
  const std::string host = url->hostname();
  const std::string local_scheme = scheme == "https" ? "https" : "http";
  auto is_shell_host = [&](std::string_view name) {
    if (origins_.form == LocalHostForm::Scheme) return scheme == name && host == kLocalhost;
    return scheme == local_scheme && host.size() == name.size() + kLocalhostSuffix.size() &&
           host.starts_with(name) && host.ends_with(kLocalhostSuffix);
  };

  if (is_shell_host(origins_.app_host_name)) return {true, url->href()};

  // Front-end matching compares scheme, host name and effective port, and ignores the path. A
  // front end with an opaque path is never compared.
  if (const auto& front = origins_.front_end; front && !front->has_opaque_path()) {
    if (scheme == front->scheme() && host == front->hostname() &&
        url->port_or_default() == front->port_or_default()) {
      return {true, url->href()};
    }
  }

  for (const auto& protocol : origins_.protocols) {
    if (is_shell_host(protocol)) return {true, url->href()};
  }
  return {false, url->href()};
}

std::vector<const GrantEntry*> PageAuthority::resolve_access(std::string_view command,
                                                             std::string_view window,
                                                             std::string_view webview,
                                                             const Origin& origin) const {
  // Deny entries are matched on origin context only, whatever the window or web view.
  if (auto denied = tables_.denied.find(command); denied != tables_.denied.end()) {
    for (const auto& entry : denied->second) {
      if (context_matches(entry, origin)) return {};
    }
  }
  auto allowed = tables_.allowed.find(command);
  if (allowed == tables_.allowed.end()) return {};

  std::vector<const GrantEntry*> admitted;
  for (const auto& entry : allowed->second) {
    if (!context_matches(entry, origin)) continue;
    // A matching web-view glob or a matching window glob is enough to admit the call.
    if (any_matches(entry.webviews, webview) || any_matches(entry.windows, window)) {
      admitted.push_back(&entry);
    }
  }
  // The pointers refer into tables_ and stay valid as long as this authority does.
  return admitted;
}

Result<std::vector<const GrantEntry*>> PageAuthority::authorize(std::string_view command,
                                                                std::string_view window,
                                                                std::string_view webview,
                                                                const Origin& origin) const {
  // resolve_access takes no lock itself; here it runs under the lock.
  std::lock_guard guard(lock_);
  if (command == exempt_command_) return std::vector<const GrantEntry*>{};
  const bool plugin_command = split_plugin_command(command).has_value();
  // Application commands from a local origin pass with an empty list when the application declares
  // no permissions of its own. Remote callers and plug-in commands are still checked against the
  // tables.
  if (!plugin_command && origin.local && !tables_.app_permissions) {
    return std::vector<const GrantEntry*>{};
  }
  auto admitted = resolve_access(command, window, webview, origin);
  if (admitted.empty()) return fail("Command " + std::string(command) + " not allowed by ACL");
  return admitted;
}

Capability application_capability(std::string_view service_host) {
  Capability capability;
  capability.windows = {"main"};
  capability.local = true;
  capability.remote_urls = {"https://" + std::string(service_host) + "/*"};
  capability.permissions = {"core:window:allow-internal-toggle-maximize",
                            "core:window:allow-start-dragging"};
  return capability;
}

}  // namespace morvane::config
