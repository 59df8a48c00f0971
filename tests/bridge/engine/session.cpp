/*
 * Runs bridge engine tests against a real GTK/WebKit window served from loopback. Session::start
 * serves test pages, published JSON and a report endpoint from both an HTTPS and a plain HTTP
 * server. It puts two Front listeners in front of them, giving two ports that serve identical
 * content under different origins. Session::run builds the shell app with the bridge, a "test"
 * command family and a raw scheme floor, and opens window "main". It then runs the caller's driver
 * on its own thread while the main loop runs, and exits the app when the driver returns. Pages
 * post results that wait_report consumes through mutex_ and reported_. The navigate and
 * main-window helpers go through handle_, so they work only during run.
 */
#include "session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "bridge/args.h"
#include "bridge/bridge.h"
#include "bridge/channel.h"
#include "bridge/names.h"
#include "config/permission.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/window.h"

namespace morvane::bridge::engine {

// A loopback listener that hands each connection to the TLS or the plain backend
// by its first byte (a TLS record of a handshake starts with 22), so that one port
// answers https and http alike.
class Front {
 public:
  // Binds port 0 so the kernel picks a free port, then reads the chosen port back with
  // getsockname. The acceptor thread gets a raw pointer; the destructor joins it before any member
  // goes away.
  static Result<std::unique_ptr<Front>> start(int tls_port, int plain_port) {
    std::unique_ptr<Front> front(new Front(tls_port, plain_port));
    // The stop pipe exists before any thread starts, so every wait can include it.
    if (pipe2(front->stop_, O_CLOEXEC) != 0) return fail("the front cannot make a pipe");
    front->listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (front->listener_ < 0 ||
        bind(front->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(front->listener_, 64) != 0 ||
        getsockname(front->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return fail("the front cannot listen on 127.0.0.1");
    }
    front->port_ = ntohs(address.sin_port);
    front->acceptor_ = std::thread([self = front.get()] { self->accept_loop(); });
    return front;
  }

  // Teardown order matters. The stop byte first makes every current and later wait return false.
  // Shutting down tracked sockets then unblocks a pump stuck in send. Only after that can the
  // acceptor and the connection threads be joined and the descriptors closed.
  ~Front() {
    (void)!write(stop_[1], "x", 1);  // never read: every poll below sees it from now on
    {
      std::lock_guard guard(mutex_);
      for (int fd : open_) shutdown(fd, SHUT_RDWR);  // wakes a blocked send
    }
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& connection : connections_) connection.join();
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }

  // The port clients connect to, fixed once start has bound the listener.
  int port() const { return port_; }

 private:
  Front(int tls_port, int plain_port) : tls_port_(tls_port), plain_port_(plain_port) {}

  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  // Waits for `fds` (the stop pipe is added); false once the front stops.
  bool wait(std::vector<pollfd>& fds) {
    fds.push_back({stop_[0], POLLIN, 0});
    int ready;
    do {
      ready = poll(fds.data(), fds.size(), -1);
    } while (ready < 0 && errno == EINTR);
    const bool stopping = ready < 0 || fds.back().revents != 0;
    fds.pop_back();
    return !stopping;
  }

  // Keeps open_ to the sockets still in use so the destructor can shut them down. Closing under
  // the same lock means the destructor never shuts down a descriptor number that was closed and
  // reused meanwhile.
  void track(int fd, bool open) {
    std::lock_guard guard(mutex_);
    if (open) {
      open_.insert(fd);
    } else {
      open_.erase(fd);
      close(fd);
    }
  }

  void accept_loop() {
    while (true) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      if (!wait(fds)) return;
      // A failed accept just loops back to wait. Each client gets its own thread, and these are
      // joined only in the destructor, so they accumulate for the Front's lifetime.
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      track(client, true);
      std::lock_guard guard(mutex_);
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  void serve(int client) {
    std::vector<pollfd> fds{{client, POLLIN, 0}};
    unsigned char first = 0;
    // Peeks the first byte without consuming it, so the chosen backend still receives the whole
    // stream. A client that closes before sending anything, or a backend that refuses the connect,
    // just ends the connection.
    if (wait(fds) && recv(client, &first, 1, MSG_PEEK) == 1) {
      const int backend = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in address = loopback(first == 22 ? tls_port_ : plain_port_);
      if (backend >= 0) {
        track(backend, true);
        if (connect(backend, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
          pump(client, backend);
        }
        track(backend, false);
      }
    }
    track(client, false);
  }

  // Copies both ways until either side ends.
  void pump(int a, int b) {
    std::vector<char> buffer(64 * 1024);
    while (true) {
      std::vector<pollfd> fds{{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (!wait(fds)) return;
      for (std::size_t i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) return;
        for (ssize_t sent = 0; sent < got;) {
          const ssize_t n = send(fds[1 - i].fd, buffer.data() + sent,
                                 static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += n;
        }
      }
    }
  }

  const int tls_port_, plain_port_;
  int listener_ = -1, port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread acceptor_;
  std::mutex mutex_;
  std::set<int> open_;
  std::vector<std::thread> connections_;
};

namespace {

using nlohmann::json;

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds a JSON array of one string whose text is exactly `size` bytes long. For example, 10 gives
// `["` plus 6 a's plus `"]`. Sizes below 4 all give `[""]`, which is 4 bytes.
std::string json_array_of_size(std::size_t size) {
  return "[\"" + std::string(size < 4 ? 0 : size - 4, 'a') + "\"]";
}

// Commands the test pages call; granted to window "main" on the local origin.
shell::Plugin test_family() {
  shell::Plugin plugin;
  plugin.name = "test";
  // The handler returns true for the commands it answers and false for any other name.
  plugin.commands = [](shell::AppHandle& handle, shell::CommandRequest request,
                       shell::Responder respond) {
    const std::string command = request.command;
    // optional_arg yields a result holding an optional. The first value_or covers a failed read
    // and the second a missing argument, so both give 0.
    auto size = [&] { return optional_arg<std::size_t>(request, "size").value_or(0).value_or(0); };
    if (command == "echo") {
      // Echo answers in the body's own kind: raw bytes come back as bytes, and JSON is dumped back
      // as text.
      if (auto* raw = std::get_if<shell::Bytes>(&request.body)) {
        respond(shell::ReplyBytes{*raw});
      } else {
        respond(shell::ReplyJson{std::get<json>(request.body).dump()});
      }
    } else if (command == "transport") {
      // Only the protocol transport's calls carry the bridge's request headers.
      const bool protocol = request.headers.contains("morvane-invoke-key");
      // Reports which transport carried the call, judged only by the presence of that request
      // header.
      respond(shell::ReplyJson{protocol ? "\"protocol\"" : "\"message\""});
    } else if (command == "bytes") {
      respond(shell::ReplyBytes{pattern_bytes(size())});
    } else if (command == "json") {
      respond(shell::ReplyJson{json_array_of_size(size())});
    } else if (command == "stream") {
      // A missing or bad onEvent channel answers with an error at once.
      auto channel = channel_arg(handle, request, "onEvent");
      if (!channel) {
        respond(shell::ReplyError{channel.error().message});
        return true;
      }
      const bool bytes =
          optional_arg<std::string>(request, "kind").value_or(std::nullopt).value_or("bytes") ==
          "bytes";
      const int count = optional_arg<int>(request, "count").value_or(1).value_or(1);
      // Runs off the calling thread with every value copied in, including the size computed now.
      // It sends count messages and then finishes the channel, so the null reply arrives only
      // after the last message.
      handle.executor().spawn([channel = *channel, bytes, count, size = size(), respond]() mutable {
        for (int i = 0; i < count; ++i) {
          if (bytes) {
            channel.send_bytes(pattern_bytes(size));
          } else {
            channel.send_json(json_array_of_size(size));
          }
        }
        channel.finish();
        respond(shell::ReplyJson{"null"});
      });
    } else {
      return false;
    }
    return true;
  };
  return plugin;
}

// The application's own authority for `service_host`; with the "test" family's
// commands granted to window "main" on the local origin unless `application_only`.
std::shared_ptr<const config::PageAuthority> test_authority(const std::string& service_host,
                                                            bool application_only) {
  // In this mode the authority is built as the application itself builds it, from a config whose
  // remote front end is the service host.
  if (application_only) {
    config::AppConfig app;
    app.service_host = service_host;
    app.front_end = config::RemoteFrontEnd{Url::parse("https://" + service_host + "/").value()};
    return make_page_authority(app).value();
  }
  // Otherwise the application capability is resolved against the full catalogue, and each test
  // command is inserted straight into the allowed table with the window glob "main".
  auto capability = config::application_capability(service_host);
  auto tables =
      config::resolve_capabilities(std::span(&capability, 1), config::permission_catalogue())
          .value();
  for (const char* command : {"plugin:test|echo", "plugin:test|transport", "plugin:test|bytes",
                              "plugin:test|json", "plugin:test|stream"}) {
    tables.allowed[command] = {{std::nullopt, {Glob::compile("main").value()}, {}, std::nullopt}};
  }
  config::LocalOrigins origins;
  origins.app_host_name = std::string(kAppHostName);
  origins.front_end = Url::parse("https://" + service_host + "/").value();
  origins.protocols = {std::string(kProtocol)};
  return std::make_shared<const config::PageAuthority>(std::move(tables), std::move(origins),
                                                       std::string(kChannelFetchCommand));
}

// The engine's floor: a scheme that answers at once with the number of bytes its
// path names, and a message handler that answers with an evaluated script.
void add_floor(shell::Builder& builder, std::shared_ptr<std::optional<shell::AppHandle>> app) {
  builder.uri_scheme(
      "raw", [](shell::SchemeRequest request, std::function<void(shell::SchemeResponse)> respond) {
        shell::SchemeResponse response;
        // The last path segment is the byte count, so ".../1000" returns 1000 pattern bytes. A
        // zero or non-numeric count returns the JSON text null. With no slash, rfind gives npos,
        // npos + 1 wraps to 0, and the whole URI is parsed.
        const auto slash = request.uri.rfind('/');
        const std::size_t size = std::strtoull(request.uri.c_str() + slash + 1, nullptr, 10);
        response.headers["content-type"] = size ? "application/octet-stream" : "application/json";
        response.headers["access-control-allow-origin"] = "*";
        response.body = size ? pattern_bytes(size) : shell::Bytes{'n', 'u', 'l', 'l'};
        respond(std::move(response));
      });
  builder.script_message_handler("raw", [app](const shell::ScriptMessage& message) {
    // The app slot is empty until build has returned and again after run, and messages arriving
    // then are dropped. json(...).dump() quotes the text as a script string literal.
    if (!*app) return;
    if (shell::Window* window = (*app)->get_window(message.window)) {
      (void)window->webview().evaluate_script("window.rawReply(" + json(message.text).dump() + ")");
    }
  });
}

// The shell trusts the test certificate for one host; the engine is told about the
// others directly, on the main window's web context.
Result<void> trust_hosts(const std::string& pem, const std::vector<std::string>& hosts) {
  if (hosts.empty()) return {};
  // A depth-first search through GTK containers. It is held in a std::function so the lambda can
  // call itself.
  std::function<WebKitWebView*(GtkWidget*)> find = [&find](GtkWidget* widget) -> WebKitWebView* {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    WebKitWebView* found = nullptr;
    for (GList* child = children; child && !found; child = child->next) {
      found = find(GTK_WIDGET(child->data));
    }
    g_list_free(children);
    return found;
  };
  WebKitWebView* view = nullptr;
  // Takes the first web view found among the toplevels. Setup calls this right after creating the
  // main window.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* window = toplevels; window && !view; window = window->next) {
    view = find(GTK_WIDGET(window->data));
  }
  g_list_free(toplevels);
  if (!view) return fail("no web view to trust hosts in");
  GError* error = nullptr;
  // The certificate is parsed once, passed for every host, and then released. A parse failure
  // frees the GError before returning.
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
  if (!certificate) {
    g_error_free(error);
    return fail("the test certificate does not load");
  }
  for (const auto& host : hosts) {
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view),
                                                      certificate, host.c_str());
  }
  g_object_unref(certificate);
  return {};
}

}  // namespace

// Fills byte i with i % 251, so the values run 0 to 250 and byte 251 is 0 again. Buffers are
// cached per size for the whole process under a mutex, and each call returns a copy.
std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
  // Made once per size, so that timing a reply does not time making it.
  static std::mutex mutex;
  static std::map<std::size_t, std::vector<std::uint8_t>> made;
  std::lock_guard guard(mutex);
  auto [entry, fresh] = made.try_emplace(size);
  if (fresh) {
    entry->second.resize(size);
    for (std::size_t i = 0; i < size; ++i) entry->second[i] = static_cast<std::uint8_t>(i % 251);
  }
  return entry->second;
}

Result<std::unique_ptr<Session>> Session::start(std::filesystem::path pages_dir,
                                                std::filesystem::path cert_dir) {
  // The PEM is read before the servers exist, since both the shell context and trust_hosts need it
  // later.
  std::unique_ptr<Session> session(new Session());
  session->pages_dir_ = std::move(pages_dir);
  auto pem = read_file(cert_dir / "localhost.pem");
  if (!pem) return std::unexpected(pem.error());
  session->certificate_pem_ = *pem;

  const std::string cert = (cert_dir / "localhost.pem").string();
  const std::string key = (cert_dir / "localhost.key").string();
  session->server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  session->plain_server_ = std::make_unique<httplib::Server>();
  if (!session->server_->is_valid()) return fail("the test server cannot use " + cert);

  Session* self = session.get();
  // Both servers get identical routes, so either backend a Front picks serves the same content.
  for (httplib::Server* server :
       {static_cast<httplib::Server*>(session->server_.get()), session->plain_server_.get()}) {
    server->Get(
        R"(/([a-z_]+\.(html|js)))", [self](const httplib::Request& req, httplib::Response& res) {
          if (req.has_param("delay")) std::this_thread::sleep_for(std::chrono::seconds(1));
          auto page = read_file(self->pages_dir_ / req.matches[1].str());
          if (!page) {
            res.status = 404;
            return;
          }
          if (req.has_param("block")) {
            res.set_header("Content-Security-Policy",
                           "connect-src 'self' https://localhost:" + std::to_string(self->port_));
          }
          if (req.has_param("isolated")) {
            // Cross-origin isolation gives the page a fine-grained performance.now().
            res.set_header("Cross-Origin-Opener-Policy", "same-origin");
            res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
          }
          res.set_header("Cache-Control", "no-store");
          res.set_content(*page, req.matches[2].str() == "js" ? "text/javascript; charset=utf-8"
                                                              : "text/html; charset=utf-8");
        });
    server->Get(R"(/data/([a-z_]+)\.json)",
                [self](const httplib::Request& req, httplib::Response& res) {
                  // published_ is shared with publish on the driver thread, hence the lock.
                  std::lock_guard guard(self->mutex_);
                  auto found = self->published_.find(req.matches[1].str());
                  if (found == self->published_.end()) {
                    res.status = 404;
                    return;
                  }
                  res.set_header("Cache-Control", "no-store");
                  res.set_content(found->second.dump(), "application/json");
                });
    server->Post(R"(/report/([a-z_]+))",
                 [self](const httplib::Request& req, httplib::Response& res) {
                   // Parsing does not throw. A malformed body is stored as a discarded value, and
                   // a later report under the same name overwrites an earlier unread one. Waiters
                   // are notified after the lock is released.
                   json value = json::parse(req.body, nullptr, false);
                   {
                     std::lock_guard guard(self->mutex_);
                     self->reports_[req.matches[1].str()] = std::move(value);
                   }
                   self->reported_.notify_all();
                   res.set_content("{}", "application/json");
                 });
  }

  // Each server binds a free loopback port and then listens on its own thread, because
  // listen_after_bind blocks until stop.
  const int tls_port = session->server_->bind_to_any_port("127.0.0.1");
  const int plain_port = session->plain_server_->bind_to_any_port("127.0.0.1");
  if (tls_port <= 0 || plain_port <= 0) return fail("the test server cannot listen on 127.0.0.1");
  session->server_thread_ = std::thread([self] { self->server_->listen_after_bind(); });
  session->plain_server_thread_ = std::thread([self] { self->plain_server_->listen_after_bind(); });
  // Two fronts over the same backends give the pages two origins that differ only by port. port_
  // is the one url() uses.
  auto front = Front::start(tls_port, plain_port);
  if (!front) return std::unexpected(front.error());
  auto other_front = Front::start(tls_port, plain_port);
  if (!other_front) return std::unexpected(other_front.error());
  session->front_ = std::move(*front);
  session->other_front_ = std::move(*other_front);
  session->port_ = session->front_->port();
  session->other_port_ = session->other_front_->port();
  return session;
}

// The servers are stopped before their threads are joined, since listen_after_bind returns only on
// stop. The fronts go last.
Session::~Session() {
  if (server_) server_->stop();
  if (plain_server_) plain_server_->stop();
  if (server_thread_.joinable()) server_thread_.join();
  if (plain_server_thread_.joinable()) plain_server_thread_.join();
  front_.reset();
  other_front_.reset();
}

void Session::publish(const std::string& name, nlohmann::json value) {
  std::lock_guard guard(mutex_);
  published_[name] = std::move(value);
}

// Always names the main front and https, because the front sends TLS connections to the TLS
// backend.
std::string Session::url(std::string_view path_and_query) const {
  return "https://localhost:" + std::to_string(port_) + std::string(path_and_query);
}

// The bridge is installed before the test family and the extra plug-ins. app_slot is filled only
// after build, so the floor's message handler ignores messages until then.
Result<void> Session::run(const std::string& first_url, const std::function<void(Session&)>& driver,
                          Options options) {
  auto backend = shell::gtk::make_gtk_backend();
  if (!backend) return std::unexpected(backend.error());
  const std::string service_host = "localhost:" + std::to_string(port_);

  shell::Builder builder(*backend);
  BridgeConfig config;
  config.authority = test_authority(service_host, options.application_authority);
  if (auto installed = install_bridge(builder, config); !installed) return installed;
  builder.plugin(test_family());
  for (auto& plugin : options.plugins) builder.plugin(std::move(plugin));
  auto app_slot = std::make_shared<std::optional<shell::AppHandle>>();
  add_floor(builder, app_slot);

  // Keyed by port, so sessions on different ports never share web data. It is removed after run,
  // ignoring errors.
  const auto data_dir =
      std::filesystem::temp_directory_path() / ("morvane-bridge-engine-" + std::to_string(port_));
  builder.setup([first_url, data_dir, trusted = std::move(options.trusted_hosts),
                 pem = certificate_pem_, wrap = std::move(options.wrap),
                 wrapped = std::move(options.wrapped)](shell::App& app) -> Result<void> {
    // Wrapping happens in setup, on the main thread, before the window and any page exist.
    for (const auto& name : wrapped) {
      // The application hands out its plug-ins read-only; this test seam rewires one
      // on the main thread before any page exists.
      auto* plugin = const_cast<shell::Plugin*>(shell::find_plugin(app.handle(), name));
      if (!plugin) return fail("no plug-in " + name + " to wrap");
      plugin->commands = wrap(name, std::move(plugin->commands));
    }
    shell::WindowDescription description;
    description.label = "main";
    description.title = "Bridge";
    description.url = first_url;
    description.inner_size = {800, 600};
    description.data_directory = data_dir.string();
    auto created = app.handle().create_window(description);
    if (!created) return std::unexpected(created.error());
    // The shell context already trusts the certificate for "localhost". The extra hosts are
    // trusted here on the new window's web context.
    return trust_hosts(pem, trusted);
  });

  auto app = builder.build(shell::Context{.identifier = "com.morvane.bridge-test",
                                          .product_name = "Bridge",
                                          .default_icon = std::nullopt,
                                          .trusted_certificate_pem = certificate_pem_,
                                          .trusted_host = "localhost"});
  if (!app) return std::unexpected(app.error());
  handle_.emplace(app->handle());
  *app_slot = app->handle();

  // The driver runs off the main thread so it can block on wait_report and navigate while the main
  // loop runs. exit(0) after it returns is what ends app->run. The thread is joined before run
  // returns, so the captured driver reference outlives it.
  std::thread driving([this, &driver] {
    driver(*this);
    handle_->exit(0);
  });
  auto ran = app->run();
  driving.join();
  // The handles are cleared once the loop has ended, so the floor handler and the helpers no
  // longer reach a finished app.
  app_slot->reset();
  handle_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(data_dir, ignored);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// Consumes the report: it is erased after reading, so waiting again for the same name needs a new
// post. A timeout returns nullopt.
std::optional<nlohmann::json> Session::wait_report(const std::string& name,
                                                   std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  if (!reported_.wait_for(lock, timeout, [&] { return reports_.contains(name); })) {
    return std::nullopt;
  }
  auto report = std::move(reports_.at(name));
  reports_.erase(name);
  return report;
}

// Posts the navigation to the main thread and blocks until it has run. A missing main window is
// ignored.
void Session::navigate(const std::string& url) {
  handle_
      ->run_on_main_thread([this, url] {
        if (shell::Window* window = handle_->get_window("main")) {
          (void)window->webview().navigate(url);
        }
      })
      .wait();
}

// Queried on the main thread. A missing window or a failed query counts as not maximized.
bool Session::main_window_maximized() {
  return handle_
      ->run_on_main_thread([this] {
        shell::Window* window = handle_->get_window("main");
        return window && window->is_maximized().value_or(false);
      })
      .get();
}

}  // namespace morvane::bridge::engine
