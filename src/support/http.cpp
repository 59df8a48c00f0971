#include "support/http.h"

#include <gio/gio.h>
#include <gnutls/gnutls.h>
#include <libsoup/soup.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include "support/url.h"

namespace morvane::http {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Owning pointers for GLib objects and the other things GLib hands out.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
  void operator()(GError* error) const { g_error_free(error); }
  void operator()(GUri* uri) const { g_uri_unref(uri); }
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

std::string error_text(const GError* error) {
  return error && error->message ? error->message : "unknown error";
}

struct UrlParts {
  std::string scheme;
  std::string host;  // lower case; an IPv6 address in brackets
  std::string port;  // the scheme's default when the URL names none
  std::string href;
};

Result<UrlParts> split_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return fail("not a valid URL");
  UrlParts parts;
  parts.scheme = url->scheme();
  parts.host = lower(url->hostname_view());
  if (const auto port = url->port_or_default()) parts.port = std::to_string(*port);
  parts.href = url->href();
  return parts;
}

// The URL without user name and password, for error messages.
std::string display_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::string(text);
  if (!url->has_host()) return url->href();
  std::string shown = url->protocol() + "//";
  shown += url->host_view();
  shown += url->pathname_view();
  shown += url->search_view();
  shown += url->hash_view();
  return shown;
}

// Where a redirect points: its Location resolved against the URL that answered.
std::optional<std::string> redirect_target(const std::string& base, const std::string& location) {
  auto target = Url::parse(location, base);
  if (!target) return std::nullopt;
  return target->href();
}

