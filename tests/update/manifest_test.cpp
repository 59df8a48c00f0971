// Release manifests, dates, the newer-than rule, platform keys and endpoint templates.
#include <gtest/gtest.h>

#include "update/manifest.h"
#include "update/updater.h"

using namespace morvane;
using namespace morvane::update;
using nlohmann::json;

// T and Z match in either case, a fraction needs at least one digit, and the offset must be Z or
// ±hh:mm with hours below 24. February 29 follows the Gregorian rule: 1900 is refused and 2000
// accepted. Second 60 is accepted only when the time in UTC is 23:59, so 18:59:60-05:00 passes and
// 12:00:60Z does not.
TEST(Rfc3339, DateTimes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"2024-05-01T12:30:00Z", true},
      {"2024-05-01t12:30:00z", true},
      {"2024-05-01T12:30:00.123456789+02:00", true},
      {"2024-05-01T12:30:00-00:00", true},
      {"2024-02-29T00:00:00Z", true},
      {"2023-02-29T00:00:00Z", false},  // not a leap year
      {"1900-02-29T00:00:00Z", false},
      {"2000-02-29T00:00:00Z", true},
      {"2024-04-31T00:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-00-10T00:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T23:60:00Z", false},
      {"2016-12-31T23:59:60Z", true},  // leap second
      {"2016-12-31T18:59:60-05:00", true},
      {"2016-12-31T12:00:60Z", false},
      {"2024-05-01", false},  // a date without a time
      {"yesterday", false},
      {"2024-05-01T12:30:00", false},  // no offset
      {"2024-05-01 12:30:00Z", false},
      {"2024-05-01T12:30Z", false},
      {"2024-05-01T12:30:00.Z", false},
      {"2024-05-01T12:30:00+0200", false},
      {"2024-05-01T12:30:00+24:00", false},
      {"2024-05-01T12:30:00Zjunk", false},
      {"+2024-05-01T12:30:00Z", false},
      {"", false},
  };
  // The label shows which text broke the expectation.
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_rfc3339_date_time(text), valid) << text;
}

