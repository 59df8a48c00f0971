// minisign verification against signatures made by the minisign tool, and the
// signed-version rules.
#include <gtest/gtest.h>

#include "support/minisign.h"
#include "test_support.h"
#include "update/verify.h"

using namespace morvane;
using namespace morvane::update;

namespace {

// The span views the string's own bytes without copying them, so the string must outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string decode(const std::string& b64) {
  // Base64 through minisign's own reader would hide errors here; keep it independent.
  std::string out;
  // bits counts the decoded bits still waiting, minus 8, and a byte is emitted whenever 8 are
  // available. For "TWFu", bits goes -2, 4 (emit), 2 (emit), 0 (emit), which gives 3 bytes from 4
  // characters.
  int value = 0, bits = -8;
  for (const char c : b64) {
    const auto pos =
        std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
            .find(c);
    // Decoding stops at the first character outside the alphabet, so '=' padding or a newline ends
    // it.
    if (pos == std::string_view::npos) break;
    value = (value << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

class Verify : public ::testing::Test {
 protected:
  // Each key gets its own subdirectory because make_signing_key always uses the same file names.
  // The keys are created once for the whole suite, since every make_signing_key call runs the
  // minisign tool.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    std::filesystem::create_directory(dir_->path / "a");
    std::filesystem::create_directory(dir_->path / "b");
    key_ = new test::SigningKey(test::make_signing_key(dir_->path / "a"));
    other_ = new test::SigningKey(test::make_signing_key(dir_->path / "b"));
  }
  static void TearDownTestSuite() {
    // The keys are deleted before the directory that holds their files.
    delete key_;
    delete other_;
    delete dir_;
  }
  static inline test::TempDir* dir_ = nullptr;
  static inline test::SigningKey* key_ = nullptr;
  static inline test::SigningKey* other_ = nullptr;
  const std::string data_ = "MZ installer payload \x01\x02\x03";
};

}  // namespace

TEST_F(Verify, PrehashedAndLegacySignaturesBothVerify) {
  for (const bool legacy : {false, true}) {
    const auto signature = key_->sign_bytes(data_, "timestamp:1\tfile:x", legacy);
    auto parsed = minisign::decode_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->algorithm,
              legacy ? minisign::Algorithm::Legacy : minisign::Algorithm::Prehashed);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1\tfile:x");
    auto verified = verify(bytes_of(data_), signature, key_->pubkey(), false, "1.3.0");
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error().message;
  }
}

// The 24 bytes of data_ are fed in pieces of 5, 5, 5, 5 and 4. The std::min call clips the last
// piece.
TEST_F(Verify, APrehashFedInPiecesVerifiesLikeTheWholeFile) {
  const auto key = minisign::decode_public_key(key_->pubkey());
  const auto prehashed = minisign::decode_signature(key_->sign_bytes(data_));
  const auto legacy = minisign::decode_signature(key_->sign_bytes(data_, {}, true));
  ASSERT_TRUE(key && prehashed && legacy);
  minisign::Prehash pieces;
  const auto all = bytes_of(data_);
  for (std::size_t at = 0; at < all.size(); at += 5)
    pieces.update(all.subspan(at, std::min<std::size_t>(5, all.size() - at)));
  const auto hash = pieces.finish();
  EXPECT_TRUE(minisign::verify_prehashed(*key, *prehashed, hash));
  minisign::Prehash other;
  other.update(bytes_of("MZ other"));
  EXPECT_FALSE(minisign::verify_prehashed(*key, *prehashed, other.finish()));
  EXPECT_FALSE(minisign::verify_prehashed(*key, *legacy, hash)) << "legacy signs the data itself";
  // This verify overload receives both the data and its prehash, and a legacy signature is
  // expected to be checked against the data.
  EXPECT_TRUE(verify(all, hash, key_->sign_bytes(data_, {}, true), key_->pubkey(), false, "1.3.0"))
      << "a legacy signature falls back to the data";
}

