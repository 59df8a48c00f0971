// The HTTP client against real servers on loopback: TLS trust, redirects, proxies,
// stalled bodies and cancellation.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/http.h"
#include "test_support.h"

using namespace morvane;
using namespace std::chrono_literals;

namespace {

// Builds options that trust the test CA only for the given host, which defaults to the name on the
// test server's certificate.
http::Options trusting(std::string host = "localhost") {
  http::Options options;
  options.user_agent = "morvane-updater/test";
  options.extra_trust = http::HostTrust{std::move(host), test::test_pki().ca_pem};
  return options;
}

// Runs a TLS server and a plain http server on loopback. Handlers store the headers they saw, so
// tests can check what the client actually sent.
class Http : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/hello",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           seen_agent_ = request.get_header_value("User-Agent");
                           seen_accept_ = request.get_header_value("Accept");
                           seen_authorization_ = request.get_header_value("Authorization");
                           response.set_content("hello", "text/plain");
                         });
    server_.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("gone", "text/plain");
    });
    server_.routes().Get(
        R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
          const int left = std::stoi(request.matches[1]);
          // /hop/N redirects N+1 times before reaching /hello. For example, /hop/2 goes to /hop/1,
          // then /hop/0, then /hello, which is three redirects.
          response.set_redirect(left == 0 ? "/hello" : "/hop/" + std::to_string(left - 1));
        });
    // N bytes, announced by Content-Length or sent in chunks without it.
    server_.routes().Get(R"(/(sized|chunked)/(\d+))", [](const httplib::Request& request,
                                                         httplib::Response& response) {
      const std::string body(std::stoul(request.matches[2]), 'b');
      if (request.matches[1] == "sized") {
        response.set_content(body, "application/octet-stream");
        return;
      }
      // Each call writes 1000 bytes from offset, so only body sizes that are multiples of 1000 are
      // requested.
      response.set_chunked_content_provider("application/octet-stream",
                                            [body](size_t offset, httplib::DataSink& sink) {
                                              if (offset < body.size())
                                                return sink.write(body.data() + offset, 1000);
                                              sink.done();
                                              return true;
                                            });
    });
    // A redirect that carries its own body, used to show that such a body is skipped and not
    // counted against the limit.
    server_.routes().Get("/redirect-with-body",
                         [](const httplib::Request&, httplib::Response& response) {
                           response.set_redirect("/hello");
                           response.set_content("<p>Moved to /hello</p>", "text/html");
                         });
    server_.routes().Get("/to-plain", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(plain_.url("/hello"));
    });
    // Sends one byte, then waits in 10 ms steps up to 500 times, about 5 s, unless stop_ is set.
    // That is long enough for the client's speed and time limits to act first.
    server_.routes().Get("/stall", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [this](size_t offset, httplib::DataSink& sink) {
                                              if (offset == 0) sink.write("x", 1);
                                              for (int i = 0; i < 500 && !stop_.load(); ++i) {
                                                std::this_thread::sleep_for(10ms);
                                              }
                                              sink.done();
                                              return true;
                                            });
    });
    server_.start();

    plain_.routes().Get("/hello",
                        [this](const httplib::Request& request, httplib::Response& response) {
                          seen_authorization_ = request.get_header_value("Authorization");
                          response.set_content("plain hello", "text/plain");
                        });
    plain_.routes().Get("/to-other-host",
                        [this](const httplib::Request&, httplib::Response& response) {
                          response.set_redirect(plain_.url("/hello", "127.0.0.1"));
                        });
    plain_.start();
  }
  // Setting stop_ releases any stalled body provider, so the servers can shut down without waiting
  // out the full 5 s.
  void TearDown() override { stop_ = true; }

  test::TestServer server_;
  test::TestServer plain_{false};
  std::atomic<bool> stop_{false};
  std::string seen_agent_, seen_accept_, seen_authorization_;
};

}  // namespace

