// The Morvane development service: a local stand-in for the web service.
//
//   https://localhost:47443 (127.0.0.1 and ::1)  and  http://localhost:47080 (by default)
//   /desk                 the demo desktop page (?solo=<id> fills the view with one control,
//                         ?frame adds a sub-frame that leaves for another host)
//   POST /scenario        {"solo": "<id>", "frame": true}: what /desk does without a query
//   DELETE /scenario      back to the plain page
//   /frame                that sub-frame
//   /download/<name>      a small attachment
//   POST /report/<kind>   pages report events here (the load event, dialog answers...)
//   GET /reports          every report so far, oldest first; DELETE /reports forgets them
//   GET /reports?wait=<kind>  the same, once a report of that kind has arrived (at most 60 s)
//   /mac/latest.json      <release-dir>/latest.json, when it exists
//   /releases/<file>      files of <release-dir> (installers and their signatures)
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

struct Options {
  int port = MORVANE_DEVSERVICE_PORT;
  int http_port = MORVANE_DEVSERVICE_HTTP_PORT;
  fs::path cert_dir = MORVANE_DEVSERVICE_CERT_DIR;
  fs::path pages_dir = MORVANE_DEVSERVICE_PAGES_DIR;
  fs::path release_dir;  // default: none
};

const char* const kUsage =
    "usage: morvane-devservice [--port N] [--http-port N] [--cert-dir DIR] [--release-dir DIR]\n"
    "  --port         HTTPS port on 127.0.0.1 and ::1 (default: the build's service port)\n"
    "  --http-port    plain HTTP port on 127.0.0.1 and ::1 (default 47080)\n"
    "  --cert-dir     holds localhost.pem and localhost.key (default: the build's devcert)\n"
    "  --release-dir  serves latest.json at /mac/latest.json and its files at /releases/\n";

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h" || i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    try {
      if (arg == "--port")
        options.port = std::stoi(value);
      else if (arg == "--http-port")
        options.http_port = std::stoi(value);
      else if (arg == "--cert-dir")
        options.cert_dir = value;
      else if (arg == "--release-dir")
        options.release_dir = value;
      else
        return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return options;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Reports from pages, kept in memory for tests and benchmarks.
class Reports {
 public:
  void add(std::string kind, const std::string& body) {
    nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) value = body;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(
          {{"kind", std::move(kind)},
           {"body", std::move(value)},
           {"at_ns", std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()}});
    }
    arrived_.notify_all();
  }
  std::string dump() const {
    std::lock_guard lock(mutex_);
    return reports_.dump();
  }
  // Waits until a report of `kind` has arrived or `timeout` has passed, then dumps all:
  // a benchmark learns of a page's load event without polling.
  std::string dump_once(const std::string& kind, std::chrono::seconds timeout) const {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] {
      if (stopping_) return true;
      for (const auto& report : reports_) {
        if (report["kind"] == kind) return true;
      }
      return false;
    });
    return reports_.dump();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    reports_ = nlohmann::json::array();
  }
  // Releases every waiter, so the service stops at once.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    arrived_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  bool stopping_ = false;
  nlohmann::json reports_ = nlohmann::json::array();
};

// What /desk shows when its URL does not say: set by tests, which cannot choose the URL.
class Scenario {
 public:
  bool set(const std::string& body) {
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_object()) return false;
    std::lock_guard lock(mutex_);
    scenario_ = std::move(value);
    return true;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    scenario_ = nlohmann::json::object();
  }
  // As a script literal: "<" escaped so no value can end the script element.
  std::string script_literal() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (char c : scenario_.dump()) {
      if (c == '<')
        out += "\\u003c";
      else
        out += c;
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  nlohmann::json scenario_ = nlohmann::json::object();
};

// A file name as one safe path segment: no separators, no dot-only names.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

// Pages name the service's own ports as {{https_port}} and {{http_port}}.
std::string fill_ports(std::string page, const Options& options) {
  for (auto [name, port] :
       {std::pair{"{{https_port}}", options.port}, std::pair{"{{http_port}}", options.http_port}}) {
    const std::string marker = name;
    for (auto at = page.find(marker); at != std::string::npos; at = page.find(marker, at)) {
      page.replace(at, marker.size(), std::to_string(port));
    }
  }
  return page;
}

bool serve_file(httplib::Response& res, const fs::path& path, const char* type) {
  auto content = read_file(path);
  if (!content) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return false;
  }
  res.set_header("Cache-Control", "no-store");
  res.set_content(*content, type);
  return true;
}

