#include "bridge/invoke_key.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "support/z85.h"

namespace morvane::bridge {
namespace {

std::string make_key() {
  if (sodium_init() < 0) std::abort();  // no random source: nothing can be trusted
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  auto key = z85_encode(bytes);  // 16 is a multiple of 4: cannot fail
  sodium_memzero(bytes.data(), bytes.size());
  if (!key) std::abort();
  return *key;
}

}  // namespace

const std::string& invoke_key() {
  static const std::string key = make_key();
  return key;
}

bool invoke_key_matches(std::string_view candidate) {
  const std::string& key = invoke_key();
  return candidate.size() == key.size() &&
         sodium_memcmp(candidate.data(), key.data(), key.size()) == 0;
}

}  // namespace morvane::bridge
