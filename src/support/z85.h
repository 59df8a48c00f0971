// Z85 (ZeroMQ RFC 32) encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/result.h"

namespace morvane {

// Each 4 bytes, taken big-endian, become 5 characters, most significant first.
// The length must be a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace morvane
