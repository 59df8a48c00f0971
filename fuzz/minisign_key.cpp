// minisign public-key files (the text, and the same text as Base64).
// Checks: an accepted key written out again as a key file reads back the same; the Base64
// form of a text reads as the text does.
#include <cstring>

#include "fuzz_support.h"
#include "support/minisign.h"

namespace {

using namespace morvane;

std::string key_file(const minisign::PublicKey& key) {
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  bytes.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
  return "untrusted comment: minisign public key\n" + fuzz::base64(bytes) + "\n";
}

bool same(const minisign::PublicKey& a, const minisign::PublicKey& b) {
  return a.key_id == b.key_id && a.key == b.key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)minisign::decode_public_key(text);

  auto key = minisign::parse_public_key(text);
  auto from_base64 = minisign::decode_public_key(fuzz::base64(text));
  if (from_base64) FUZZ_CHECK(key && same(*key, *from_base64));
  if (!key) return 0;

  FUZZ_CHECK(minisign::key_id_text(key->key_id).size() == 16);
  auto again = minisign::parse_public_key(key_file(*key));
  FUZZ_CHECK(again && same(*again, *key));
  return 0;
}