void install_routes(httplib::Server& server, const Options& options, Reports& reports,
                    Scenario& scenario) {
  server.Get("/",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/desk"); });
  server.Get("/desk", [&options, &scenario](const httplib::Request&, httplib::Response& res) {
    if (!serve_file(res, options.pages_dir / "desk.html", "text/html; charset=utf-8")) return;
    res.body = fill_ports(std::move(res.body), options);
    const std::string marker = "/*scenario*/null";
    if (auto at = res.body.find(marker); at != std::string::npos) {
      res.body.replace(at, marker.size(), scenario.script_literal());
    }
  });
  server.Post("/scenario", [&scenario](const httplib::Request& req, httplib::Response& res) {
    res.status = scenario.set(req.body) ? 204 : 400;
  });
  server.Delete("/scenario", [&scenario](const httplib::Request&, httplib::Response& res) {
    scenario.clear();
    res.status = 204;
  });
  server.Get("/frame", [&options](const httplib::Request&, httplib::Response& res) {
    if (!serve_file(res, options.pages_dir / "frame.html", "text/html; charset=utf-8")) return;
    res.body = fill_ports(std::move(res.body), options);
  });
  server.Get(R"(/download/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (!is_plain_file_name(name)) {
      res.status = 400;
      return;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    res.set_content("Morvane demo download\n", "application/octet-stream");
  });
  server.Post(R"(/report/([A-Za-z0-9_-]+))",
              [&reports](const httplib::Request& req, httplib::Response& res) {
                reports.add(req.matches[1], req.body);
                res.status = 204;
              });
  server.Get("/reports", [&reports](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const std::string wait_for = req.get_param_value("wait");
    res.set_content(
        wait_for.empty() ? reports.dump() : reports.dump_once(wait_for, std::chrono::seconds(60)),
        "application/json");
  });
  server.Delete("/reports", [&reports](const httplib::Request&, httplib::Response& res) {
    reports.clear();
    res.status = 204;
  });
  server.Get("/mac/latest.json", [&options](const httplib::Request&, httplib::Response& res) {
    if (options.release_dir.empty()) {
      res.status = 404;
      return;
    }
    serve_file(res, options.release_dir / "latest.json", "application/json");
  });
  server.Get(R"(/releases/([^/]+))",
             [&options](const httplib::Request& req, httplib::Response& res) {
               const std::string name = req.matches[1];
               if (options.release_dir.empty() || !is_plain_file_name(name)) {
                 res.status = 404;
                 return;
               }
               serve_file(res, options.release_dir / name, "application/octet-stream");
             });
}

// Binds `server` to `host`:`port`; an IPv6 loopback that the system lacks is no error.
bool bind(httplib::Server& server, const std::string& host, int port, bool required) {
  // Not the library's SO_REUSEPORT, which would share the port with another running
  // service and split the requests between the two.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (server.bind_to_port(host, port)) return true;
  if (required) {
    std::cerr << "morvane-devservice: cannot listen on " << host << " port " << port
              << ": the port is taken (is another development service running?) or not allowed\n";
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  const fs::path cert = options->cert_dir / "localhost.pem";
  const fs::path key = options->cert_dir / "localhost.key";
  if (!fs::exists(cert) || !fs::exists(key)) {
    std::cerr << "morvane-devservice: no certificate in " << options->cert_dir
              << "; make one with tools/devservice/make-cert.sh " << options->cert_dir << "\n";
    return 1;
  }

  // SIGINT and SIGTERM are taken by the main thread alone, through sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Reports reports;
  Scenario scenario;
  std::vector<std::unique_ptr<httplib::Server>> servers;
  struct Listener {
    bool tls;
    std::string host;
    int port;
    bool required;
  };
  const std::vector<Listener> listeners{{true, "127.0.0.1", options->port, true},
                                        {true, "::1", options->port, false},
                                        {false, "127.0.0.1", options->http_port, true},
                                        {false, "::1", options->http_port, false}};
  for (const auto& l : listeners) {
    std::unique_ptr<httplib::Server> server;
    if (l.tls) {
      auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
      if (!tls->is_valid()) {
        std::cerr << "morvane-devservice: cannot load " << cert << " and " << key << "\n";
        return 1;
      }
      server = std::move(tls);
    } else {
      server = std::make_unique<httplib::Server>();
    }
    install_routes(*server, *options, reports, scenario);
    if (!bind(*server, l.host, l.port, l.required)) {
      if (l.required) return 1;
      continue;
    }
    servers.push_back(std::move(server));
  }

  std::cout << "morvane-devservice: https://localhost:" << options->port
            << "/desk and http://localhost:" << options->http_port << "/desk" << std::endl;

  std::vector<std::thread> threads;
  for (auto& server : servers) {
    threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
  }
  int signal = 0;
  sigwait(&stop_signals, &signal);
  reports.stop();
  for (auto& server : servers) server->stop();
  for (auto& t : threads) t.join();
  return 0;
}
