// A whole file as text ("" when it cannot be read), for checking what tests wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace morvane::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::string text(size, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace morvane::test
