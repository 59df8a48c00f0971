// A bridge session in the real engine: a loopback HTTPS server serving test pages
// and collecting their reports, and a GTK application with the bridge, a "test"
// command family and the bare engine's own round-trip floor ("raw" scheme and
// message handler), for the end-to-end tests and the benchmark.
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

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "support/result.h"

namespace httplib {
class SSLServer;
}

namespace morvane::bridge::engine {

class Session {
 public:
  // Serves the files of `pages_dir` over https on 127.0.0.1; a request with the
  // query "block" gets a content security policy that keeps fetch() to the page's
  // own origin, and one with "isolated" is cross-origin isolated (a fine-grained
  // clock). Pages POST JSON to /report/<name>.
  static Result<std::unique_ptr<Session>> start(std::filesystem::path pages_dir,
                                                std::filesystem::path cert_dir);
  ~Session();

  std::string url(std::string_view path_and_query) const;

  // Builds the application on this thread (which becomes the main thread), opens
  // window "main" at `first_url`, and runs the event loop while `driver` runs on a
  // thread of its own; the loop ends when the driver returns.
  Result<void> run(const std::string& first_url, const std::function<void(Session&)>& driver);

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
  std::thread server_thread_;
  int port_ = 0;
  std::string certificate_pem_;
  std::optional<shell::AppHandle> handle_;

  std::mutex mutex_;
  std::condition_variable reported_;
  std::map<std::string, nlohmann::json> reports_;
};

// The exact test pattern a "test" family byte reply carries: byte i is i % 251.
std::vector<std::uint8_t> pattern_bytes(std::size_t size);

}  // namespace morvane::bridge::engine