TEST_F(Verify, EveryMismatchIsItsOwnError) {
  const auto signature = key_->sign_bytes(data_);
  const std::string text = decode(signature);

  // The trusted comment changed after signing: only the global signature notices.
  std::string retold = text;
  // find returns the position of the newline, and 18 is the length of "\ntrusted comment: ".
  // Adding 18 puts the inserted field at the start of the comment text.
  const auto comment = retold.find("\ntrusted comment: ");
  retold.insert(comment + 18, "version:9.9.9\t");
  // One bit of the file signature flipped.
  std::string flipped = text;
  // The second line of the signature file is the Base64 file signature. It is decoded, one byte
  // has its lowest bit flipped, and it is encoded again, so the file still parses but the
  // signature check fails.
  const auto line = flipped.find('\n') + 1;
  const std::string sig_line = flipped.substr(line, flipped.find('\n', line) - line);
  std::string sig_bytes = decode(sig_line);
  sig_bytes[20] = static_cast<char>(sig_bytes[20] ^ 1);
  flipped.replace(line, sig_line.size(), test::base64(sig_bytes));

  // Each tuple holds a name, the data, the Base64 signature file and the expected message
  // fragment. In the unknown-algorithm case, filler of the expected lengths lets parsing get as
  // far as the algorithm bytes.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"wrong file", "MZ another file", signature, "does not match the data"},
      {"other key", data_, other_->sign_bytes(data_), "another key"},
      {"trusted comment edited", data_, test::base64(retold), "global signature"},
      {"signature bit flipped", data_, test::base64(flipped), "does not match the data"},
      {"not Base64", data_, "%%%", "not valid Base64"},
      {"not UTF-8", data_, test::base64("untrusted comment: \xff\xfe\n"), "not UTF-8"},
      {"not a signature file", data_, test::base64("hello\n"), "invalid signature"},
      {"unknown algorithm", data_,
       test::base64("untrusted comment: x\n" + test::base64(std::string(74, 'x')) +
                    "\ntrusted comment: y\n" + test::base64(std::string(64, 'z')) + "\n"),
       "unsupported signature algorithm"},
  };
  for (const auto& [name, data, sig, expected] : cases) {
    auto verified = verify(bytes_of(data), sig, key_->pubkey(), false, "1.3.0");
    ASSERT_FALSE(verified) << name;
    EXPECT_NE(verified.error().message.find(expected), std::string::npos)
        << name << " -> " << verified.error().message;
  }
  for (const auto& [name, key, expected] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"key not Base64", "!!", "public key is not valid Base64"},
           {"key without comment",
            test::base64(decode(key_->pubkey()).substr(decode(key_->pubkey()).find('\n') + 1)),
            "invalid public key"},
       }) {
    auto verified = verify(bytes_of(data_), signature, key, false, "1.3.0");
    ASSERT_FALSE(verified) << name;
    EXPECT_NE(verified.error().message.find(expected), std::string::npos) << name;
  }
}

TEST_F(Verify, SignedVersionMustMatchTheAnnouncedOne) {
  // The version sits in the trusted comment, so it is covered by the global signature.
  const auto with_version = [&](const char* version) {
    return key_->sign_bytes(data_, std::string("timestamp:1\tfile:i.exe\tversion:") + version);
  };
  const auto check = [&](const std::string& sig, const char* announced, bool require) {
    return verify(bytes_of(data_), sig, key_->pubkey(), require, announced);
  };
  // A mismatch fails even when signed versions are not required, and the message names both
  // versions.
  auto mismatch = check(with_version("1.3.0"), "1.3.1", false);
  ASSERT_FALSE(mismatch);
  EXPECT_NE(mismatch.error().message.find("1.3.0"), std::string::npos);
  EXPECT_NE(mismatch.error().message.find("1.3.1"), std::string::npos);
  EXPECT_NE(mismatch.error().message.find("altered"), std::string::npos);
  EXPECT_TRUE(check(with_version("1.3.0"), "1.3.0", true));
  // A leading "v" on either side is ignored, even a doubled one, but build metadata after "+"
  // still has to match.
  EXPECT_TRUE(check(with_version("v1.3.0"), "1.3.0", true));
  EXPECT_TRUE(check(with_version("1.3.0"), "vv1.3.0", false));
  EXPECT_FALSE(check(with_version("1.3.0+1"), "1.3.0", false)) << "build metadata counts";

  // With no version field, the signature passes unless requireSignedVersion is set, and then the
  // error names that setting.
  const auto unsigned_version = key_->sign_bytes(data_, "timestamp:1\tfile:i.exe");
  EXPECT_TRUE(check(unsigned_version, "1.3.0", false));
  auto required = check(unsigned_version, "1.3.0", true);
  ASSERT_FALSE(required);
  EXPECT_NE(required.error().message.find("requireSignedVersion"), std::string::npos);
}

TEST(SignedVersion, FieldsAndMatching) {
  // Fields are split on tabs only, a key must begin its field, an empty value is kept as "", and
  // the first version field wins.
  EXPECT_EQ(signed_version("timestamp:1\tversion:1.3.0\tfile:x"), "1.3.0");
  EXPECT_EQ(signed_version("version:"), "");
  EXPECT_EQ(signed_version("timestamp:1 version:1.3.0"), std::nullopt) << "tabs separate fields";
  EXPECT_EQ(signed_version("file:version:1.3.0"), std::nullopt);
  EXPECT_EQ(signed_version("version:1\tversion:2"), "1") << "the first field counts";

  // Text that parses as a version is compared as a version, and a pre-release differs from the
  // release. Text that does not parse must match byte for byte.
  EXPECT_TRUE(versions_match("v1.3.0", "1.3.0"));
  EXPECT_FALSE(versions_match("1.3.0-rc.1", "1.3.0"));
  EXPECT_TRUE(versions_match("nightly-7", "nightly-7")) << "unparsable: identical text";
  EXPECT_FALSE(versions_match("vnightly", "nightly")) << "unparsable: byte for byte";
  EXPECT_FALSE(versions_match("1.3", "1.3.0"));
}

TEST(DevelopmentKey, SignsAndVerifiesWithTheCommittedPair) {
  const auto key = test::development_key();
  auto parsed = minisign::decode_public_key(key.pubkey());
  ASSERT_TRUE(parsed) << parsed.error().message;
  // The key id and the encoded length pin the committed key files, so replacing those files breaks
  // this test.
  EXPECT_EQ(minisign::key_id_text(parsed->key_id), "E7AA33DCF49459C3");
  EXPECT_EQ(key.pubkey().size(), 152u);
  const std::string data = "MZ development build";
  EXPECT_TRUE(verify(bytes_of(data), key.sign_bytes(data), key.pubkey(), false, "1.3.0"));
}
