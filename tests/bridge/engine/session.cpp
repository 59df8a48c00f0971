#include "session.h"

#include <httplib.h>

#include <fstream>
#include <sstream>

#include "bridge/args.h"
#include "bridge/bridge.h"
#include "bridge/channel.h"
#include "bridge/names.h"
#include "config/permission.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/window.h"

namespace morvane::bridge::engine {
namespace {

using nlohmann::json;

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string json_array_of_size(std::size_t size) {
  return "[\"" + std::string(size < 4 ? 0 : size - 4, 'a') + "\"]";
}

// Commands the test pages call; granted to window "main" on the local origin.
shell::Plugin test_family() {
  shell::Plugin plugin;
  plugin.name = "test";
  plugin.commands = [](shell::AppHandle& handle, shell::CommandRequest request,
                       shell::Responder respond) {
    const std::string command = request.command;
    auto size = [&] { return optional_arg<std::size_t>(request, "size").value_or(0).value_or(0); };
    if (command == "echo") {
      if (auto* raw = std::get_if<shell::Bytes>(&request.body)) {
        respond(shell::ReplyBytes{*raw});
      } else {
        respond(shell::ReplyJson{std::get<json>(request.body).dump()});
      }
    } else if (command == "transport") {
      // Only the protocol transport's calls carry the bridge's request headers.
      const bool protocol = request.headers.contains("morvane-invoke-key");
      respond(shell::ReplyJson{protocol ? "\"protocol\"" : "\"message\""});
    } else if (command == "bytes") {
      respond(shell::ReplyBytes{pattern_bytes(size())});
    } else if (command == "json") {
      respond(shell::ReplyJson{json_array_of_size(size())});
    } else if (command == "stream") {
      auto channel = channel_arg(handle, request, "onEvent");
      if (!channel) {
        respond(shell::ReplyError{channel.error().message});
        return true;
      }
      const bool bytes =
          optional_arg<std::string>(request, "kind").value_or(std::nullopt).value_or("bytes") ==
          "bytes";
      const int count = optional_arg<int>(request, "count").value_or(1).value_or(1);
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

std::shared_ptr<const config::PageAuthority> test_authority(const std::string& service_host) {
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
        const auto slash = request.uri.rfind('/');
        const std::size_t size = std::strtoull(request.uri.c_str() + slash + 1, nullptr, 10);
        response.headers["content-type"] = size ? "application/octet-stream" : "application/json";
        response.headers["access-control-allow-origin"] = "*";
        response.body = size ? pattern_bytes(size) : shell::Bytes{'n', 'u', 'l', 'l'};
        respond(std::move(response));
      });
  builder.script_message_handler("raw", [app](const shell::ScriptMessage& message) {
    if (!*app) return;
    if (shell::Window* window = (*app)->get_window(message.window)) {
      (void)window->webview().evaluate_script("window.rawReply(" + json(message.text).dump() + ")");
    }
  });
}

}  // namespace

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
  std::unique_ptr<Session> session(new Session());
  session->pages_dir_ = std::move(pages_dir);
  auto pem = read_file(cert_dir / "localhost.pem");
  if (!pem) return std::unexpected(pem.error());
  session->certificate_pem_ = *pem;

  const std::string cert = (cert_dir / "localhost.pem").string();
  const std::string key = (cert_dir / "localhost.key").string();
  session->server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  auto& server = *session->server_;
  if (!server.is_valid()) return fail("the test server cannot use " + cert);

  Session* self = session.get();
  server.Get(R"(/([a-z_]+\.html))", [self](const httplib::Request& req, httplib::Response& res) {
    auto page = read_file(self->pages_dir_ / req.matches[1].str());
    if (!page) {
      res.status = 404;
      return;
    }
    if (req.has_param("block")) {
      res.set_header("Content-Security-Policy", "connect-src 'self'");
    }
    if (req.has_param("isolated")) {
      // Cross-origin isolation gives the page a fine-grained performance.now().
      res.set_header("Cross-Origin-Opener-Policy", "same-origin");
      res.set_header("Cross-Origin-Embedder-Policy", "require-corp");
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(*page, "text/html; charset=utf-8");
  });
  server.Post(R"(/report/([a-z_]+))", [self](const httplib::Request& req, httplib::Response& res) {
    json value = json::parse(req.body, nullptr, false);
    {
      std::lock_guard guard(self->mutex_);
      self->reports_[req.matches[1].str()] = std::move(value);
    }
    self->reported_.notify_all();
    res.set_content("{}", "application/json");
  });

  session->port_ = server.bind_to_any_port("127.0.0.1");
  if (session->port_ <= 0) return fail("the test server cannot listen on 127.0.0.1");
  session->server_thread_ = std::thread([self] { self->server_->listen_after_bind(); });
  return session;
}

Session::~Session() {
  if (server_) server_->stop();
  if (server_thread_.joinable()) server_thread_.join();
}

std::string Session::url(std::string_view path_and_query) const {
  return "https://localhost:" + std::to_string(port_) + std::string(path_and_query);
}

Result<void> Session::run(const std::string& first_url,
                          const std::function<void(Session&)>& driver) {
  auto backend = shell::gtk::make_gtk_backend();
  if (!backend) return std::unexpected(backend.error());
  const std::string service_host = "localhost:" + std::to_string(port_);

  shell::Builder builder(*backend);
  BridgeConfig config;
  config.authority = test_authority(service_host);
  if (auto installed = install_bridge(builder, config); !installed) return installed;
  builder.plugin(test_family());
  auto app_slot = std::make_shared<std::optional<shell::AppHandle>>();
  add_floor(builder, app_slot);

  const auto data_dir =
      std::filesystem::temp_directory_path() / ("morvane-bridge-engine-" + std::to_string(port_));
  builder.setup([first_url, data_dir](shell::App& app) -> Result<void> {
    shell::WindowDescription description;
    description.label = "main";
    description.title = "Bridge";
    description.url = first_url;
    description.inner_size = {800, 600};
    description.data_directory = data_dir.string();
    auto created = app.handle().create_window(description);
    if (!created) return std::unexpected(created.error());
    return {};
  });

  auto app = builder.build(shell::Context{.identifier = "com.morvane.bridge-test",
                                          .product_name = "Bridge",
                                          .default_icon = std::nullopt,
                                          .trusted_certificate_pem = certificate_pem_,
                                          .trusted_host = "localhost"});
  if (!app) return std::unexpected(app.error());
  handle_.emplace(app->handle());
  *app_slot = app->handle();

  std::thread driving([this, &driver] {
    driver(*this);
    handle_->exit(0);
  });
  auto ran = app->run();
  driving.join();
  app_slot->reset();
  handle_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(data_dir, ignored);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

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

void Session::navigate(const std::string& url) {
  handle_
      ->run_on_main_thread([this, url] {
        if (shell::Window* window = handle_->get_window("main")) {
          (void)window->webview().navigate(url);
        }
      })
      .wait();
}

bool Session::main_window_maximized() {
  return handle_
      ->run_on_main_thread([this] {
        shell::Window* window = handle_->get_window("main");
        return window && window->is_maximized().value_or(false);
      })
      .get();
}

}  // namespace morvane::bridge::engine
