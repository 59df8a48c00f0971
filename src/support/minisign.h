// minisign public keys and signatures (Ed25519; "ED" signs the BLAKE2b-512 hash of the
// file, legacy "Ed" the file itself), verified with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "support/result.h"

namespace morvane::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { Legacy, Prehashed };  // "Ed", "ED"

struct Signature {
  std::string untrusted_comment;
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: "untrusted comment: ..." then the key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view file_text);

// The same files given as standard Base64 of their UTF-8 text.
Result<PublicKey> decode_public_key(std::string_view base64);
Result<Signature> decode_signature(std::string_view base64);

// Checks the key id, the signature over `data` and the global signature over the
// signature and the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const std::uint8_t> data);

// BLAKE2b-512 of data fed in pieces: what a prehashed ("ED") signature signs. Lets a
// download hash each chunk while it is still in the cache.
using Hash = std::array<std::uint8_t, 64>;
class Prehash {
 public:
  Prehash();
  ~Prehash();
  Prehash(const Prehash&) = delete;
  Prehash& operator=(const Prehash&) = delete;
  void update(std::span<const std::uint8_t> data);
  Hash finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// As verify(), for a prehashed signature, given the hash of the data.
Result<void> verify_prehashed(const PublicKey& key, const Signature& signature, const Hash& hash);

// Key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const KeyId& id);

}  // namespace morvane::minisign