TEST_F(Http, GetsOverTlsWithTheExtraCertificateForItsHostOnly) {
  auto options = trusting();
  options.headers = {{"Accept", "application/json"}};
  auto response = http::get_all(server_.url("/hello"), options);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->head.headers.at("content-type"), "text/plain");
  EXPECT_EQ(seen_agent_, "morvane-updater/test");
  EXPECT_EQ(seen_accept_, "application/json");

  // The same certificate is not trusted for any other host name, and without it the
  // system store does not know the test CA. Each of these follows a request that the
  // same server passed under another trust: a resumed TLS session must not skip the check.
  EXPECT_FALSE(http::get_all(server_.url("/hello"), trusting("updates.example")));
  // Without extra trust only the system store is used, and it does not know the test CA.
  EXPECT_FALSE(http::get_all(server_.url("/hello"), http::Options{}));
  // The trust host may carry a port. It applies only when that port matches the server's.
  EXPECT_TRUE(http::get_all(server_.url("/hello"),
                            trusting("localhost:" + std::to_string(server_.port()))));
  EXPECT_FALSE(http::get_all(server_.url("/hello"), trusting("localhost:1")));
  // Development builds trust the service's leaf certificate itself, not its CA.
  auto leaf = trusting();
  // A leaf certificate given as the trusted PEM is accepted in place of the CA.
  leaf.extra_trust->pem = test::read_file(test::test_pki().cert_file);
  EXPECT_TRUE(http::get_all(server_.url("/hello"), leaf));

  // Where the trust applies it replaces the system store: a server for the same name
  // with a certificate from another CA is refused.
  test::TempDir other_pki;
  // A certificate for the same name from a separately made CA, to show that the extra trust
  // replaces the system store.
  test::TestServer other(test::make_pki(other_pki.path));
  other.routes().Get("/hello", [](const httplib::Request&, httplib::Response& reply) {
    reply.set_content("other", "text/plain");
  });
  other.start();
  EXPECT_FALSE(http::get_all(other.url("/hello"), trusting()));
}

// accept_invalid_hostnames skips only the name check and still needs a trusted chain.
// accept_invalid_certs accepts any certificate for any name.
TEST_F(Http, CertificateChecksRelaxOnlyByTheTwoSettings) {
  // Trusted CA, but the certificate names "localhost", not "127.0.0.1".
  const auto by_address = server_.url("/hello", "127.0.0.1");
  auto mismatch = http::get_all(by_address, trusting("127.0.0.1"));
  ASSERT_FALSE(mismatch);
  auto names = trusting("127.0.0.1");
  names.accept_invalid_hostnames = true;
  EXPECT_TRUE(http::get_all(by_address, names));

  http::Options any;
  any.accept_invalid_certs = true;
  EXPECT_TRUE(http::get_all(by_address, any)) << "any certificate, for any name";
  http::Options names_only;
  names_only.accept_invalid_hostnames = true;
  EXPECT_FALSE(http::get_all(server_.url("/hello"), names_only)) << "the chain is still checked";
}

TEST_F(Http, StatusHeadAndBodyHandlers) {
  long seen_status = 0;
  auto response =
      http::get_all(server_.url("/missing"), trusting(), [&](const http::ResponseHead& head) {
        seen_status = head.status;
        return false;  // the body is not wanted
      });
  ASSERT_TRUE(response);
  EXPECT_EQ(seen_status, 404);
  EXPECT_EQ(response->head.status, 404);
  EXPECT_EQ(response->body, "");
}

TEST_F(Http, RedirectsFollowedWithinTheLimit) {
  auto options = trusting();
  // Three redirects are allowed. /hop/2 needs exactly three and succeeds; /hop/3 needs four and
  // fails.
  options.max_redirects = 3;
  auto followed = http::get_all(server_.url("/hop/2"), options);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "hello");
  // head.url reports the final URL after the redirects, not the one requested.
  EXPECT_EQ(followed->head.url, server_.url("/hello"));
  auto too_many = http::get_all(server_.url("/hop/3"), options);
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().message.find("too many redirects"), std::string::npos);
}

