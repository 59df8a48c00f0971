#include <gtest/gtest.h>

#include "app/link_policy.h"

namespace morvane::app {
namespace {

struct Case {
  const char* service_host;  // as parsed from the front-end URL
  const char* url;
  bool in_window;
};

class InWindowRule : public ::testing::TestWithParam<Case> {};

TEST_P(InWindowRule, Decides) {
  const Case& c = GetParam();
  auto url = Url::parse(c.url);
  ASSERT_TRUE(url) << c.url;
  EXPECT_EQ(is_in_window(*url, c.service_host), c.in_window) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InWindowRule,
    ::testing::Values(
        // The service host, whatever the case, port, path or scheme (http or https).
        Case{"localhost", "https://localhost:47443/desk", true},
        Case{"localhost", "HTTPS://LocalHost/desk?x=1#y", true},
        Case{"localhost", "https://localhost:8443/", true},
        Case{"localhost", "http://localhost:47080/desk", true},
        Case{"localhost", "https://user:pw@localhost/", true},
        Case{"service.example", "https://SERVICE.example./", false},  // trailing dot: another host
        Case{"service.example", "https://service.example/a", true},
        // Other hosts, subdomains and look-alikes go out.
        Case{"localhost", "https://sub.localhost:47443/desk", false},
        Case{"localhost", "https://example.org/", false},
        Case{"localhost", "https://localhost@example.org/", false},
        Case{"localhost", "https://127.0.0.1:47443/desk", false},
        Case{"service.example", "https://example/", false},
        Case{"service.example", "https://xservice.example/", false},
        Case{"service.example", "http://service.example.evil.test/", false},
        // IPv6 hosts compare in their serialised form.
        Case{"[::1]", "https://[0:0::1]:47443/", true}, Case{"[::1]", "http://[::2]/", false},
        // mailto and tel carry no host: always out.
        Case{"localhost", "mailto:desk@localhost", false},
        Case{"localhost", "MAILTO:someone@example.org", false},
        Case{"localhost", "tel:+15555550100", false},
        // Every other scheme stays in the window.
        Case{"localhost", "about:blank", true},
        Case{"localhost", "blob:https://example.org/0b3d", true},
        Case{"localhost", "data:text/html,hi", true}, Case{"localhost", "file:///etc/hosts", true},
        Case{"localhost", "javascript:void(0)", true},
        Case{"localhost", "wss://example.org/socket", true},
        Case{"localhost", "ftp://example.org/", true}));

}  // namespace
}  // namespace morvane::app
