/*
 * Parses and checks signatures in a two-line public key format and a four-line signature format,
 * each line Base64 where binary. The parse functions turn file text into PublicKey and Signature
 * values, and the decode variants first unwrap a whole file that was itself Base64-encoded.
 * Verification checks key ids, then the signature over either the raw data (legacy) or its hash
 * from Prehash (prehashed), then a global signature binding the trusted comment. Any entry point
 * that calls into the crypto library first runs the one-time library setup.
 */
#include "support/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace morvane::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void init_sodium() {
  // call_once makes concurrent first callers wait for a single sodium_init, so any thread may call
  // in first.
  static std::once_flag once;
  // Only fails when no random source exists; verification needs none.
  std::call_once(once, [] {
    if (sodium_init() < 0) return;
  });
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Three bytes per four characters plus slack is an upper bound on the decoded size; a
  // 56-character key line gets a 45-byte buffer and decodes to 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // Checking that `end` reached the end of the text rejects input with trailing characters that
  // the decoder stopped at.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    size_t extra = 0;
    // low and high bound only the first continuation byte; later ones must be 0x80..0xBF.
    unsigned char low = 0x80, high = 0xBF;
    if (c < 0x80) {
      ++p;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      // E0 needs A0 or more (else overlong), ED at most 9F (else a surrogate); F0 needs 90 or
      // more, F4 at most 8F (else above U+10FFFF).
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Fails when fewer than `extra` bytes follow the lead byte, e.g. a lone 0xC3 as the last byte
    // leaves end - p == 1 == extra.
    if (static_cast<size_t>(end - p) <= extra) return false;
    for (size_t i = 1; i <= extra; ++i) {
      const unsigned char next = p[i];
      if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return false;
    }
    p += extra + 1;
  }
  return true;
}

// Splits into lines on "\n", dropping a "\r" before it and one final empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // The loop ends when the text is used up, so "a\nb\n" gives {"a", "b"} while "a\n\n" gives {"a",
  // ""}.
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

std::optional<Algorithm> algorithm_of(const std::vector<std::uint8_t>& bytes) {
  // Reads two bytes without a size check; the only caller has already required 74 bytes.
  if (bytes[0] == 'E' && bytes[1] == 'd') return Algorithm::Legacy;
  if (bytes[0] == 'E' && bytes[1] == 'D') return Algorithm::Prehashed;
  return std::nullopt;
}

// Used for a whole file that was Base64-encoded once more; `what` only names the thing in error
// messages.
Result<std::string> decode_text(std::string_view base64, std::string_view what) {
  auto bytes = base64_decode(base64);
  if (!bytes) return fail(std::string(what) + " is not valid Base64");
  std::string text(bytes->begin(), bytes->end());
  if (!is_utf8(text)) return fail(std::string(what) + " is not UTF-8 text");
  return text;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  // Exactly two lines, so a single trailing newline is allowed but any further line fails.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("invalid public key: expected an untrusted comment line and a key line");
  }
  const auto bytes = base64_decode(lines[1]);
  // Layout: two algorithm bytes, the key id from offset 2, the key from offset 10, 42 bytes in
  // all.
  if (!bytes || bytes->size() != 42) return fail("invalid public key: malformed key line");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("invalid public key: unsupported signature algorithm");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

Result<Signature> parse_signature(std::string_view file_text) {
  const auto lines = split_lines(file_text);
  // Lines are: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail(
        "invalid signature: expected an untrusted comment, a signature, a trusted comment and a "
        "global signature");
  }
  Signature signature;
  signature.untrusted_comment = std::string(lines[0].substr(kUntrusted.size()));
  const auto bytes = base64_decode(lines[1]);
  // Same layout as a key line, but with the signature from offset 10, 74 bytes in all; the two
  // algorithm bytes pick legacy or prehashed.
  if (!bytes || bytes->size() != 74) return fail("invalid signature: malformed signature line");
  const auto algorithm = algorithm_of(*bytes);
  if (!algorithm) return fail("invalid signature: unsupported signature algorithm");
  signature.algorithm = *algorithm;
  std::memcpy(signature.key_id.data(), bytes->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), bytes->data() + 10, signature.signature.size());
  // Stored without its prefix; this exact text is what the global signature covers.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return fail("invalid signature: malformed global signature line");
  }
  std::memcpy(signature.global_signature.data(), global->data(), global->size());
  return signature;
}

Result<PublicKey> decode_public_key(std::string_view base64) {
  auto text = decode_text(base64, "public key");
  if (!text) return std::unexpected(text.error());
  return parse_public_key(*text);
}

Result<Signature> decode_signature(std::string_view base64) {
  auto text = decode_text(base64, "signature");
  if (!text) return std::unexpected(text.error());
  return parse_signature(*text);
}

namespace {

// Key id, then the file signature (`check_signature`), then the global signature.
Result<void> verify_parts(const PublicKey& key, const Signature& signature,
                          const std::function<bool()>& check_signature) {
  init_sodium();
  // Comparing key ids first turns a wrong key into a clear message instead of a plain mismatch.
  if (key.key_id != signature.key_id) {
    return fail("the signature was made with another key (key id " + key_id_text(signature.key_id) +
                ", expected " + key_id_text(key.key_id) + ")");
  }
  if (!check_signature()) return fail("the signature does not match the data");

  // The global signature covers the signature bytes followed directly by the trusted comment text,
  // so altering the comment or swapping signatures fails here.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return fail("the global signature does not match the trusted comment");
  }
  return {};
}

}  // namespace

struct Prehash::State {
  crypto_generichash_state state;
};

Prehash::Prehash() : state_(std::make_unique<State>()) {
  init_sodium();
  // Unkeyed hash whose output length is the size of Hash.
  crypto_generichash_init(&state_->state, nullptr, 0, std::tuple_size_v<Hash>);
}

Prehash::~Prehash() = default;

void Prehash::update(std::span<const std::uint8_t> data) {
  crypto_generichash_update(&state_->state, data.data(), data.size());
}

Hash Prehash::finish() {
  Hash hash{};
  crypto_generichash_final(&state_->state, hash.data(), hash.size());
  return hash;
}

Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> data) {
  // A prehashed signature covers the hash of the data, so the whole input is hashed first and
  // checked through verify_prehashed.
  if (signature.algorithm == Algorithm::Prehashed) {
    Prehash prehash;
    prehash.update(data);
    return verify_prehashed(key, signature, prehash.finish());
  }
  return verify_parts(key, signature, [&] {
    return crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                       key.key.data()) == 0;
  });
}

Result<void> verify_prehashed(const PublicKey& key, const Signature& signature, const Hash& hash) {
  // Only a prehashed signature can be checked against a hash.
  if (signature.algorithm != Algorithm::Prehashed) {
    return fail("a legacy signature covers the data itself, not its hash");
  }
  return verify_parts(key, signature, [&] {
    return crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                       key.key.data()) == 0;
  });
}

std::string key_id_text(const KeyId& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  // Walks the id from its last byte to its first, two upper-case hex digits per byte, high nibble
  // first; an id whose last byte is 0x01 and first is 0xAB gives text starting "01" and ending
  // "AB".
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) {
    text += digits[*byte >> 4];
    text += digits[*byte & 0x0F];
  }
  return text;
}

}  // namespace morvane::minisign
