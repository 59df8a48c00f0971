/*
 * Checks downloaded bytes against a minisign signature and the version it names. Both `verify`
 * overloads go through `verify_with`. It decodes the key and the signature, checks the signature,
 * then reads "version:" from the trusted comment and compares it with the version the endpoint
 * announced.
 */
#include "update/verify.h"

#include "support/minisign.h"
#include "support/semver.h"

namespace morvane::update {

// For example, "timestamp:1\tversion:1.2.0" yields "1.2.0". The first matching field wins, and a
// bare "version:" yields an empty string.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  constexpr std::string_view prefix = "version:";
  while (true) {
    const auto tab = trusted_comment.find('\t');
    const auto field = trusted_comment.substr(0, tab);
    if (field.starts_with(prefix)) return std::string(field.substr(prefix.size()));
    if (tab == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(tab + 1);
  }
}

// For example, "v1.2.0" and "1.2.0" match through parsing. If either text does not parse, only
// byte-equal texts match.
bool versions_match(std::string_view signed_text, std::string_view announced_text) {
  auto a = Version::parse(strip_leading_v(signed_text));
  auto b = Version::parse(strip_leading_v(announced_text));
  if (a && b) return *a == *b;
  return signed_text == announced_text;
}

namespace {

Result<void> verify_with(std::span<const std::uint8_t> data, const minisign::Hash* data_hash,
                         std::string_view signature, std::string_view pubkey,
                         bool require_signed_version, std::string_view announced_version) {
  auto key = minisign::decode_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  auto parsed = minisign::decode_signature(signature);
  if (!parsed) return std::unexpected(parsed.error());
  // The given hash is used only for a prehashed signature. Otherwise, and in the overload without
  // a hash, the signature is checked over `data`.
  auto checked = data_hash && parsed->algorithm == minisign::Algorithm::Prehashed
                     ? minisign::verify_prehashed(*key, *parsed, *data_hash)
                     : minisign::verify(*key, *parsed, data);
  // A bad signature is reported before any version check.
  if (!checked) return checked;

  const auto version = signed_version(parsed->trusted_comment);
  if (!version) {
    // A signature without a version passes unless the settings require one.
    if (require_signed_version) {
      return fail(
          "the signature does not name the version it was signed for, and "
          "\"requireSignedVersion\" requires it");
    }
    return {};
  }
  if (!versions_match(*version, announced_version)) {
    return fail("the signature was made for version " + *version +
                " but the update endpoint announced version " + std::string(announced_version) +
                "; the endpoint's answer may have been altered to force a different release");
  }
  return {};
}

}  // namespace

Result<void> verify(std::span<const std::uint8_t> data, std::string_view signature,
                    std::string_view pubkey, bool require_signed_version,
                    std::string_view announced_version) {
  return verify_with(data, nullptr, signature, pubkey, require_signed_version, announced_version);
}

Result<void> verify(std::span<const std::uint8_t> data, const minisign::Hash& data_hash,
                    std::string_view signature, std::string_view pubkey,
                    bool require_signed_version, std::string_view announced_version) {
  return verify_with(data, &data_hash, signature, pubkey, require_signed_version,
                     announced_version);
}

}  // namespace morvane::update
