// Url behaviour beyond the conformance tables: hostile bytes, sizes, and the
// accessors the rest of the shell relies on.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/url.h"

namespace morvane {
namespace {

using namespace std::string_literals;

struct HrefCase {
  std::string input;
  std::string href;  // empty: must fail
};

// Ill-formed UTF-8 reads as U+FFFD, one per maximal ill-formed subsequence,
// exactly as a browser decodes the bytes before parsing.
TEST(Url, IllFormedUtf8BecomesReplacementCharacter) {
  const std::vector<HrefCase> cases = {
      {"http://a/\xFF", "http://a/%EF%BF%BD"},
      {"http://a/\xE2\x82", "http://a/%EF%BF%BD"},                        // truncated: one U+FFFD
      {"http://a/\xE2\x82x", "http://a/%EF%BF%BDx"},                      // ASCII after it survives
      {"http://a/\xC3\x28", "http://a/%EF%BF%BD("},                       // bad continuation
      {"http://a/\xED\xA0\x80", "http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // surrogate
      {"http://a/\xF4\x90\x80\x80", "http://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"http://a/\xC0\xAF", "http://a/%EF%BF%BD%EF%BF%BD"},  // overlong "/"
      {"http://a/?\xFF#\xFE", "http://a/?%EF%BF%BD#%EF%BF%BD"},
      {"http://a/\xC3\x09\xA9", "http://a/%EF%BF%BD%EF%BF%BD"},  // tab inside is dropped
      {"http://a/\xC3\xA9", "http://a/%C3%A9"},                  // well-formed stays
      {"http://\xFF/", ""},                                      // U+FFFD is no host
      {"http://a%FF/", ""},                                      // nor when percent-encoded
      {"sc://\xFF/", "sc://%EF%BF%BD/"},                         // opaque hosts encode it
  };
  for (const HrefCase& c : cases) {
    const auto url = Url::parse(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url) << c.input;
    } else {
      ASSERT_TRUE(url) << c.input << ": " << url.error().message;
      EXPECT_EQ(url->href(), c.href) << c.input;
    }
  }
}

TEST(Url, NulBytes) {
  const std::vector<HrefCase> cases = {
      {"\0http://a/\0"s, "http://a/"},  // stripped like other C0 controls at the ends
      {"http://a/b\0c"s, "http://a/b%00c"},
      {"http://a/?\0#\0x"s, "http://a/?%00#%00x"},
      {"http://a\0b/"s, ""},
      {"sc://a\0b/"s, ""},
      {"ht\0tp://a/"s, ""},
  };
  for (const HrefCase& c : cases) {
    const auto url = Url::parse(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(url) << c.href;
    } else {
      ASSERT_TRUE(url) << url.error().message;
      EXPECT_EQ(url->href(), c.href);
    }
  }
}

TEST(Url, MegabyteInputs) {
  const std::size_t mb = std::size_t{1} << 20;

  const auto long_path = Url::parse("http://a/" + std::string(mb, 'x'));
  ASSERT_TRUE(long_path);
  EXPECT_EQ(long_path->pathname().size(), mb + 1);

  const auto dots = Url::parse("http://a/b/" + [&] {
    std::string s;
    while (s.size() < mb) s += "../";
    return s;
  }());
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->href(), "http://a/");

  const std::size_t bad_bytes = mb / 8;  // each grows ninefold to "%EF%BF%BD"
  const auto encoded = Url::parse("http://a/" + std::string(bad_bytes, '\xFF'));
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->pathname().size(), 1 + 9 * bad_bytes);

  const std::string labels = [&] {
    std::string s;
    while (s.size() < mb) s += "ab.";
    return s;
  }();
  const auto long_host = Url::parse("http://" + labels + "/");
  ASSERT_TRUE(long_host);
  EXPECT_EQ(long_host->hostname(), labels);
  const auto idn = Url::parse("http://" + labels + "\xC3\xA9/");  // through ICU
  ASSERT_TRUE(idn);
  EXPECT_EQ(idn->hostname(), labels + "xn--9ca");
  EXPECT_FALSE(Url::parse("http://" + labels + "\xC3\xA9\xFF/"));

  EXPECT_EQ(Url::parse("http://a:" + std::string(mb, '0') + "81/")->port(),
            "81");                                                     // leading zeros are fine...
  EXPECT_FALSE(Url::parse("http://a:" + std::string(mb, '9') + "/"));  // ...overflow is not
  EXPECT_FALSE(Url::parse("http://" + std::string(mb, '9') + "/"));    // nor a huge IPv4
  EXPECT_FALSE(Url::parse("http://[" + std::string(mb, ':') + "]/"));
  EXPECT_FALSE(Url::parse("http://" + std::string(mb, '[') + "/"));
  EXPECT_TRUE(Url::parse(std::string(mb, '/'), "file:///C:/"));

