/*
 * Checks the Z85 encoder against a known vector, the empty input, an all-zero word next to an
 * all-ones word, and the output length for a 16-byte key. It also checks the error for byte counts
 * that are not a multiple of four.
 */
#include "support/z85.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace morvane {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes).value(), "HelloWorld");
}

TEST(Z85, EncodesExtremesAndEmpty) {
  // Zero bytes count as a multiple of four, so empty input encodes to an empty string rather than
  // failing.
  EXPECT_EQ(z85_encode({}).value(), "");
  const std::array<std::uint8_t, 8> edges{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(z85_encode(edges).value(), "00000%nSc0");
  // A 16-byte invoke key becomes 20 characters.
  EXPECT_EQ(z85_encode(std::vector<std::uint8_t>(16, 0x5A)).value().size(), 20u);
}

TEST(Z85, RejectsLengthsThatAreNotAMultipleOfFour) {
  // Each length leaves one to three bytes past the last whole four-byte word. Every one must fail,
  // and the message must name the rule.
  for (std::size_t n : {1u, 2u, 3u, 5u, 15u}) {
    auto result = z85_encode(std::vector<std::uint8_t>(n, 1));
    ASSERT_FALSE(result) << n;
    EXPECT_NE(result.error().message.find("multiple of 4"), std::string::npos);
  }
}

}  // namespace
}  // namespace morvane
