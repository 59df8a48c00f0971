#include "support/url_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace morvane {
namespace {

using Groups = std::map<std::string, std::optional<std::string>>;

}  // namespace

void PrintTo(const UrlPatternInit& init, std::ostream* out) {
  const std::pair<const char*, const std::optional<std::string>*> fields[] = {
      {"protocol", &init.protocol}, {"username", &init.username}, {"password", &init.password},
      {"hostname", &init.hostname}, {"port", &init.port},         {"pathname", &init.pathname},
      {"search", &init.search},     {"hash", &init.hash},         {"base_url", &init.base_url}};
  *out << "{";
  for (const auto& [name, value] : fields) {
    if (*value) *out << " " << name << "=\"" << **value << "\"";
  }
  *out << " }";
}

namespace {

UrlPattern compiled(std::string_view pattern, std::optional<std::string_view> base = std::nullopt,
                    UrlPatternOptions options = {}) {
  auto result = UrlPattern::compile(pattern, base, options);
  EXPECT_TRUE(result) << pattern << ": " << (result ? "" : result.error().message);
  return result.value_or(UrlPattern());
}

// Patterns in constructor-string form against inputs, with the groups of the
// component that carries them.
TEST(UrlPattern, MatchesConstructorStringPatterns) {
  struct Case {
    const char* pattern;
    const char* input;
    bool match;
    const char* component = "";  // "hostname" or "pathname": whose groups to check
    Groups groups = {};
  };
  const Case cases[] = {
      // The page authority's kind of pattern: any path, query and fragment of
      // one host on the scheme's default port; credentials unconstrained.
      {"https://example.com/*", "https://example.com/", true, "pathname", {{"0", ""}}},
      {"https://example.com/*",
       "https://example.com/desk/a?b=1#c",
       true,
       "pathname",
       {{"0", "desk/a"}}},
      {"https://example.com/*", "https://example.com:443/x", true},
      {"https://example.com/*", "https://EXAMPLE.com./x", false},  // trailing dot is another host
      {"https://example.com/*", "https://EXAMPLE.com/x", true},
      {"https://example.com/*", "https://user:pw@example.com/x", true},
      {"https://example.com/*", "https://example.com:8443/x", false},
      {"https://example.com/*", "http://example.com/x", false},
      {"https://example.com/*", "https://sub.example.com/x", false},
      {"https://example.com/*", "https://example.com.evil.test/x", false},
      {"https://example.com/*", "not a url", false},
      {"https://localhost:47443/*", "https://localhost:47443/desk", true},
      {"https://localhost:47443/*", "https://localhost/desk", false},
      {"http://example.com:80/", "http://example.com/", true},  // default port dropped
      {"https://example.com:8443/*", "https://example.com:8443/x", true},
      // Named groups, regexp groups, modifiers.
      {"https://example.com/books/:id(\\d+)",
       "https://example.com/books/123",
       true,
       "pathname",
       {{"id", "123"}}},
      {"https://example.com/books/:id(\\d+)", "https://example.com/books/12a", false},
      {"https://example.com/books/:id(\\d+)", "https://example.com/books/", false},
      {"https://example.com/:a-:b",
       "https://example.com/x-y-z",
       true,
       "pathname",
       {{"a", "x"}, {"b", "y-z"}}},
      {"https://example.com/foo/:bar?",
       "https://example.com/foo",
       true,
       "pathname",
       {{"bar", std::nullopt}}},
      {"https://example.com/foo/:bar?",
       "https://example.com/foo/x",
       true,
       "pathname",
       {{"bar", "x"}}},
      {"https://example.com/foo/:bar?", "https://example.com/foo/x/y", false},
      {"https://example.com/foo/:bar*",
       "https://example.com/foo",
       true,
       "pathname",
       {{"bar", std::nullopt}}},
      {"https://example.com/foo/:bar*",
       "https://example.com/foo/a/b",
       true,
       "pathname",
       {{"bar", "a/b"}}},
      {"https://example.com/foo/:bar*", "https://example.com/foo/", false},
      {"https://example.com/foo/:bar+",
       "https://example.com/foo/a/b",
       true,
       "pathname",
       {{"bar", "a/b"}}},
      {"https://example.com/foo/:bar+", "https://example.com/foo", false},
      {"https://example.com/foo{/bar}?", "https://example.com/foo", true},
      {"https://example.com/foo{/bar}?", "https://example.com/foo/bar", true},
      {"https://example.com/foo{/bar}?", "https://example.com/foo/baz", false},
      {"https://example.com/(foo|bar)",
       "https://example.com/bar",
       true,
       "pathname",
       {{"0", "bar"}}},
      {"https://example.com/(foo|bar)", "https://example.com/baz", false},
      {"https://example.com/:café", "https://example.com/x", true, "pathname", {{"café", "x"}}},
      {"https://*.example.com/*", "https://a.b.example.com/", true, "hostname", {{"0", "a.b"}}},
      {"https://*.example.com/*", "https://example.com/", false},
      {"https://:sub.example.com/", "https://www.example.com/", true, "hostname", {{"sub", "www"}}},
      // Fixed text is canonicalized like the URL it is compared with.
      {"https://example.com/café", "https://example.com/caf%C3%A9", true},
      {"https://example.com/café", "https://example.com/café", true},
      {"https://example.com/a/../b", "https://example.com/b", true},
      {"https://EXAMPLE.com/", "https://example.com/", true},
      {"https://münchen.example/", "https://xn--mnchen-3ya.example/", true},
      {"https://[\\:\\:1]/*", "https://[::1]/x", true},
      {"https://example.com/foo?bar#baz", "https://example.com/foo?bar#baz", true},
      {"https://example.com/foo?bar#baz", "https://example.com/foo?bar", false},
      // The "v" flag's class set operations.
      {"https://example.com/([[a-z]--a])", "https://example.com/b", true},
      {"https://example.com/([[a-z]--a])", "https://example.com/a", false},
      {"https://example.com/([\\d&&[0-1]])", "https://example.com/0", true},
      {"https://example.com/([\\d&&[0-1]])", "https://example.com/3", false},
      // Opaque paths.
      {"data\\:foo*", "data:foobar", true, "pathname", {{"0", "bar"}}},
      {"data\\:foo*", "data:bar", false},
      {"mailto\\:*@example.com", "mailto:joe@example.com", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.input);
    const UrlPattern pattern = compiled(c.pattern);
    EXPECT_EQ(pattern.test(c.input), c.match);
    const auto result = pattern.exec(c.input);
    ASSERT_EQ(result.has_value(), c.match);
    if (!result || std::string_view(c.component).empty()) continue;
    const auto& component =
        std::string_view(c.component) == "hostname" ? result->hostname : result->pathname;
    EXPECT_EQ(component.groups, c.groups);
  }
}

TEST(UrlPattern, ExecReportsEveryComponent) {
  const UrlPattern pattern = compiled("https://:sub.example.com/books/:id(\\d+)");
  const auto result = pattern.exec("https://joe:pw@www.example.com/books/42?x=1#top");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->protocol.input, "https");
  EXPECT_EQ(result->username.input, "joe");
  EXPECT_EQ(result->username.groups, (Groups{{"0", "joe"}}));
  EXPECT_EQ(result->password.input, "pw");
  EXPECT_EQ(result->hostname.groups, (Groups{{"sub", "www"}}));
  EXPECT_EQ(result->port.input, "");
  EXPECT_EQ(result->port.groups, Groups{});
  EXPECT_EQ(result->pathname.input, "/books/42");
  EXPECT_EQ(result->pathname.groups, (Groups{{"id", "42"}}));
  EXPECT_EQ(result->search.input, "x=1");
  EXPECT_EQ(result->hash.groups, (Groups{{"0", "top"}}));
  // A pre-parsed URL gives the same answer as its text.
  const Url url = Url::parse("https://www.example.com/books/42").value();
  EXPECT_TRUE(pattern.test(url));
  EXPECT_EQ(pattern.exec(url)->pathname.groups, (Groups{{"id", "42"}}));
}

TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHash) {
  const UrlPattern exact = compiled("https://example.com/Foo/(B.r)/x?Q#H");
  const UrlPattern caseless =
      compiled("https://example.com/Foo/(B.r)/x?Q#H", std::nullopt, {.ignore_case = true});
  EXPECT_FALSE(exact.test("https://example.com/FOO/bar/X?q#h"));
  EXPECT_TRUE(exact.test("https://example.com/Foo/Bar/x?Q#H"));
  EXPECT_TRUE(caseless.test("https://example.com/FOO/bar/X?q#h"));
  EXPECT_TRUE(caseless.test("https://example.com/foo/BAR/x?Q#H"));
  EXPECT_FALSE(caseless.test("https://example.com/bar/bar/x?Q#H"));
  EXPECT_EQ(caseless.pathname(), "/Foo/(B.r)/x");
}

TEST(UrlPattern, ResolvesAgainstBaseUrls) {
  const UrlPattern pattern = compiled("/foo/*", "https://example.com/ignored?q#h");
  EXPECT_EQ(pattern.protocol(), "https");
  EXPECT_EQ(pattern.hostname(), "example.com");
  EXPECT_EQ(pattern.port(), "");
  EXPECT_EQ(pattern.search(), "*");  // the pattern names a path: the base's query is not inherited
  EXPECT_EQ(pattern.hash(), "*");
  EXPECT_TRUE(pattern.test("https://example.com/foo/bar"));
  EXPECT_FALSE(pattern.test("https://other.example/foo/bar"));
  EXPECT_TRUE(pattern.test("/foo/bar", "https://example.com"));
  EXPECT_FALSE(pattern.test("/foo/bar", "not a url"));
  // A relative pathname resolves against the base's directory.
  EXPECT_EQ(compiled("bar", "https://example.com/dir/page").pathname(), "/dir/bar");
  EXPECT_FALSE(UrlPattern::compile("/foo/*", "not a url"));
}

