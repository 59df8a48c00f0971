/*
 * Helpers for the updater tests that drive real external tools instead of fakes. Child processes
 * are started through run(), which captures their standard output; minisign keys and signatures
 * and OpenSSL certificates are all made that way. Every file a helper writes goes into a TempDir,
 * which deletes its tree when destroyed. test_pki() makes one CA and "localhost" certificate for
 * the whole process, and TestServer uses it by default. For a TestServer, routes are added first,
 * then start() binds a loopback port and runs the server on its own thread until the destructor
 * stops and joins it.
 */
#include "test_support.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace morvane::test {
namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, which is why pattern.data()
// is passed. The directory it creates has a unique name and exists before path is set.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "morvane-update-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

// The error_code overload of remove_all is used so that a failed cleanup cannot throw out of a
// destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The list holds directories as well as files, in no guaranteed order, and not the root itself.
std::vector<fs::path> TempDir::entries() const {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(path)) found.push_back(entry.path());
  return found;
}

// Builds a NUL-terminated char* array over the caller's strings. The strings must stay alive until
// posix_spawnp has copied them.
int run(const std::vector<std::string>& argv, std::string* out) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes stdout and its read end is closed. stdin and stderr
  // both go to /dev/null, so a tool can neither block on input nor print noise.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  // All output is drained before waitpid, so a child that writes more than the pipe buffer holds
  // cannot block while the parent waits on it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  if (out) *out = output;
  // A child killed by a signal counts as -1, the same as one that could not be run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// If the file cannot be opened, no characters are inserted and the result is an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The file is created or truncated, and the bytes are written exactly, with no newline
// translation.
void write_file(const fs::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string base64(std::string_view bytes) {
  // ENCODED_LEN counts one byte for the NUL that sodium_bin2base64 writes. For 3 input bytes the
  // length is 5, and 4 characters remain after the resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string SigningKey::pubkey() const {
  return base64(read_file(public_file));
}

std::string SigningKey::sign(const fs::path& file, std::string_view trusted_comment,
                             bool legacy) const {
  const fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S",          "-s", secret_file.string(),
                                "-m",       file.string(), "-x", signature.string()};
  // "-t" is passed only for a non-empty comment, so an empty comment leaves minisign's own default
  // trusted comment in place. "-l" makes a legacy signature over the data itself rather than a
  // prehash.
  if (!trusted_comment.empty()) {
    argv.emplace_back("-t");
    argv.emplace_back(trusted_comment);
  }
  if (legacy) argv.emplace_back("-l");
  if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(signature));
}

// The temporary directory is removed on return, but only after sign() has read the signature back.
std::string SigningKey::sign_bytes(std::string_view bytes, std::string_view trusted_comment,
                                   bool legacy) const {
  TempDir dir;
  const auto file = dir.path / "data";
  write_file(file, bytes);
  return sign(file, trusted_comment, legacy);
}