bool trust_applies(const HostTrust& trust, const UrlParts& parts) {
  const std::string wanted = lower(trust.host);
  return wanted == parts.host || wanted == parts.host + ":" + parts.port;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

// --- Proxies, chosen as curl chooses them ---------------------------------------------

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// One no_proxy entry against a host: "*" matches all; an address or address range
// ("10.0.0.0/8") matches addresses in it; a name matches itself and its subdomains
// (a leading dot is ignored).
bool no_proxy_matches(std::string_view entry, const std::string& host) {
  if (entry == "*") return true;
  const std::string bare = unbracketed(host);
  const std::string wanted = lower(unbracketed(entry));
  if (g_hostname_is_ip_address(bare.c_str())) {
    if (wanted.find('/') != std::string::npos) {
      Owned<GInetAddressMask> mask(g_inet_address_mask_new_from_string(wanted.c_str(), nullptr));
      Owned<GInetAddress> address(g_inet_address_new_from_string(bare.c_str()));
      return mask && address && g_inet_address_mask_matches(mask.get(), address.get());
    }
    Owned<GInetAddress> a(g_inet_address_new_from_string(bare.c_str()));
    Owned<GInetAddress> b(g_inet_address_new_from_string(wanted.c_str()));
    return a && b && g_inet_address_equal(a.get(), b.get());
  }
  std::string_view name = wanted;
  if (name.starts_with('.')) name.remove_prefix(1);
  if (name.empty()) return false;
  return bare == name || (bare.size() > name.size() && bare.ends_with(name) &&
                          bare[bare.size() - name.size() - 1] == '.');
}

bool bypasses_proxy(const std::string& host) {
  std::string list = environment("no_proxy");
  if (list.empty()) list = environment("NO_PROXY");
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const auto entry = trim(rest.substr(0, comma));
    if (!entry.empty() && no_proxy_matches(entry, host)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// The proxy for one request, or empty for none. The environment is read as curl reads
// it: http_proxy (lower case only) for http, https_proxy or HTTPS_PROXY for https, then
// all_proxy or ALL_PROXY, unless no_proxy or NO_PROXY names the host.
std::string proxy_for(const Options& options, const UrlParts& parts) {
  if (options.no_proxy) return {};
  if (options.proxy) return *options.proxy;
  std::string proxy;
  if (parts.scheme == "http") {
    proxy = environment("http_proxy");
  } else {
    proxy = environment("https_proxy");
    if (proxy.empty()) proxy = environment("HTTPS_PROXY");
  }
  if (proxy.empty()) proxy = environment("all_proxy");
  if (proxy.empty()) proxy = environment("ALL_PROXY");
  if (proxy.empty() || bypasses_proxy(parts.host)) return {};
  return proxy;
}

// The proxy URL as GIO's proxy modules name their schemes: a URL without a scheme is an
// http proxy, and "socks5h" (the proxy resolves names) is what GIO's "socks5" does.
std::string gio_proxy_url(std::string proxy) {
  if (proxy.find("://") == std::string::npos) return "http://" + proxy;
  const auto scheme = lower(proxy.substr(0, proxy.find("://")));
  if (scheme == "socks5h") return "socks5" + proxy.substr(proxy.find("://"));
  return proxy;
}

// --- TLS --------------------------------------------------------------------------------

// Each certificate of a PEM text, parsed on its own.
std::vector<Owned<GTlsCertificate>> pem_certificates(std::string_view pem) {
  static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view end = "-----END CERTIFICATE-----";
  std::vector<Owned<GTlsCertificate>> out;
  for (auto from = pem.find(begin); from != std::string_view::npos; from = pem.find(begin, from)) {
    const auto to = pem.find(end, from);
    if (to == std::string_view::npos) break;
    const auto block = pem.substr(from, to + end.size() - from);
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(block.data(), static_cast<gssize>(block.size()), nullptr);
    if (certificate) out.emplace_back(certificate);
    from = to + end.size();
  }
  return out;
}

// A TLS database that trusts only the given certificates: the database of a hop whose
// host has its own trust, so the system store is neither asked nor loaded for it.
struct AnchorDatabase {
  GTlsDatabase parent;
  GPtrArray* anchors;  // of GTlsCertificate
};
struct AnchorDatabaseClass {
  GTlsDatabaseClass parent_class;
};
gpointer anchor_database_parent_class = nullptr;

GTlsCertificateFlags anchor_database_verify_chain(GTlsDatabase* database, GTlsCertificate* chain,
                                                  const gchar*, GSocketConnectable* identity,
                                                  GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                                  GCancellable*, GError**) {
  const auto* self = reinterpret_cast<AnchorDatabase*>(database);
  GTlsCertificateFlags best = G_TLS_CERTIFICATE_UNKNOWN_CA;
  for (guint i = 0; i < self->anchors->len; ++i) {
    auto* anchor = static_cast<GTlsCertificate*>(g_ptr_array_index(self->anchors, i));
    const GTlsCertificateFlags flags = g_tls_certificate_verify(chain, identity, anchor);
    if (flags == 0) return flags;
    // The chain may fail only on its name under one anchor: that tells the caller more.
    if ((flags & G_TLS_CERTIFICATE_UNKNOWN_CA) == 0) best = flags;
  }
  return best;
}

void anchor_database_finalize(GObject* object) {
  g_ptr_array_unref(reinterpret_cast<AnchorDatabase*>(object)->anchors);
  G_OBJECT_CLASS(anchor_database_parent_class)->finalize(object);
}

void anchor_database_class_init(gpointer klass, gpointer) {
  anchor_database_parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = &anchor_database_finalize;
  G_TLS_DATABASE_CLASS(klass)->verify_chain = &anchor_database_verify_chain;
}

void anchor_database_init(GTypeInstance* instance, gpointer) {
  reinterpret_cast<AnchorDatabase*>(instance)->anchors =
      g_ptr_array_new_with_free_func(&g_object_unref);
}

GType anchor_database_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_TLS_DATABASE, "MorvaneHttpAnchorDatabase", sizeof(AnchorDatabaseClass),
      &anchor_database_class_init, sizeof(AnchorDatabase), &anchor_database_init, GTypeFlags{});
  return type;
}

Owned<GTlsDatabase> anchor_database(const std::vector<Owned<GTlsCertificate>>& anchors) {
  auto* database = static_cast<GTlsDatabase*>(g_object_new(anchor_database_type(), nullptr));
  for (const auto& anchor : anchors) {
    g_ptr_array_add(reinterpret_cast<AnchorDatabase*>(database)->anchors,
                    g_object_ref(anchor.get()));
  }
  return Owned<GTlsDatabase>(database);
}

// The process's default TLS database, standing in for the TLS backend's own: it loads
// the system store (the backend's database) on the first question, not before. libsoup
// 3.2 creates each TLS connection without a database, and glib-networking's set-up of a
// connection then asks for the default one, which would load the whole system store
// (about 4 MiB, kept for the life of the process) even for a host whose own trust
// replaces it. WebKit's UI process makes no TLS connections of its own.
struct LazySystemDatabase {
  GTlsDatabase parent;
};
struct LazySystemDatabaseClass {
  GTlsDatabaseClass parent_class;
};

// The system store is the bundle GnuTLS itself reads on Debian. It is loaded on the
// first question during a request and let go when the last request ends: it takes about
// 4 MiB, and the updater needs it for a few seconds every six hours.
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

struct SystemTrust {
  std::mutex mutex;
  int requests = 0;
  Owned<GTlsDatabase> database;
};

SystemTrust& system_trust() {
  static auto* const trust = new SystemTrust;  // outlives every request, even at exit
  return *trust;
}

Owned<GTlsDatabase> system_database() {
  auto& trust = system_trust();
  const std::lock_guard lock(trust.mutex);
  if (!trust.database) {
    GError* error = nullptr;
    trust.database.reset(g_tls_file_database_new(kSystemBundle, &error));
    if (error) g_error_free(error);
  }
  if (!trust.database) return nullptr;
  return Owned<GTlsDatabase>(static_cast<GTlsDatabase*>(g_object_ref(trust.database.get())));
}

// Held by each request; the last one to end lets the system store go.
class SystemTrustUse {
 public:
  SystemTrustUse() {
    auto& trust = system_trust();
    const std::lock_guard lock(trust.mutex);
    ++trust.requests;
  }
  ~SystemTrustUse() {
    Owned<GTlsDatabase> released;
    {
      auto& trust = system_trust();
      const std::lock_guard lock(trust.mutex);
      if (--trust.requests == 0) released = std::move(trust.database);
    }
    if (!released) return;
    released.reset();
    // Freed is not returned: without this the store's pages stay with the process.
    ::malloc_trim(0);
  }
  SystemTrustUse(const SystemTrustUse&) = delete;
  SystemTrustUse& operator=(const SystemTrustUse&) = delete;
};

GTlsCertificateFlags lazy_verify_chain(GTlsDatabase*, GTlsCertificate* chain, const gchar* purpose,
                                       GSocketConnectable* identity, GTlsInteraction* interaction,
                                       GTlsDatabaseVerifyFlags flags, GCancellable* cancellable,
                                       GError** error) {
  const auto system = system_database();
  if (!system) return G_TLS_CERTIFICATE_UNKNOWN_CA;
  return g_tls_database_verify_chain(system.get(), chain, purpose, identity, interaction, flags,
                                     cancellable, error);
}

GTlsCertificate* lazy_lookup_issuer(GTlsDatabase*, GTlsCertificate* certificate,
                                    GTlsInteraction* interaction, GTlsDatabaseLookupFlags flags,
                                    GCancellable* cancellable, GError** error) {
  const auto system = system_database();
  if (!system) return nullptr;
  return g_tls_database_lookup_certificate_issuer(system.get(), certificate, interaction, flags,
                                                  cancellable, error);
}

GList* lazy_lookup_issued_by(GTlsDatabase*, GByteArray* issuer, GTlsInteraction* interaction,
                             GTlsDatabaseLookupFlags flags, GCancellable* cancellable,
                             GError** error) {
  const auto system = system_database();
  if (!system) return nullptr;
  return g_tls_database_lookup_certificates_issued_by(system.get(), issuer, interaction, flags,
                                                      cancellable, error);
}

void lazy_system_database_class_init(gpointer klass, gpointer) {
  auto* database_class = G_TLS_DATABASE_CLASS(klass);
  database_class->verify_chain = &lazy_verify_chain;
  database_class->lookup_certificate_issuer = &lazy_lookup_issuer;
  database_class->lookup_certificates_issued_by = &lazy_lookup_issued_by;
}

void install_lazy_system_database() {
  static std::once_flag once;
  std::call_once(once, [] {
    // GnuTLS is linked in rather than left to the TLS module's dlopen: its thread-local
    // variables then sit in static TLS, and LeakSanitizer's tracer (GCC 12) crashes on
    // the dynamic TLS of a library loaded later. The reference keeps the link.
    (void)gnutls_check_version(nullptr);
    const GType type = g_type_register_static_simple(
        G_TYPE_TLS_DATABASE, "MorvaneHttpLazySystemDatabase", sizeof(LazySystemDatabaseClass),
        &lazy_system_database_class_init, sizeof(LazySystemDatabase), nullptr, GTypeFlags{});
    Owned<GTlsDatabase> database(static_cast<GTlsDatabase*>(g_object_new(type, nullptr)));
    g_tls_backend_set_default_database(g_tls_backend_get_default(), database.get());
  });
}

// How one hop judges a certificate the TLS backend did not accept on its own.
struct TlsPolicy {
  bool accept_any = false;
  bool accept_bad_identity = false;
  // Set when the host's own trust replaces the system store: the peer must chain to one
  // of these for the host and port asked for.
  const std::vector<Owned<GTlsCertificate>>* anchors = nullptr;
  std::string host;  // without brackets
  guint16 port = 0;
  bool refused = false;  // a finished handshake was refused
};

gboolean on_accept_certificate(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags errors,
                               gpointer user) {
  const auto& policy = *static_cast<const TlsPolicy*>(user);
  if (policy.accept_any) return TRUE;
  if (policy.anchors) {
    Owned<GSocketConnectable> identity(g_network_address_new(policy.host.c_str(), policy.port));
    for (const auto& anchor : *policy.anchors) {
      GTlsCertificateFlags flags = g_tls_certificate_verify(peer, identity.get(), anchor.get());
      if (policy.accept_bad_identity) {
        flags = static_cast<GTlsCertificateFlags>(flags & ~G_TLS_CERTIFICATE_BAD_IDENTITY);
      }
      if (flags == 0) return TRUE;
    }
    return FALSE;
  }
  return policy.accept_bad_identity && errors == G_TLS_CERTIFICATE_BAD_IDENTITY;
}

// glib-networking resumes TLS sessions from a process-wide cache keyed by address, host
// name and port, and a resumed session is not verified again (the "accept-certificate"
// signal never comes): a session that one hop's trust accepted would be taken by a later
// hop under another trust. So every handshake, resumed or full, is checked here once it
// is done, before the request is written; a refused one closes the socket under it.
void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection,
                      gpointer user) {
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKED || !G_IS_TLS_CONNECTION(connection)) return;
  auto& policy = *static_cast<TlsPolicy*>(user);
  GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(connection));
  bool accepted = policy.accept_any;
  if (!accepted && peer) {
    if (policy.anchors) {
      accepted = on_accept_certificate(nullptr, peer, G_TLS_CERTIFICATE_GENERIC_ERROR, user);
    } else if (GTlsDatabase* database =
                   g_tls_connection_get_database(G_TLS_CONNECTION(connection))) {
      Owned<GSocketConnectable> identity(g_network_address_new(policy.host.c_str(), policy.port));
      auto errors = g_tls_database_verify_chain(
          database, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
          G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
      if (policy.accept_bad_identity) {
        errors = static_cast<GTlsCertificateFlags>(errors & ~G_TLS_CERTIFICATE_BAD_IDENTITY);
      }
      accepted = errors == 0;
    }
  }
  if (accepted) return;
  policy.refused = true;
  GIOStream* base = nullptr;
  g_object_get(connection, "base-io-stream", &base, nullptr);
  if (base) {
    g_io_stream_close(base, nullptr, nullptr);
    g_object_unref(base);
  }
}