// Unknown fields such as "extra" are ignored. The top-level "url": 5 is not even type-checked,
// because "platforms" is present.
TEST(ReleaseManifest, ParsesPlatformsAndSingleDownloads) {
  auto multi = parse_manifest(json::parse(R"({
    "version": "vv1.3.0", "notes": "Fixes", "pub_date": "2024-05-01T12:30:00Z",
    "platforms": {"windows-x86_64": {"url": "https://cdn.example/a b.exe", "signature": "c2ln", "extra": 1}},
    "url": 5
  })"));
  ASSERT_TRUE(multi) << multi.error().message;
  // "vv1.3.0" yields 1.3.0, so more than one leading "v" is dropped before the version is parsed.
  EXPECT_EQ(multi->version.to_string(), "1.3.0");
  EXPECT_EQ(multi->notes, "Fixes");
  EXPECT_EQ(multi->pub_date, "2024-05-01T12:30:00Z");
  ASSERT_TRUE(multi->download_for("windows-x86_64"));
  // The URL is stored in normalised form, with the space percent-encoded.
  EXPECT_EQ(multi->download_for("windows-x86_64")->url, "https://cdn.example/a%20b.exe");
  EXPECT_FALSE(multi->download_for("Windows-x86_64")) << "keys match letter case exactly";

  // "name" stands in for a missing "version", and a null "notes" counts as absent.
  auto single = parse_manifest(json::parse(
      R"({"name": "1.4.0", "url": "https://cdn.example/i.exe", "signature": "c2ln", "notes": null})"));
  ASSERT_TRUE(single) << single.error().message;
  EXPECT_EQ(single->version.to_string(), "1.4.0");
  EXPECT_FALSE(single->notes);
  // Without "platforms", the top-level download answers every key.
  EXPECT_EQ(single->download_for("anything")->url, "https://cdn.example/i.exe");

  auto empty = parse_manifest(json::parse(
      R"({"version": "1.4.0", "platforms": {}, "url": "https://cdn.example/i.exe", "signature": "c2ln"})"));
  ASSERT_TRUE(empty);
  // An empty "platforms" object still overrides the top-level url and signature.
  EXPECT_FALSE(empty->download_for("windows-x86_64")) << "platforms present: top level ignored";
}

TEST(ReleaseManifest, InvalidManifests) {
  // Each manifest breaks exactly one rule, and the fragment names the check that must fire. A date
  // without a time fails as RFC 3339, a relative URL is refused, and platform entries are
  // validated like top-level downloads.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([])", "not a JSON object"},
      {R"({"url": "https://a.example/", "signature": "s"})", "\"version\" is missing"},
      {R"({"version": 1, "url": "https://a.example/", "signature": "s"})", "must be a string"},
      {R"({"version": "1.3", "url": "https://a.example/", "signature": "s"})", "semantic version"},
      {R"({"version": "1.3.0", "pub_date": "yesterday", "url": "https://a.example/", "signature": "s"})",
       "RFC 3339"},
      {R"({"version": "1.3.0", "pub_date": "2024-05-01", "url": "https://a.example/", "signature": "s"})",
       "RFC 3339"},
      {R"({"version": "1.3.0", "notes": 3, "url": "https://a.example/", "signature": "s"})",
       "\"notes\""},
      {R"({"version": "1.3.0", "signature": "s"})", "no \"url\""},
      {R"({"version": "1.3.0", "url": "https://a.example/"})", "no \"signature\""},
      {R"({"version": "1.3.0", "url": "/relative", "signature": "s"})", "absolute URL"},
      {R"({"version": "1.3.0", "platforms": []})", "\"platforms\" must be an object"},
      {R"({"version": "1.3.0", "platforms": {"linux-x86_64": {"url": "https://a.example/"}}})",
       "no \"signature\""},
      {R"({"version": "1.3.0", "platforms": {"x": {"url": 1, "signature": "s"}}})",
       "must be a string"},
      {R"({"version": "1.3.0", "platforms": {"x": "https://a.example/"}})", "must be an object"},
  };
  for (const auto& [text, expected] : cases) {
    auto manifest = parse_manifest(json::parse(text));
    ASSERT_FALSE(manifest) << text;
    // Both the input and the actual message are printed, so a mismatch in wording is visible.
    EXPECT_NE(manifest.error().message.find(expected), std::string::npos)
        << text << " -> " << manifest.error().message;
  }
}

TEST(NewerThan, VersionTableAgainst1_2_0) {
  const auto current = *Version::parse("1.2.0");
  // Without allowDowngrades, a release is wanted only if it ranks above the current version. Here
  // build metadata counts, a pre-release ranks below its release, and parts compare as numbers, so
  // 1.10.0 is above 1.2.0. With the flag, any version that differs is wanted, and only an exact
  // match is refused.
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      // announced, wanted, wanted with allowDowngrades
      {"1.2.0", false, false},       {"1.2.0+1", true, true},  // build metadata ranks above none
      {"1.2.0-beta.1", false, true}, {"1.10.0", true, true},   // numbers, not text
      {"1.2.1", true, true},         {"1.1.9", false, true},  {"2.0.0-alpha", true, true},
  };
  for (const auto& [text, wanted, any_other] : cases) {
    const auto announced = *Version::parse(text);
    EXPECT_EQ(is_wanted(current, announced, false), wanted) << text;
    EXPECT_EQ(is_wanted(current, announced, true), any_other) << text;
  }
  // Build numbers compare numerically: +10 ranks above +2, although "10" sorts before "2" as text.
  EXPECT_TRUE(is_wanted(*Version::parse("1.2.0+1"), *Version::parse("1.2.0+2"), false));
  EXPECT_TRUE(is_wanted(*Version::parse("1.2.0+2"), *Version::parse("1.2.0+10"), false));
}

TEST(PlatformKeys, BundleThenPlainOrTheTargetAlone) {
  // Default `BuildFacts` give the bundle-specific key first and then the plain target key.
  EXPECT_EQ(platform_keys(BuildFacts{}, std::nullopt),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  // With no bundle type, only the target key remains.
  EXPECT_EQ(platform_keys(BuildFacts{.bundle_type = std::nullopt}, std::nullopt),
            (std::vector<std::string>{"windows-x86_64"}));
  // An explicit target replaces every derived key.
  EXPECT_EQ(platform_keys(BuildFacts{}, "custom"), (std::vector<std::string>{"custom"}));
}

TEST(EndpointTemplate, EightReplacementsOnTheNormalisedText) {
  // The template goes through `Url::parse` and `href()` first, so the expansion below runs on the
  // normalised text and the placeholders must survive that step.
  auto url = Url::parse(
      "https://u.example/{{target}}/{{arch}}/{{current_version}}/"
      "{{bundle_type}}?t={{target}}&a={{arch}}&v={{current_version}}&b={{bundle_type}}");
  ASSERT_TRUE(url);
  // Each of the four placeholders appears twice, and every occurrence is replaced, not just the
  // first.
  EXPECT_EQ(expand_endpoint(url->href(), "1.2.0", "windows", "x86_64", "nsis"),
            "https://u.example/windows/x86_64/1.2.0/nsis?t=windows&a=x86_64&v=1.2.0&b=nsis");
  // The replacements run in order: a target holding a later placeholder gets it filled.
  EXPECT_EQ(expand_endpoint("https://u.example/{{target}}", "1.2.0", "{{arch}}", "x86_64", "nsis"),
            "https://u.example/x86_64");
  // A URL without placeholders comes back unchanged.
  EXPECT_EQ(expand_endpoint("https://u.example/latest.json", "1.2.0", "windows", "x86_64", "nsis"),
            "https://u.example/latest.json");
}
