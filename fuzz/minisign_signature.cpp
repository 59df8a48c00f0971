// minisign signature files (the text, and the same text as Base64).
// Checks: an accepted signature written out again reads back the same; the Base64 form of a
// text reads as the text does; verifying it against the development key gives a value
// (almost always an error), never a crash.
#include <array>

#include "fuzz_support.h"
#include "support/minisign.h"

namespace {

using namespace morvane;

// tools/devservice/keys/dev.pub
constexpr std::string_view kDevKey =
    "untrusted comment: minisign public key E7AA33DCF49459C3\n"
    "RWTDWZT03DOq56rk4d88IPyOwZRrzQcwgyj5lN9Zf6oBVD58ufTVdd1S\n";

template <std::size_t N>
std::string_view bytes_of(const std::array<std::uint8_t, N>& array) {
  return std::string_view(reinterpret_cast<const char*>(array.data()), N);
}

std::string signature_file(const minisign::Signature& signature) {
  std::string line = signature.algorithm == minisign::Algorithm::Legacy ? "Ed" : "ED";
  line += bytes_of(signature.key_id);
  line += bytes_of(signature.signature);
  return "untrusted comment: " + signature.untrusted_comment + "\n" + fuzz::base64(line) +
         "\ntrusted comment: " + signature.trusted_comment + "\n" +
         fuzz::base64(bytes_of(signature.global_signature)) + "\n";
}

bool same(const minisign::Signature& a, const minisign::Signature& b) {
  return a.untrusted_comment == b.untrusted_comment && a.algorithm == b.algorithm &&
         a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)minisign::decode_signature(text);

  auto signature = minisign::parse_signature(text);
  auto from_base64 = minisign::decode_signature(fuzz::base64(text));
  if (from_base64) FUZZ_CHECK(signature && same(*signature, *from_base64));
  if (!signature) return 0;

  // A comment ending in "\r" loses it when written on a line of its own.
  if (!signature->untrusted_comment.ends_with('\r') &&
      !signature->trusted_comment.ends_with('\r')) {
    auto again = minisign::parse_signature(signature_file(*signature));
    FUZZ_CHECK(again && same(*again, *signature));
  }

  static const auto key = minisign::parse_public_key(kDevKey);
  FUZZ_CHECK(key);
  const std::array<std::uint8_t, 3> payload{1, 2, 3};
  (void)minisign::verify(*key, *signature, payload);
  minisign::Prehash prehash;
  prehash.update(payload);
  (void)minisign::verify_prehashed(*key, *signature, prehash.finish());
  return 0;
}