// "-W" makes the secret key password-less so that signing needs no input, and "-f" overwrites an
// existing pair. The file names are fixed, so each key needs a directory of its own.
SigningKey make_signing_key(const fs::path& dir) {
  SigningKey key{dir / "key.pub", dir / "key.sec"};
  if (run({"minisign", "-G", "-W", "-f", "-p", key.public_file.string(), "-s",
           key.secret_file.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
  return key;
}

SigningKey development_key() {
  // The path is resolved from MORVANE_SOURCE_DIR when compiling, so the test reads the key files
  // from the source tree.
  const fs::path keys = fs::path(MORVANE_SOURCE_DIR) / "tools/devservice/keys";
  return {keys / "dev.pub", keys / "dev.key"};
}

namespace {

// Writes the extension file, then makes a P-256 key and CSR, then signs the CSR with the given CA
// for 2 days. The && skips signing if the first step fails. The file names are fixed, so any leaf
// already in dir is overwritten.
bool openssl_leaf(const fs::path& dir, const fs::path& ca_file, const fs::path& ca_key,
                  std::string_view subject_alt_name) {
  const auto p = [&](const char* name) { return (dir / name).string(); };
  write_file(dir / "leaf.ext", "subjectAltName=" + std::string(subject_alt_name) +
                                   "\nbasicConstraints=CA:FALSE\n"
                                   "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  return run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", p("leaf.key"), "-out", p("leaf.csr"), "-subj",
              "/CN=Morvane test server"}) == 0 &&
         run({"openssl", "x509", "-req", "-in", p("leaf.csr"), "-CA", ca_file.string(), "-CAkey",
              ca_key.string(), "-CAcreateserial", "-out", p("leaf.pem"), "-days", "2", "-extfile",
              p("leaf.ext")}) == 0;
}

}  // namespace

// The CA is self-signed and marked critical CA:TRUE with certificate-signing usage, so clients can
// trust it as a root. Its leaf is valid only for DNS:localhost.
TestPki make_pki(const fs::path& dir) {
  const auto p = [&](const char* name) { return (dir / name).string(); };
  const bool made = run({"openssl",
                         "req",
                         "-x509",
                         "-newkey",
                         "ec",
                         "-pkeyopt",
                         "ec_paramgen_curve:prime256v1",
                         "-nodes",
                         "-keyout",
                         p("ca.key"),
                         "-out",
                         p("ca.pem"),
                         "-days",
                         "2",
                         "-subj",
                         "/CN=Morvane Test CA",
                         "-addext",
                         "basicConstraints=critical,CA:TRUE",
                         "-addext",
                         "keyUsage=critical,keyCertSign,cRLSign"}) == 0 &&
                    openssl_leaf(dir, dir / "ca.pem", dir / "ca.key", "DNS:localhost");
  if (!made) throw std::runtime_error("openssl could not make the test certificates");
  // ca_pem holds the CA certificate text itself, while the remaining members are paths that stay
  // valid only as long as dir exists.
  return {read_file(dir / "ca.pem"), dir / "leaf.pem", dir / "leaf.key", dir / "ca.pem",
          dir / "ca.key"};
}

TestPki issue_certificate(const TestPki& ca, const fs::path& dir,
                          std::string_view subject_alt_name) {
  if (!openssl_leaf(dir, ca.ca_file, ca.ca_key_file, subject_alt_name)) {
    throw std::runtime_error("openssl could not issue a test certificate");
  }
  // The CA members are copied from ca, so certificates issued later chain to the same root.
  return {ca.ca_pem, dir / "leaf.pem", dir / "leaf.key", ca.ca_file, ca.ca_key_file};
}

const TestPki& test_pki() {
  static TestPki pki;
  static std::once_flag once;
  // call_once lets threads calling at the same time all wait for a single generation. The TempDir
  // is a function-local static, so the certificate files outlive every test that uses pki.
  std::call_once(once, [] {
    static TempDir dir;  // lives as long as the process
    pki = make_pki(dir.path);
  });
  return pki;
}

TestServer::TestServer(bool tls) : tls_(tls) {
  if (tls) {
    // This constructor uses the shared process-wide PKI, so a client that trusts test_pki().ca_pem
    // accepts this server under the name localhost.
    const auto& pki = test_pki();
    server_ = std::make_unique<httplib::SSLServer>(pki.cert_file.c_str(), pki.key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
}

TestServer::TestServer(const TestPki& pki)
    : server_(std::make_unique<httplib::SSLServer>(pki.cert_file.c_str(), pki.key_file.c_str())),
      tls_(true) {}

// stop() has to come before join(), because listen_after_bind blocks until the server is stopped.
// If start() was never called, the thread is not joinable and is left alone.
TestServer::~TestServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

void TestServer::start() {
  // Binding happens on this thread, so port_ is known and failures throw here before any listener
  // thread exists.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Before start(), port_ is still 0 and the URL names port 0.
std::string TestServer::url(std::string_view path, std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_) + std::string(path);
}

int closed_port() {
  // With sin_port left at zero, bind lets the kernel pick a free ephemeral port, and getsockname
  // reads back which one.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound but never listening: connections are refused
  return ntohs(address.sin_port);
}

}  // namespace morvane::test
