// Fetching an update's installer into memory and verifying it there. Nothing is
// written to disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "support/result.h"
#include "update/updater.h"

namespace morvane::update {

using Bytes = std::vector<std::uint8_t>;

// Size of each chunk as it arrives, and the Content-Length when it is a plain number.
using ProgressCallback =
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
// Called once the whole body has been read, before the signature is checked.
using FinishCallback = std::function<void()>;

// Returns the verified installer bytes. Blocks; run it on the executor.
Result<Bytes> download(const AvailableUpdate& update, const ProgressCallback& on_progress = {},
                       const FinishCallback& on_finish = {}, std::stop_token stop = {});

}  // namespace morvane::update
