// Real parts for the updater's tests: temporary folders, child processes, minisign
// keys and signatures made by the minisign tool, and TLS servers on loopback.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace morvane::test {

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
  std::vector<std::filesystem::path> entries() const;  // everything below, recursively
};

// Runs a program (searched in PATH) and waits; returns its exit status, -1 when it
// could not run. Standard output lands in `out` when given.
int run(const std::vector<std::string>& argv, std::string* out = nullptr);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
std::string base64(std::string_view bytes);

struct SigningKey {
  std::filesystem::path public_file, secret_file;
  // What the "pubkey" setting holds: Base64 of the public-key file.
  std::string pubkey() const;
  // Base64 of the .minisig file, as a manifest carries it.
  std::string sign(const std::filesystem::path& file, std::string_view trusted_comment = {},
                   bool legacy = false) const;
  std::string sign_bytes(std::string_view bytes, std::string_view trusted_comment = {},
                         bool legacy = false) const;
};

// A fresh password-less key pair made by `minisign -G -W` in `dir`.
SigningKey make_signing_key(const std::filesystem::path& dir);
// The committed development key pair.
SigningKey development_key();

// A test CA and a server certificate for DNS name "localhost" only, made once per process.
struct TestPki {
  std::string ca_pem;
  std::filesystem::path cert_file, key_file;
  std::filesystem::path ca_file, ca_key_file;  // to issue more certificates
};
const TestPki& test_pki();
// A fresh CA of its own and a "localhost" certificate from it, made in `dir`.
TestPki make_pki(const std::filesystem::path& dir);
// A server certificate for `subject_alt_name` (e.g. "DNS:other.example") issued by
// `ca`'s CA, made in `dir`.
TestPki issue_certificate(const TestPki& ca, const std::filesystem::path& dir,
                          std::string_view subject_alt_name);

// An HTTP or HTTPS server on 127.0.0.1 in a thread of its own. Add routes before start().
class TestServer {
 public:
  explicit TestServer(bool tls = true);
  explicit TestServer(const TestPki& pki);  // TLS with that certificate
  ~TestServer();
  httplib::Server& routes() { return *server_; }
  void start();
  int port() const { return port_; }
  // "https://localhost:<port><path>" (or http, or another host name).
  std::string url(std::string_view path, std::string_view host = "localhost") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port with nothing listening on it.
int closed_port();

}  // namespace morvane::test