  const auto too_long = Url::parse(std::string(std::size_t{33} << 20, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "URL too long");
}

TEST(Url, ComponentsAndPorts) {
  const auto url = Url::parse("HTTPS://us%65r:p@ss@EXAMPLE.com:8443/a/../b?q=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://us%65r:p%40ss@example.com:8443/b?q=1#frag");
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_EQ(url->host(), "example.com:8443");
  EXPECT_EQ(url->port_number(), 8443);
  EXPECT_EQ(url->port_or_default(), 8443);
  EXPECT_EQ(url->origin(), "https://example.com:8443");
  EXPECT_EQ(url->query_view(), "q=1");
  EXPECT_EQ(url->fragment_view(), "frag");
  EXPECT_TRUE(url->is_special());
  EXPECT_TRUE(url->has_host());
  EXPECT_FALSE(url->has_opaque_path());

  const auto implicit = Url::parse("https://example.com:443");
  ASSERT_TRUE(implicit);
  EXPECT_EQ(implicit->href(), "https://example.com/");
  EXPECT_EQ(implicit->port_number(), std::nullopt);
  EXPECT_EQ(implicit->port_or_default(), 443);

  const auto custom = Url::parse("web+x://h:443/");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->port_number(), 443);  // 443 is only a default for special schemes
  EXPECT_EQ(Url::parse("web+x://h/")->port_or_default(), std::nullopt);

  const auto mail = Url::parse("mailto:someone@example.com?subject=hi");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_FALSE(mail->has_host());
  EXPECT_FALSE(mail->is_special());
  EXPECT_EQ(mail->pathname(), "someone@example.com");
  EXPECT_EQ(mail->origin(), "null");
  EXPECT_FALSE(Url::parse("x", &*mail));  // nothing resolves against an opaque path
  EXPECT_EQ(Url::parse("#top", &*mail)->href(), "mailto:someone@example.com?subject=hi#top");
}

// An empty query or fragment reads as "" like an absent one; has_* tells them apart.
TEST(Url, EmptyVersusAbsentQueryAndFragment) {
  const auto empty = Url::parse("http://a/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_TRUE(empty->has_query());
  EXPECT_TRUE(empty->has_fragment());
  const auto absent = Url::parse("http://a/");
  EXPECT_FALSE(absent->has_query());
  EXPECT_FALSE(absent->has_fragment());
}

TEST(Url, BaseGivenAsText) {
  const auto url = Url::parse("../c?x", "https://example.com/a/b/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://example.com/a/c?x");

  const auto bad_base = Url::parse("c", "not a url");
  ASSERT_FALSE(bad_base);
  EXPECT_NE(bad_base.error().message.find("invalid base URL"), std::string::npos);
  EXPECT_FALSE(Url::parse("c"));
}

TEST(Url, CopiesAreIndependentAndEqual) {
  auto original = Url::parse("https://example.com/path?q#f");
  ASSERT_TRUE(original);
  const Url copy = *original;
  *original = *Url::parse("http://other/");
  EXPECT_EQ(copy.href(), "https://example.com/path?q#f");
  EXPECT_EQ(copy.pathname(), "/path");
  EXPECT_EQ(copy, *Url::parse("HTTPS://EXAMPLE.COM/path?q#f"));
  EXPECT_FALSE(copy == *original);
}

TEST(Url, DomainToAsciiStrictness) {
  EXPECT_EQ(domain_to_ascii("Bücher.de").value_or(""), "xn--bcher-kva.de");
  EXPECT_EQ(domain_to_ascii("a_b.com").value_or(""), "a_b.com");
  EXPECT_FALSE(domain_to_ascii("a_b.com", true));  // STD3 rules
  const std::string label64(64, 'a');
  EXPECT_TRUE(domain_to_ascii(label64 + ".com"));
  EXPECT_FALSE(domain_to_ascii(label64 + ".com", true));  // DNS lengths
  EXPECT_FALSE(domain_to_ascii("a..com", true));
  EXPECT_TRUE(domain_to_ascii("-a-.com", true));  // hyphens are never checked
  EXPECT_FALSE(domain_to_ascii(""));
  EXPECT_FALSE(domain_to_ascii("a%b"));
}

// Parsing keeps per-thread scratch and shares ICU's converter: many threads at
// once must see the same results as one.
TEST(Url, ParsesConcurrently) {
  const std::vector<std::string> inputs = {"https://Bücher.de/a/../b", "http://0x7f.1/",
                                           "file:///C|/x", "https://[::ffff:1.2.3.4]:8080/?q"};
  std::vector<std::string> expected;
  for (const std::string& in : inputs) expected.push_back(Url::parse(in)->href());
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        const std::size_t k = static_cast<std::size_t>(round) % inputs.size();
        const auto url = Url::parse(inputs[k]);
        if (!url || url->href() != expected[k]) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace morvane
