// Downloads and verifies one installer the way the update task does, and prints the
// time taken and the process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "update/download.h"

namespace {
// Returns the file's bytes unchanged; a file that cannot be opened gives an empty string.
std::string read(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: download_verify URL SIGNATURE_BASE64_FILE PUBKEY_BASE64_FILE CA_PEM\n";
    return 2;
  }
  // The signature, public key and CA are read from files. The CA is trusted for "localhost" only,
  // matching serve_file's address.
  morvane::update::AvailableUpdate update;
  update.download_url = argv[1];
  update.signature = read(argv[2]);
  update.version = "1.3.0";
  update.env.settings.pubkey = read(argv[3]);
  update.env.trust = morvane::http::HostTrust{"localhost", read(argv[4])};

  // Only download() is timed, including its verification.
  const auto started = std::chrono::steady_clock::now();
  auto bytes = morvane::update::download(update);
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!bytes) {
    std::cerr << bytes.error().message << "\n";
    return 1;
  }
  // On Linux ru_maxrss is in kilobytes. The output is seconds, peak RSS, then the installer's byte
  // count.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::cout << seconds << " " << usage.ru_maxrss << " " << bytes->size() << "\n";
  return 0;
}
