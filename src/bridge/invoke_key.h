// The invoke key: a per-process secret written into each page's bridge script and
// required on every call, so that only pages holding the injected script can call.
#pragma once

#include <string>
#include <string_view>

namespace morvane::bridge {

// 16 random bytes in Z85 (20 characters), made on first use and fixed for the process.
const std::string& invoke_key();

// Constant-time comparison, so the key cannot be guessed one character at a time.
bool invoke_key_matches(std::string_view candidate);

}  // namespace morvane::bridge
