#include "window_state/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace morvane::window_state {
namespace {

std::unexpected<Error> fail_errno(const std::string& what, const std::filesystem::path& path) {
  return fail(what + " " + path.string() + ": " + std::generic_category().message(errno));
}

Result<void> write_all(int fd, std::string_view contents, const std::filesystem::path& path) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail_errno("cannot write", path);
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable. Some file systems refuse fsync on a directory; the
// new content is complete either way, so that is not worth failing the write for.
void sync_directory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& file, std::string_view contents,
                                   const std::function<Result<void>()>& before_rename) {
  const std::filesystem::path directory =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");

  // A unique name, so two instances saving at once never write into the same temporary file.
  std::string name = file.string() + ".tmp-XXXXXX";
  std::vector<char> name_buffer(name.begin(), name.end());
  name_buffer.push_back('\0');
  const int fd = ::mkostemp(name_buffer.data(), O_CLOEXEC);  // mode 0600: a per-user file
  if (fd < 0) return fail_errno("cannot create a temporary file beside", file);
  const std::filesystem::path temporary(name_buffer.data());

  auto abandon = [&](std::unexpected<Error> error) {
    ::unlink(temporary.c_str());
    return error;
  };

  if (auto written = write_all(fd, contents, temporary); !written) {
    ::close(fd);
    return abandon(std::unexpected(written.error()));
  }
  if (::fsync(fd) != 0) {
    auto error = fail_errno("cannot flush", temporary);
    ::close(fd);
    return abandon(error);
  }
  if (::close(fd) != 0) return abandon(fail_errno("cannot close", temporary));
  if (before_rename) {
    if (auto ready = before_rename(); !ready) return abandon(std::unexpected(ready.error()));
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    return abandon(fail_errno("cannot replace", file));
  }
  sync_directory(directory);
  return {};
}

}  // namespace morvane::window_state
