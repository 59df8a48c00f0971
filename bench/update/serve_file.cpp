// Serves one file over HTTPS on 127.0.0.1 with a Content-Length, read from disk as it
// is sent. Prints the port, then serves until stdin closes.
#include <httplib.h>

#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: serve_file CERT KEY FILE\n";
    return 2;
  }
  const std::string path = argv[3];
  // Opened at the end so tellg gives the size, which the Content-Length needs. An unreadable file
  // exits with 1 and no message.
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  if (!probe) return 1;
  const auto size = static_cast<size_t>(probe.tellg());

  httplib::SSLServer server(argv[1], argv[2]);
  server.Get("/installer.exe", [&](const httplib::Request&, httplib::Response& response) {
    // Each request opens its own stream. The shared_ptr keeps it alive inside the provider after
    // the handler has returned.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    response.set_content_provider(size, "application/octet-stream",
                                  [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                    // Each call reads at most 1 MiB at the offset asked for and
                                    // writes the bytes actually read; httplib calls again for the
                                    // rest.
                                    std::vector<char> buffer(std::min<size_t>(length, 1 << 20));
                                    file->seekg(static_cast<std::streamoff>(offset));
                                    file->read(buffer.data(),
                                               static_cast<std::streamsize>(buffer.size()));
                                    sink.write(buffer.data(), static_cast<size_t>(file->gcount()));
                                    return true;
                                  });
  });
  // The port is printed before serving starts, so a caller can read it and then connect.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::cout << port << std::endl;
  // Drains stdin until it closes, then stops the server, which makes listen_after_bind return so
  // the thread can be joined.
  std::thread stopper([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
  });
  server.listen_after_bind();
  stopper.join();
  return 0;
}