TEST_F(Http, BodiesOverTheLimitFailWhetherAnnouncedOrCounted) {
  auto options = trusting();
  // The limit is inclusive: 3000 bytes pass. 4000 fail whether the size comes from Content-Length
  // or is counted as chunks arrive.
  options.max_body_bytes = 3000;
  for (const char* kind : {"sized", "chunked"}) {
    const auto at_limit = http::get_all(server_.url(std::string("/") + kind + "/3000"), options);
    ASSERT_TRUE(at_limit) << kind << ": " << at_limit.error().message;
    EXPECT_EQ(at_limit->body.size(), 3000u);
    const auto over = http::get_all(server_.url(std::string("/") + kind + "/4000"), options);
    ASSERT_FALSE(over) << kind;
    EXPECT_NE(over.error().message.find("larger than the limit of 3000 bytes"), std::string::npos)
        << over.error().message;
  }
  // An announced length over the limit fails before any of the body is read; a caller
  // that does not want the body gets the head.
  std::size_t chunks = 0;
  http::Handlers handlers;
  handlers.on_head = [](const http::ResponseHead&) { return true; };
  // Counts every chunk handed over and returns true so reading would go on; the count must stay
  // zero.
  handlers.on_chunk = [&](std::span<const std::uint8_t>) { return ++chunks > 0; };
  // The announced Content-Length of 4000 is over the limit, so the request fails before any chunk
  // is delivered.
  EXPECT_FALSE(http::get(server_.url("/sized/4000"), options, handlers));
  EXPECT_EQ(chunks, 0u);
  // A caller that declines the body gets the head, even though the body would have been too large.
  handlers.on_head = [](const http::ResponseHead&) { return false; };
  const auto head = http::get(server_.url("/sized/4000"), options, handlers);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  // A redirect's own body is skipped, not counted, and the redirect followed.
  const auto moved = http::get_all(server_.url("/redirect-with-body"), options);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->body, "hello");
}

TEST_F(Http, RedirectFromHttpsToPlainHttpOnlyWhenAllowed) {
  auto options = trusting();
  // By default a redirect from https to plain http is followed; https_redirects_only refuses it.
  auto followed = http::get_all(server_.url("/to-plain"), options);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->body, "plain hello");
  options.https_redirects_only = true;
  auto refused = http::get_all(server_.url("/to-plain"), options);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("refused redirect"), std::string::npos);
}

// Authorization reaches the host it was set for but is dropped after a redirect to another host
// name, even when that name leads to the same server.
TEST_F(Http, CredentialsStayWithTheirHost) {
  http::Options options;
  options.headers = {{"Authorization", "Bearer secret"}};
  ASSERT_TRUE(http::get_all(plain_.url("/hello"), options));
  EXPECT_EQ(seen_authorization_, "Bearer secret");
  auto moved = http::get_all(plain_.url("/to-other-host"), options);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->body, "plain hello");
  EXPECT_EQ(seen_authorization_, "");
}

TEST_F(Http, ProxyFromTheOptionOrTheEnvironment) {
  test::TestServer proxy(false);
  std::string proxied_target;
  // The proxy answers every path and records the Host header plus path, which shows which target
  // the client asked the proxy for.
  proxy.routes().Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    proxied_target = request.get_header_value("Host") + request.path;
    response.set_content("via proxy", "text/plain");
  });
  proxy.start();
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());

  http::Options configured;
  configured.proxy = proxy_url;
  // The host name never needs to resolve, since the request goes to the proxy.
  auto response = http::get_all("http://updates.test/latest.json", configured);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "via proxy");
  EXPECT_NE(proxied_target.find("updates.test"), std::string::npos);

  ::setenv("http_proxy", proxy_url.c_str(), 1);
  proxied_target.clear();
  // With no proxy option set, the http_proxy environment variable is used.
  auto from_env = http::get_all("http://updates.test/env.json", http::Options{});
  http::Options direct;
  // no_proxy in the options bypasses the proxy from the environment.
  direct.no_proxy = true;
  auto bypass = http::get_all(plain_.url("/hello", "127.0.0.1"), direct);
  ::unsetenv("http_proxy");
  // The assertions come after unsetenv, so a failure here cannot leave http_proxy set for later
  // tests.
  ASSERT_TRUE(from_env) << from_env.error().message;
  EXPECT_NE(proxied_target.find("env.json"), std::string::npos);
  ASSERT_TRUE(bypass) << bypass.error().message;
  EXPECT_EQ(bypass->body, "plain hello");

  // no_proxy as curl reads it: "*", addresses and ranges, and names that match
  // themselves and their subdomains (a leading dot aside) but no other suffix.
  struct NoProxyCase {
    const char* no_proxy;
    const char* host;
    bool proxied;
  };
  const NoProxyCase cases[] = {
      {"*", "127.0.0.1", false},           {"example.com, 127.0.0.1", "127.0.0.1", false},
      {"127.0.0.0/8", "127.0.0.1", false}, {"10.0.0.0/8", "127.0.0.1", true},
      {"localhost", "localhost", false},   {".localhost", "localhost", false},
      {"host", "localhost", true},
  };
  ::setenv("http_proxy", proxy_url.c_str(), 1);
  for (const auto& [no_proxy, host, proxied] : cases) {
    ::setenv("no_proxy", no_proxy, 1);
    auto answer = http::get_all(plain_.url("/hello", host), http::Options{});
    ASSERT_TRUE(answer) << no_proxy << ": " << answer.error().message;
    EXPECT_EQ(answer->body, proxied ? "via proxy" : "plain hello") << no_proxy << " " << host;
  }
  ::unsetenv("no_proxy");
  ::unsetenv("http_proxy");
}

