// Proving that downloaded bytes are the publisher's: the minisign signature from the
// manifest, the configured public key, and the version the signature names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/minisign.h"
#include "support/result.h"

namespace morvane::update {

// `signature` and `pubkey` are Base64 of minisign signature and public-key files.
// A "version:" field in the trusted comment must name `announced_version`; without one
// the signature passes unless `require_signed_version`.
Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature,
                    std::string_view pubkey, bool require_signed_version,
                    std::string_view announced_version);

// As above, with the BLAKE2b-512 hash of `data` already made while it was received;
// a prehashed signature is then checked against it without another pass over `data`.
Result<void> verify(std::span<const std::uint8_t> data, const minisign::Hash& data_hash,
                    std::string_view signature, std::string_view pubkey,
                    bool require_signed_version, std::string_view announced_version);

// The text after "version:" in the first tab-separated field that starts with it.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Versions match when both parse (leading "v"s removed) and are equal in every part,
// build metadata included; otherwise only when the texts are identical.
bool versions_match(std::string_view signed_text, std::string_view announced_text);

}  // namespace morvane::update