TEST(UrlPattern, GeneratesTheStandardPatternStrings) {
  struct Case {
    const char* pathname;
    const char* pattern_string;
  };
  const Case cases[] = {
      {"/*", "/*"},
      {"/(.*)", "/*"},
      {"/*?", "/*?"},
      {"/:id(\\d+)", "/:id(\\d+)"},
      {"/([^\\/]+?)", "/([^\\/]+?)"},
      {"/:name([^\\/]+?)", "/:name"},
      {"/{foo}?", "/{foo}?"},
      {"/foo/{bar}", "/foo/bar"},
      {"{/:foo}bar", "{/:foo}bar"},
      {"/:foo\\bar", "{/:foo}bar"},
      {"{/:foo\\bar}", "{/:foo\\bar}"},
      {"{a:b}", "{a:b}"},
      {"/:a/:b?", "/:a/:b?"},
      {"/foo\\?", "/foo%3F"},
      {"/a b", "/a%20b"},
      {"/café", "/caf%C3%A9"},
  };
  for (const Case& c : cases) {
    auto pattern = UrlPattern::compile(UrlPatternInit{.pathname = c.pathname});
    ASSERT_TRUE(pattern) << c.pathname << ": " << pattern.error().message;
    EXPECT_EQ(pattern->pathname(), c.pattern_string) << c.pathname;
  }
  // ":pass" would be a named group, so the password separator is escaped.
  const UrlPattern full = compiled("https://user\\:pass@example.com:8080/path?query#hash");
  EXPECT_EQ(full.protocol(), "https");
  EXPECT_EQ(full.username(), "user");
  EXPECT_EQ(full.password(), "pass");
  EXPECT_EQ(full.hostname(), "example.com");
  EXPECT_EQ(full.port(), "8080");
  EXPECT_EQ(full.pathname(), "/path");
  EXPECT_EQ(full.search(), "query");
  EXPECT_EQ(full.hash(), "hash");
  EXPECT_FALSE(full.has_regexp_groups());
  EXPECT_TRUE(compiled("https://example.com/(\\d+)").has_regexp_groups());
}