// --- One request ------------------------------------------------------------------------

// The private main context of one get(), pushed as the thread's default while it lives.
class ContextScope {
 public:
  ContextScope() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~ContextScope() {
    drain();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

  GMainContext* get() const { return context_; }
  void run_until(const bool& done) const {
    while (!done) g_main_context_iteration(context_, TRUE);
  }
  // Runs what closing and freeing the request's objects left behind.
  void drain() const {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

 private:
  GMainContext* context_;
};

enum class Abort { none, timeout, too_slow };

// State shared by the hops of one get() and its timers.
struct Call {
  GCancellable* cancellable = nullptr;
  Abort abort = Abort::none;
  // The low-speed check: body bytes since the last tick, and since when it is slow.
  std::uint64_t window_bytes = 0;
  std::optional<std::chrono::steady_clock::time_point> slow_since;
  std::chrono::steady_clock::time_point last_tick;
  long low_speed_limit = 0;
  std::chrono::seconds low_speed_time{0};

  void stop_for(Abort reason) {
    if (abort == Abort::none) abort = reason;
    g_cancellable_cancel(cancellable);
  }
};

gboolean on_timeout(gpointer user) {
  static_cast<Call*>(user)->stop_for(Abort::timeout);
  return G_SOURCE_REMOVE;
}

gboolean on_speed_tick(gpointer user) {
  auto& call = *static_cast<Call*>(user);
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - call.last_tick).count();
  const bool slow =
      static_cast<double>(call.window_bytes) < static_cast<double>(call.low_speed_limit) * seconds;
  if (!slow) {
    call.slow_since.reset();
  } else {
    if (!call.slow_since) call.slow_since = call.last_tick;
    if (now - *call.slow_since >= call.low_speed_time) {
      call.stop_for(Abort::too_slow);
      return G_SOURCE_REMOVE;
    }
  }
  call.window_bytes = 0;
  call.last_tick = now;
  return G_SOURCE_CONTINUE;
}

struct Sent {
  bool done = false;
  GInputStream* stream = nullptr;
  GError* error = nullptr;
};

void on_sent(GObject* session, GAsyncResult* result, gpointer user) {
  auto& sent = *static_cast<Sent*>(user);
  sent.stream = soup_session_send_finish(SOUP_SESSION(session), result, &sent.error);
  sent.done = true;
}

struct Read {
  bool done = false;
  gssize count = 0;
  GError* error = nullptr;
};

void on_read(GObject* stream, GAsyncResult* result, gpointer user) {
  auto& read = *static_cast<Read*>(user);
  read.count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &read.error);
  read.done = true;
}