TEST_F(Http, ASilentServerIsCutOffAndARequestCanBeCancelled) {
  auto options = trusting();
  // With low_speed_time at 1 s the stalled body is cut off as too slow, well within the server's 5
  // s stall and the 4 s bound below.
  options.low_speed_time = 1s;
  const auto started = std::chrono::steady_clock::now();
  auto slow = http::get_all(server_.url("/stall"), options);
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().message.find("too slow"), std::string::npos) << slow.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

  auto limited = trusting();
  // The overall timeout of 300 ms ends the request even though one byte has already arrived.
  limited.timeout = 300ms;
  auto timed_out = http::get_all(server_.url("/stall"), limited);
  ASSERT_FALSE(timed_out);
  EXPECT_NE(timed_out.error().message.find("timed out"), std::string::npos)
      << timed_out.error().message;

  std::stop_source stop;
  // Requests a stop after 200 ms while get_all is blocked on the stalled body, so the request ends
  // as cancelled.
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  auto cancelled = http::get_all(server_.url("/stall"), trusting(), {}, stop.get_token());
  // Joined before the assertions, because a std::thread destroyed while still joinable calls
  // std::terminate.
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_NE(cancelled.error().message.find("cancelled"), std::string::npos);
}

TEST(HttpOptions, ValidationBeforeAnyRequest) {
  // Returns true when validate rejects the options after change is applied. All of these checks
  // happen before any request is made.
  const auto invalid = [](auto change) {
    http::Options options;
    change(options);
    return !http::validate(options);
  };
  // CR and LF in a header value are refused, as are header names with a space or empty names. A
  // proxy must be a URL with a supported scheme: socks5h passes and ftp does not. An empty header
  // value is allowed.
  EXPECT_TRUE(invalid([](http::Options& o) { o.headers = {{"X-A", "a\r\nInjected: 1"}}; }));
  EXPECT_TRUE(invalid([](http::Options& o) { o.headers = {{"Bad Name", "v"}}; }));
  EXPECT_TRUE(invalid([](http::Options& o) { o.headers = {{"", "v"}}; }));
  EXPECT_TRUE(invalid([](http::Options& o) { o.proxy = "not a url"; }));
  EXPECT_TRUE(invalid([](http::Options& o) { o.proxy = "ftp://proxy.example:21"; }));
  EXPECT_FALSE(invalid([](http::Options& o) { o.proxy = "socks5h://127.0.0.1:1080"; }));
  EXPECT_FALSE(invalid([](http::Options& o) { o.headers = {{"X-Empty", ""}}; }));
  // Schemes other than the supported ones are refused by get_all itself.
  auto refused = http::get_all("file:///etc/passwd", http::Options{});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("unsupported URL scheme"), std::string::npos);
}

TEST(HttpText, ReasonPhrasesAndContentLength) {
  // Known codes get their reason phrase; an unknown code such as 599 is given as the bare number.
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
  EXPECT_EQ(http::status_text(599), "599");
  // Only decimal digits are read, with one optional leading '+', up to 18446744073709551615. One
  // more overflows and gives no value. Empty text, a lone sign, a minus, trailing space, hex and
  // commas give no value too.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> lengths = {
      {"0", 0},
      {"1234", 1234},
      {"+12", 12},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1,2", std::nullopt},
  };
  for (const auto& [text, value] : lengths)
    EXPECT_EQ(http::parse_content_length(text), value) << text;
}
