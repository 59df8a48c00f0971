// The page authority: decides, from permission tables fixed at build time, whether
// a page call may run for its window, web view and origin.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/catalogue.h"
#include "support/glob.h"
#include "support/result.h"
#include "support/url.h"
#include "support/url_pattern.h"

namespace morvane::config {

// How the shell's own hosts appear in page URLs.
enum class LocalHostForm {
  Subdomain,  // "http(s)://<name>.localhost/" (web views that serve them as http hosts)
  Scheme,     // "<name>://localhost/" (web views that serve them as custom schemes)
};

#ifdef _WIN32
inline constexpr LocalHostForm kPlatformLocalHostForm = LocalHostForm::Subdomain;
#else
inline constexpr LocalHostForm kPlatformLocalHostForm = LocalHostForm::Scheme;
#endif

// What makes a caller's URL "local".
struct LocalOrigins {
  std::string app_host_name;           // the built-in application origin: "<name>.localhost"
  std::optional<Url> front_end;        // the remote front end; none when pages are built in
  std::vector<std::string> protocols;  // custom protocols the shell serves ("ipc")
  LocalHostForm form = kPlatformLocalHostForm;
};

struct Origin {
  bool local = false;
  std::string url;  // the URL attributed to the call; remote patterns test it
};

struct GrantEntry {
  std::optional<UrlPattern> remote;  // none: the entry admits the local origin
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<std::uint64_t> scope_id;
};

using CommandTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct AuthorityTables {
  CommandTable allowed;
  CommandTable denied;
  std::map<std::uint64_t, PermissionScope> command_scopes;
  std::map<std::string, PermissionScope, std::less<>> global_scopes;
  bool app_permissions = false;  // the application declares permissions for its own commands
};

// A capability as declared: resolved into tables before the authority is built.
struct Capability {
  std::vector<std::string> windows;      // glob patterns
  std::vector<std::string> webviews;     // glob patterns
  bool local = true;                     // admits the local origin
  std::vector<std::string> remote_urls;  // URL Pattern constructor strings
  std::vector<std::string> permissions;  // qualified: "core:window:allow-start-dragging"
};

// Each granted command gets one entry per admitted context: local first, then one
// per remote URL in order. Denying permissions fill the denied table likewise.
Result<AuthorityTables> resolve_capabilities(std::span<const Capability> capabilities,
                                             const Catalogue& catalogue);

// Compiles a remote URL in constructor-string form; an absent or empty search or
// hash and an absent, empty or "/" pathname become "*".
Result<UrlPattern> compile_remote_pattern(std::string_view constructor);

// Splits "plugin:<name>|<command>" at the first "|"; nullopt for an application command.
struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginCommand> split_plugin_command(std::string_view name);

class PageAuthority {
 public:
  // `exempt_command` is the bridge's channel-data fetch, which passes unchecked.
  PageAuthority(AuthorityTables tables, LocalOrigins origins, std::string exempt_command);

  Origin classify(std::string_view url) const;

  // The entries that admit the call, in table order; empty when none does.
  std::vector<const GrantEntry*> resolve_access(std::string_view command, std::string_view window,
                                                std::string_view webview,
                                                const Origin& origin) const;
  bool has_app_permissions() const { return tables_.app_permissions; }

  // The whole decision under the authority's lock: the admitting entries (empty when
  // the check does not apply), or the refusal "Command {N} not allowed by ACL".
  Result<std::vector<const GrantEntry*>> authorize(std::string_view command,
                                                   std::string_view window,
                                                   std::string_view webview,
                                                   const Origin& origin) const;

  const AuthorityTables& tables() const { return tables_; }
  const Catalogue& catalogue() const { return permission_catalogue(); }

 private:
  AuthorityTables tables_;
  LocalOrigins origins_;
  std::string exempt_command_;
  mutable std::mutex lock_;
};

// This application's grant: the two drag-region commands of window "main", for the
// local origin and for https pages of the service host ("host" or "host:port").
Capability application_capability(std::string_view service_host);

}  // namespace morvane::config