void on_closed(GObject* stream, GAsyncResult* result, gpointer user) {
  g_input_stream_close_finish(G_INPUT_STREAM(stream), result, nullptr);
  *static_cast<bool*>(user) = true;
}

// Closes a body that is not read to its end. libsoup's close would skip the rest of the
// body first, which never ends for an endless one: a cancelled close drops it instead.
void abandon(const ContextScope& context, GInputStream* stream) {
  if (g_input_stream_is_closed(stream)) return;
  Owned<GCancellable> cancelled(g_cancellable_new());
  g_cancellable_cancel(cancelled.get());
  bool done = false;
  g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, cancelled.get(), &on_closed, &done);
  context.run_until(done);
}

void add_header(const char* name, const char* value, gpointer user) {
  (*static_cast<Headers*>(user))[lower(trim(name))] = std::string(trim(value));
}

}  // namespace

Result<void> validate(const Options& options) {
  for (const auto& [name, value] : options.headers) {
    if (name.empty() || !std::ranges::all_of(name, is_token_char)) {
      return fail("invalid HTTP header name \"" + name + "\"");
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("invalid value for HTTP header \"" + name + "\"");
    }
  }
  if (options.proxy) {
    auto parts = split_url(*options.proxy);
    static constexpr std::array<std::string_view, 6> schemes{"http",    "https",  "socks4",
                                                             "socks4a", "socks5", "socks5h"};
    if (!parts || parts->host.empty() ||
        std::ranges::find(schemes, parts->scheme) == schemes.end()) {
      return fail("invalid proxy URL");
    }
  }
  if (options.max_redirects < 0) return fail("invalid redirect limit");
  return {};
}

