#include "update/download.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <stdexcept>

#include "support/minisign.h"
#include "update/verify.h"

namespace morvane::update {
namespace {

// Filling a large fresh buffer touches every page of it; huge pages make that a few
// hundred faults instead of tens of thousands. Only advice: ignored where unsupported.
void prefer_huge_pages(Bytes& buffer) {
#ifdef MADV_HUGEPAGE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(buffer.data()) + page - 1) / page * page;
  const auto end =
      (reinterpret_cast<std::uintptr_t>(buffer.data()) + buffer.capacity()) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)buffer;
#endif
}

}  // namespace

Result<Bytes> download(const AvailableUpdate& update, const ProgressCallback& on_progress,
                       const FinishCallback& on_finish, std::stop_token stop) {
  auto headers = update.request.headers;
  if (!http::has_header(headers, "accept")) {
    headers.emplace_back("Accept", "application/octet-stream");
  }
  const auto options = client_options(update.env, update.request, std::move(headers), false);

  Bytes buffer;
  // A prehashed signature covers the hash, made here while each chunk is in the cache.
  const auto signature = minisign::decode_signature(update.signature);
  const bool hash_chunks = signature && signature->algorithm == minisign::Algorithm::Prehashed;
  minisign::Prehash prehash;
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
    if (content_length && *content_length <= update.env.limits.max_installer_bytes &&
        *content_length <= buffer.max_size()) {
      try {
        buffer.reserve(static_cast<std::size_t>(*content_length));
        prefer_huge_pages(buffer);
      } catch (const std::exception&) {
      }
    }
    return true;
  };
  handlers.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    try {
      buffer.insert(buffer.end(), chunk.begin(), chunk.end());
      if (hash_chunks) prehash.update(chunk);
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

  const auto& settings = update.env.settings;
  auto verified = hash_chunks ? verify(buffer, prehash.finish(), update.signature, settings.pubkey,
                                       settings.require_signed_version, update.version)
                              : verify(buffer, update.signature, settings.pubkey,
                                       settings.require_signed_version, update.version);
  if (!verified) {
    return fail("the downloaded installer failed verification: " + verified.error().message);
  }
  return buffer;
}

}  // namespace morvane::update