TEST(UrlPattern, ParsesConstructorStringsIntoComponents) {
  struct Case {
    const char* pattern;
    UrlPatternInit expected;
  };
  const Case cases[] = {
      {"https://example.com/*",
       {.protocol = "https", .hostname = "example.com", .port = "", .pathname = "/*"}},
      {"https://example.com/",
       {.protocol = "https", .hostname = "example.com", .port = "", .pathname = "/"}},
      {"https://example.com", {.protocol = "https", .hostname = "example.com", .port = ""}},
      {"https://example.com?q",
       {.protocol = "https",
        .hostname = "example.com",
        .port = "",
        .pathname = "/",
        .search = "q"}},
      {"https://example.com#h",
       {.protocol = "https",
        .hostname = "example.com",
        .port = "",
        .pathname = "/",
        .search = "",
        .hash = "h"}},
      {"https://u\\:p@example.com:8080/a?b#c",
       {.protocol = "https",
        .username = "u",
        .password = "p",
        .hostname = "example.com",
        .port = "8080",
        .pathname = "/a",
        .search = "b",
        .hash = "c"}},
      {"data\\:text/plain,*",
       {.protocol = "data", .hostname = "", .port = "", .pathname = "text/plain,*"}},
      {"/foo?bar", {.pathname = "/foo", .search = "bar"}},
      {"https://example.com/:id?x",
       {.protocol = "https", .hostname = "example.com", .port = "", .pathname = "/:id?x"}},
      {"https://{sub.}?example.com/",
       {.protocol = "https", .hostname = "{sub.}?example.com", .port = "", .pathname = "/"}},
  };
  for (const Case& c : cases) {
    auto init = UrlPattern::parse_constructor_string(c.pattern);
    ASSERT_TRUE(init) << c.pattern << ": " << init.error().message;
    EXPECT_EQ(*init, c.expected) << c.pattern;
  }
}

// The page authority's adjustments: widen an empty or "/" path, and an empty
// or absent query and fragment, then compile the dictionary form.
TEST(UrlPattern, CompilesAdjustedDictionaries) {
  auto init = UrlPattern::parse_constructor_string("https://example.com/").value();
  init.pathname = "*";
  init.search = "*";
  init.hash = "*";
  const UrlPattern pattern = UrlPattern::compile(init).value();
  EXPECT_TRUE(pattern.test("https://example.com/any/path?q=1#f"));
  EXPECT_FALSE(pattern.test("https://example.com:8443/"));
  EXPECT_FALSE(pattern.test("http://example.com/"));

  // Absent components match anything; inputs may be dictionaries too.
  const UrlPattern path_only = UrlPattern::compile(UrlPatternInit{.pathname = "/foo/:id"}).value();
  EXPECT_TRUE(path_only.test("ftp://anything.example:2121/foo/7"));
  EXPECT_TRUE(path_only.test(UrlPatternInit{.pathname = "/foo/7"}));
  EXPECT_FALSE(path_only.test(UrlPatternInit{.pathname = "/bar/7"}));
  const UrlPattern host = UrlPattern::compile(UrlPatternInit{.hostname = "example.com"}).value();
  EXPECT_TRUE(host.test(UrlPatternInit{.hostname = "EXAMPLE.com"}));
  EXPECT_FALSE(host.test(UrlPatternInit{.hostname = "exa mple.com"}));  // cannot run: no match
  EXPECT_EQ(path_only.exec(UrlPatternInit{.pathname = "/foo/7"})->pathname.groups,
            (Groups{{"id", "7"}}));
  const UrlPattern base =
      UrlPattern::compile(UrlPatternInit{.pathname = "/a/*", .base_url = "https://example.com/x"})
          .value();
  EXPECT_TRUE(base.test(UrlPatternInit{.pathname = "b", .base_url = "https://example.com/a/"}));
}

TEST(UrlPattern, RejectsInvalidPatterns) {
  const char* const invalid[] = {
      "https://example.com/:id(\\d+",             // unclosed regexp group
      "https://example.com/{foo",                 // unclosed group
      "https://example.com/foo}",                 // stray close
      "https://example.com/:",                    // name missing
      "https://example.com/:a/:a",                // duplicate name
      "https://example.com/((a))",                // capturing group inside a regexp group
      "https://example.com/(?x)",                 // regexp group starting with "?"
      "https://example.com/()",                   // empty regexp group
      "https://example.com/(a{)",                 // lone "{" (the "v" flag refuses it)
      "https://example.com/(\\a)",                // unknown escape
      "https://example.com/([a-])",               // unescaped "-" in a "v" class
      "https://example.com/(a{2,1})",             // numbers out of order
      "https://example.com/((?<=a+)b)",           // unbounded lookbehind: PCRE2 cannot run it
      "https://example.com/(\\p{Script=Greek})",  // a property PCRE2 spells otherwise
      "https://exa mple.com/",
      "https://example.com:99999/",
      "https://bad\\:host/",
      "ht tp://example.com/",
      "/relative/without/base",
      "\xff://example.com/",
      "https://example.com/\xc3",
  };
  for (const char* pattern : invalid) {
    auto result = UrlPattern::compile(pattern);
    EXPECT_FALSE(result) << pattern;
    if (!result) {
      EXPECT_FALSE(result.error().message.empty());
    }
  }
  // A port reads as the port setter reads it: leading digits, the rest ignored.
  EXPECT_EQ(UrlPattern::compile(UrlPatternInit{.port = "8080abc"}).value().port(), "8080");
  EXPECT_FALSE(UrlPattern::compile(UrlPatternInit{.port = "x80"}));
  EXPECT_FALSE(UrlPattern::compile(UrlPatternInit{.hostname = "a\\:b"}));  // "a:b" is a group
  EXPECT_FALSE(UrlPattern::compile(UrlPatternInit{.hostname = "[::1]x"}));
  // A default-constructed pattern matches nothing.
  EXPECT_FALSE(UrlPattern().test("https://example.com/"));
}

