#include "support/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

Version v(std::string_view text) {
  auto parsed = Version::parse(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error().message);
  return parsed.value_or(Version{});
}

TEST(Semver, ParsesAndPrintsStandardForm) {
  const Version full = v("1.2.3-beta.11.x-y+build.007.sha-1");
  EXPECT_EQ(full.major, 1u);
  EXPECT_EQ(full.minor, 2u);
  EXPECT_EQ(full.patch, 3u);
  EXPECT_EQ(full.pre, (std::vector<std::string>{"beta", "11", "x-y"}));
  EXPECT_EQ(full.build, (std::vector<std::string>{"build", "007", "sha-1"}));
  for (const char* text : {"0.0.0", "1.2.0", "18446744073709551615.0.1", "1.0.0-0.3.7",
                           "1.0.0-alpha-1", "1.0.0+0", "1.0.0---+--", "1.0.0-00a"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
}

TEST(Semver, RejectsWhatStrictSemverRejects) {
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-01",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-a..b",
                           "1.2.3+a..b",
                           "1.2.3-a_b",
                           "1.2.3+é",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "1.2.-3",
                           "+1.2.3",
                           "1.2.3-beta.1\n",
                           "18446744073709551616.0.0",
                           "99999999999999999999999.0.0",
                           "1.2.3-\0"}) {
    auto parsed = Version::parse(text);
    EXPECT_FALSE(parsed) << '"' << text << '"';
    if (!parsed) {
      EXPECT_FALSE(parsed.error().message.empty());
    }
  }
  EXPECT_FALSE(Version::parse(std::string_view("1.2.3\0", 6)));
  EXPECT_FALSE(Version::parse(std::string(1 << 20, '1')));
}

TEST(Semver, OrdersByPrecedenceThenBuildMetadata) {
  // Each row is strictly below the next.
  const std::vector<std::string> ascending = {
      "0.9.99",
      "1.0.0-0",
      "1.0.0-1",
      "1.0.0-2",
      "1.0.0-10",  // numeric by value
      "1.0.0-A",   // numeric below alphanumeric; ASCII: upper case first
      "1.0.0-alpha",
      "1.0.0-alpha.1",  // a shorter list below a longer one it starts
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",    // a release ranks above its pre-releases
      "1.0.0+0",  // no build metadata ranks below some
      "1.0.0+1",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+a",
      "1.0.0+a.b",
      "1.0.0+b",
      "1.2.0-beta.1",
      "1.2.0",
      "1.2.0+1",
      "1.2.1",
      "1.10.0",
      "2.0.0-rc.1+build.5",
      "2.0.0",
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const Version a = v(ascending[i]), b = v(ascending[i + 1]);
    EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(b, a) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_NE(a, b);
  }
}

TEST(Semver, EqualityIncludesBuildMetadata) {
  EXPECT_EQ(v("1.2.0+abc"), v("1.2.0+abc"));
  EXPECT_NE(v("1.2.0"), v("1.2.0+abc"));
  // Equal in value but not in text: ordered, never equivalent, so <=> agrees with ==.
  EXPECT_NE(v("1.2.0+01"), v("1.2.0+1"));
  EXPECT_TRUE(std::is_neq(v("1.2.0+01") <=> v("1.2.0+1")));
  EXPECT_GT(v("1.2.0+1.9"), v("1.2.0+01.0"));  // value first, text only to break a tie
  // Huge numeric build identifiers compare by value without overflow.
  EXPECT_LT(v("1.0.0+99999999999999999999"), v("1.0.0+100000000000000000000"));
}

TEST(Semver, StripLeadingVRemovesEveryLeadingV) {
  EXPECT_EQ(strip_leading_v("vv1.3.0"), "1.3.0");
  EXPECT_EQ(strip_leading_v("v1.3.0"), "1.3.0");
  EXPECT_EQ(strip_leading_v("1.3.0"), "1.3.0");
  EXPECT_EQ(strip_leading_v("vvv"), "");
  EXPECT_EQ(strip_leading_v("V1.0.0"), "V1.0.0");
  EXPECT_EQ(v(strip_leading_v("vv1.3.0")), v("1.3.0"));
}

}  // namespace
}  // namespace morvane
