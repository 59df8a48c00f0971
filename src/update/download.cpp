#include "update/download.h"

#include <new>
#include <stdexcept>

#include "update/verify.h"

namespace morvane::update {

Result<Bytes> download(const AvailableUpdate& update, const ProgressCallback& on_progress,
                       const FinishCallback& on_finish, std::stop_token stop) {
  auto headers = update.request.headers;
  if (!http::has_header(headers, "accept")) {
    headers.emplace_back("Accept", "application/octet-stream");
  }
  const auto options = client_options(update.env, update.request, std::move(headers), false);

  Bytes buffer;
  std::optional<std::uint64_t> content_length;
  long status = 0;
  bool out_of_memory = false;
  http::Handlers handlers;
  handlers.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (status < 200 || status > 299) return false;
    if (const auto found = head.headers.find("content-length"); found != head.headers.end()) {
      content_length = http::parse_content_length(found->second);
    }
    // One allocation of the announced size keeps the peak near the file's size. The
    // length is the server's claim, so a refused reservation is not an error.
    if (content_length && *content_length <= buffer.max_size()) {
      try {
        buffer.reserve(static_cast<std::size_t>(*content_length));
      } catch (const std::exception&) {
      }
    }
    return true;
  };
  handlers.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    try {
      buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    } catch (const std::exception&) {
      out_of_memory = true;
      return false;
    }
    if (on_progress) on_progress(chunk.size(), content_length);
    return true;
  };

  auto head = http::get(update.download_url, options, handlers, std::move(stop));
  if (!head) return fail("download failed: " + head.error().message);
  if (status < 200 || status > 299) {
    return fail("download request failed with status: " + http::status_text(status));
  }
  if (out_of_memory) return fail("download failed: the installer does not fit in memory");
  if (on_finish) on_finish();

  if (auto verified = verify(buffer, update.signature, update.env.settings.pubkey,
                             update.env.settings.require_signed_version, update.version);
      !verified) {
    return fail("the downloaded installer failed verification: " + verified.error().message);
  }
  return buffer;
}

}  // namespace morvane::update