TEST(UrlPattern, SurvivesHostileInput) {
  // Too long to be a pattern: refused before any work.
  EXPECT_FALSE(UrlPattern::compile("https://example.com/" + std::string(1 << 20, 'a')));
  EXPECT_FALSE(UrlPattern::compile("https://example.com/" + std::string(1 << 20, '{')));
  // Deep nesting stays within the translator's and PCRE2's limits.
  std::string nested = "https://example.com/(";
  for (int i = 0; i < 5000; ++i) nested += "(?:";
  nested += "a";
  for (int i = 0; i < 5000; ++i) nested += ")";
  EXPECT_FALSE(UrlPattern::compile(nested + ")"));
  EXPECT_FALSE(UrlPattern::compile("https://example.com/(" + std::string(5000, '[') + "a" +
                                   std::string(5000, ']') + ")"));
  std::string many_groups = "https://example.com";
  for (int i = 0; i < 3000; ++i) many_groups += "/:g" + std::to_string(i) + "?";
  // Legal but large: compiles, or is refused as too large for PCRE2; never crashes.
  const auto groups = UrlPattern::compile(many_groups);
  if (groups) {
    EXPECT_TRUE(groups->test("https://example.com/a/b"));
  }
  // NUL is text: it is percent-encoded like any control character.
  const UrlPattern nul = compiled(std::string_view("https://example.com/a\0b", 23));
  EXPECT_TRUE(nul.test("https://example.com/a%00b"));
  EXPECT_TRUE(nul.test(std::string_view("https://example.com/a\0b", 23)));
  EXPECT_FALSE(nul.test(std::string_view("https://example.com/a\0c", 23)));
  // Exponential backtracking ends at the match limit: no match, no hang.
  const UrlPattern backtracking = compiled("https://example.com/((?:a|a)*(?:b|c)?)");
  EXPECT_FALSE(backtracking.test("https://example.com/" + std::string(40, 'a') + "d"));
  // Megabyte inputs.
  const UrlPattern any_path = compiled("https://example.com/*");
  EXPECT_TRUE(any_path.test("https://example.com/" + std::string(1 << 20, 'a')));
  const UrlPattern segments = compiled("https://example.com/:a+");
  std::string long_path = "https://example.com";
  for (int i = 0; i < 20000; ++i) long_path += "/ab";
  EXPECT_TRUE(segments.test(long_path));
  // Ill-formed UTF-8 in a URL reads as U+FFFD, as browsers read it; in a
  // dictionary input it is no text at all, so the test cannot run.
  EXPECT_TRUE(any_path.test("https://example.com/\xff\xfe"));
  EXPECT_FALSE(any_path.test(UrlPatternInit{.pathname = "/\xff"}));
}

TEST(UrlPattern, SharedPatternIsSafeAcrossThreads) {
  const UrlPattern pattern = compiled("https://example.com/books/:id(\\d+)");
  std::vector<std::thread> threads;
  std::vector<int> hits(4, 0);
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const auto result = pattern.exec("https://example.com/books/" + std::to_string(i));
        if (result && result->pathname.groups.at("id") == std::to_string(i)) ++hits[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(hits, std::vector<int>(4, 2000));
}

}  // namespace
}  // namespace morvane
