// A bridge session in the real engine: a loopback server serving test pages and
// collecting their reports, and a GTK application with the bridge, a "test"
// command family and the bare engine's own round-trip floor ("raw" scheme and
// message handler), for the end-to-end tests and the benchmark.
//
// The server answers https and plain http on the same port (the service port),
// and both again on a second port, so that pages can come from origins that differ
// from the service's in scheme alone or in port alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/plugin.h"
#include "support/result.h"

namespace httplib {
class Server;
class SSLServer;
}  // namespace httplib

namespace morvane::bridge::engine {

class Front;

struct SessionOptions {
  // The application's own page authority (only the two window commands, for the
  // service's pages in "main"); otherwise the "test" family is granted as well.
  bool application_authority = false;
  // Registered after the bridge's and the session's own plug-ins.
  std::vector<shell::Plugin> plugins{};
  // Replaces the command handler of each plug-in named in `wrapped` (the bridge's
  // families included) with wrap(name, handler), before the window opens.
  std::function<shell::CommandHandler(const std::string& name, shell::CommandHandler)> wrap{};
  std::vector<std::string> wrapped{};
  // Hosts besides "localhost" whose pages the engine accepts with the test
  // certificate ("127.0.0.1", a subdomain).
  std::vector<std::string> trusted_hosts{};
};

class Session {
 public:
  using Options = SessionOptions;

  // Serves the files of `pages_dir` (.html and .js) on 127.0.0.1; a request with
  // the query "block" gets a content security policy that keeps fetch() to the
  // page's own origin and the service's, one with "isolated" is cross-origin
  // isolated (a fine-grained clock), and one with "delay" is answered a second
  // late. Pages POST JSON to /report/<name>; GET /data/<name>.json serves what
  // publish() put there.
  static Result<std::unique_ptr<Session>> start(std::filesystem::path pages_dir,
                                                std::filesystem::path cert_dir);
  ~Session();

  std::string url(std::string_view path_and_query) const;

  // Builds the application on this thread (which becomes the main thread), opens
  // window "main" at `first_url`, and runs the event loop while `driver` runs on a
  // thread of its own; the loop ends when the driver returns.
  Result<void> run(const std::string& first_url, const std::function<void(Session&)>& driver,
                   Options options = {});

  int port() const { return port_; }              // the service port
  int other_port() const { return other_port_; }  // the same server on another port

  // Serves `value` at /data/<name>.json.
  void publish(const std::string& name, nlohmann::json value);

  // ---- for the driver ----
  std::optional<nlohmann::json> wait_report(
      const std::string& name, std::chrono::seconds timeout = std::chrono::seconds(60));
  void navigate(const std::string& url);
  bool main_window_maximized();
  shell::AppHandle& handle() { return *handle_; }

 private:
  Session() = default;

  std::filesystem::path pages_dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<httplib::Server> plain_server_;
  std::thread server_thread_, plain_server_thread_;
  std::unique_ptr<Front> front_, other_front_;
  int port_ = 0, other_port_ = 0;
  std::string certificate_pem_;
  std::optional<shell::AppHandle> handle_;

  std::mutex mutex_;
  std::condition_variable reported_;
  std::map<std::string, nlohmann::json> reports_;
  std::map<std::string, nlohmann::json> published_;
};

// The exact test pattern a "test" family byte reply carries: byte i is i % 251.
std::vector<std::uint8_t> pattern_bytes(std::size_t size);

}  // namespace morvane::bridge::engine