Result<ResponseHead> get(std::string_view url, const Options& options, const Handlers& handlers,
                         std::stop_token stop) {
  if (auto valid = validate(options); !valid) return std::unexpected(valid.error());

  install_lazy_system_database();
  const SystemTrustUse system_trust_use;
  const ContextScope context;
  Owned<GCancellable> cancellable(g_cancellable_new());
  Call call;
  call.cancellable = cancellable.get();
  call.low_speed_limit = options.low_speed_limit;
  call.low_speed_time = options.low_speed_time;
  // Cancelling a GCancellable is safe from any thread; the request sees it in its context.
  const std::stop_callback on_stop(stop, [&] { g_cancellable_cancel(cancellable.get()); });
  Owned<GSource> deadline;
  if (options.timeout) {
    deadline.reset(g_timeout_source_new(static_cast<guint>(
        std::clamp<long long>(options.timeout->count(), 1, std::numeric_limits<guint>::max()))));
    g_source_set_callback(deadline.get(), &on_timeout, &call, nullptr);
    g_source_attach(deadline.get(), context.get());
  }
  std::vector<Owned<GTlsCertificate>> anchors;
  if (options.extra_trust) anchors = pem_certificates(options.extra_trust->pem);

  std::string current(url);
  auto headers = options.headers;
  std::optional<UrlParts> previous;
  const bool custom_agent = has_header(headers, "user-agent");

  for (int redirects = 0;; ++redirects) {
    const std::string shown = display_url(current);
    auto parts = split_url(current);
    if (!parts) return fail("invalid URL " + shown);
    if (parts->scheme != "http" && parts->scheme != "https") {
      return fail("unsupported URL scheme in " + shown);
    }
    // Credentials meant for one host are not handed to another.
    if (previous && (previous->host != parts->host || previous->port != parts->port)) {
      std::erase_if(headers, [](const auto& header) {
        return equal_ignoring_case(header.first, "authorization") ||
               equal_ignoring_case(header.first, "cookie");
      });
    }

    // The request URL without its fragment, which is not sent.
    const std::string target = parts->href.substr(0, parts->href.find('#'));
    Owned<GUri> uri(
        g_uri_parse(target.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
    if (!uri) return fail("invalid URL " + shown);

    // One session per hop: each hop has the trust and the proxy of its own host.
    Owned<SoupSession> session(soup_session_new_with_options(
        "timeout", 0u, "idle-timeout", 0u, "max-conns", 1, "max-conns-per-host", 1, nullptr));
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    if (!options.user_agent.empty() && !custom_agent) {
      soup_session_set_user_agent(session.get(), options.user_agent.c_str());
    }
    if (const auto proxy = proxy_for(options, *parts); !proxy.empty()) {
      Owned<GProxyResolver> resolver(
          g_simple_proxy_resolver_new(gio_proxy_url(proxy).c_str(), nullptr));
      soup_session_set_proxy_resolver(session.get(), resolver.get());
    } else {
      soup_session_set_proxy_resolver(session.get(), nullptr);  // not the system's
    }

    TlsPolicy policy;
    policy.accept_any = options.accept_invalid_certs;
    policy.accept_bad_identity = options.accept_invalid_hostnames;
    policy.host = unbracketed(parts->host);
    policy.port = static_cast<guint16>(std::stoi(parts->port));
    const bool own_trust = options.extra_trust && trust_applies(*options.extra_trust, *parts);
    if (own_trust) policy.anchors = &anchors;
    // The host's own trust (none at all when any certificate goes) in place of the system
    // store; the handlers below still decide on what the database refused.
    if (own_trust || options.accept_invalid_certs) {
      static const std::vector<Owned<GTlsCertificate>> none;
      soup_session_set_tls_database(session.get(),
                                    anchor_database(own_trust ? anchors : none).get());
    }

    Owned<SoupMessage> message(soup_message_new_from_uri("GET", uri.get()));
    soup_message_set_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* request_headers = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : headers) {
      soup_message_headers_append(request_headers, name.c_str(), value.c_str());
    }
    g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(&on_accept_certificate),
                     &policy);
    g_signal_connect(message.get(), "network-event", G_CALLBACK(&on_network_event), &policy);
    // The policy lives in this hop only.
    struct Disconnect {
      SoupMessage* message;
      TlsPolicy* policy;
      ~Disconnect() { g_signal_handlers_disconnect_by_data(message, policy); }
    } const disconnect{message.get(), &policy};

    // The low-speed check runs through the whole hop, its connection and head included.
    Owned<GSource> speed_check;
    if (options.low_speed_limit > 0 && options.low_speed_time.count() > 0) {
      call.window_bytes = 0;
      call.slow_since.reset();
      call.last_tick = std::chrono::steady_clock::now();
      speed_check.reset(g_timeout_source_new(1000));
      g_source_set_callback(speed_check.get(), &on_speed_tick, &call, nullptr);
      g_source_attach(speed_check.get(), context.get());
    }

    const auto failure = [&](const GError* error) -> Result<ResponseHead> {
      if (stop.stop_requested()) return fail("request to " + shown + " cancelled");
      switch (call.abort) {
        case Abort::timeout:
          return fail("request to " + shown + " failed: timed out after " +
                      std::to_string(options.timeout->count()) + " ms");
        case Abort::too_slow:
          return fail("request to " + shown + " failed: too slow (less than " +
                      std::to_string(options.low_speed_limit) + " bytes per second for " +
                      std::to_string(options.low_speed_time.count()) + " s)");
        case Abort::none:
          break;
      }
      if (g_cancellable_is_cancelled(cancellable.get())) {
        return fail("request to " + shown + " cancelled");
      }
      if (policy.refused) return fail("request to " + shown + " failed: untrusted TLS certificate");
      return fail("request to " + shown + " failed: " + error_text(error));
    };
    const auto too_large = [&] {
      return fail("the response from " + shown + " is larger than the limit of " +
                  std::to_string(*options.max_body_bytes) + " bytes");
    };

    Sent sent;
    soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(),
                            &on_sent, &sent);
    context.run_until(sent.done);
    Owned<GError> send_error(sent.error);
    if (!sent.stream) return failure(send_error.get());
    Owned<GInputStream> stream(sent.stream);
    // Whatever ends the hop early drops the rest of the body unread.
    struct Abandon {
      const ContextScope& context;
      GInputStream* stream;
      ~Abandon() { abandon(context, stream); }
    } const abandon_rest{context, stream.get()};

    Headers received;
    soup_message_headers_foreach(soup_message_get_response_headers(message.get()), &add_header,
                                 &received);
    const long status = soup_message_get_status(message.get());

    if (is_redirect_status(status) && received.contains("location")) {
      // A redirect's own body is never read.
      auto next = redirect_target(current, received["location"]);
      if (!next) return fail("redirect without a usable location from " + shown);
      if (redirects >= options.max_redirects) return fail("too many redirects from " + shown);
      auto target_parts = split_url(*next);
      if (!target_parts || (target_parts->scheme != "https" &&
                            (options.https_redirects_only || target_parts->scheme != "http"))) {
        return fail("refused redirect from " + shown + " to " + display_url(*next));
      }
      previous = *parts;
      current = std::move(*next);
      continue;
    }

    ResponseHead head;
    head.status = status;
    head.headers = std::move(received);
    head.url = parts->href;
    if (handlers.on_head && !handlers.on_head(head)) return head;
    // A body the caller wants fails at once when its announced size is over the limit.
    if (const auto length = head.headers.find("content-length");
        options.max_body_bytes && length != head.headers.end()) {
      if (const auto size = parse_content_length(length->second);
          size && *size > *options.max_body_bytes) {
        return too_large();
      }
    }

    // Larger reads mean fewer callbacks on installer-sized bodies: after each wait, what
    // else has arrived is taken without waiting (a TLS read gives one record at a time).
    GPollableInputStream* pollable =
        G_IS_POLLABLE_INPUT_STREAM(stream.get()) &&
                g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream.get()))
            ? G_POLLABLE_INPUT_STREAM(stream.get())
            : nullptr;
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::uint64_t body_bytes = 0;
    for (bool at_end = false; !at_end;) {
      Read read;
      g_input_stream_read_async(stream.get(), buffer.data(), buffer.size(), G_PRIORITY_DEFAULT,
                                cancellable.get(), &on_read, &read);
      context.run_until(read.done);
      Owned<GError> read_error(read.error);
      if (read.count < 0) return failure(read_error.get());
      if (read.count == 0) break;
      auto count = static_cast<std::size_t>(read.count);
      while (pollable && count < buffer.size()) {
        GError* error = nullptr;
        const gssize more = g_pollable_input_stream_read_nonblocking(
            pollable, buffer.data() + count, buffer.size() - count, cancellable.get(), &error);
        if (more > 0) {
          count += static_cast<std::size_t>(more);
          continue;
        }
        at_end = more == 0;
        Owned<GError> more_error(error);
        if (more < 0 && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
          return failure(error);
        }
        break;
      }
      call.window_bytes += count;
      if (options.max_body_bytes && count > *options.max_body_bytes - body_bytes) {
        return too_large();
      }
      body_bytes += count;
      if (handlers.on_chunk && !handlers.on_chunk({buffer.data(), count})) return head;
    }
    g_input_stream_close(stream.get(), nullptr, nullptr);
    return head;
  }
}

Result<Response> get_all(std::string_view url, const Options& options,
                         const std::function<bool(const ResponseHead&)>& want_body,
                         std::stop_token stop) {
  Response response;
  Handlers handlers;
  handlers.on_head = [&](const ResponseHead& head) { return !want_body || want_body(head); };
  handlers.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    response.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  };
  auto head = get(url, options, handlers, std::move(stop));
  if (!head) return std::unexpected(head.error());
  response.head = std::move(*head);
  return response;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string status_text(long status) {
  std::string text = std::to_string(status);
  if (const auto phrase = reason_phrase(status); !phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
  return std::ranges::any_of(
      headers, [&](const auto& header) { return equal_ignoring_case(header.first, name); });
}

}  // namespace morvane::http
