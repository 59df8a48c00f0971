// A small HTTP(S) GET client on libsoup 3 (TLS through GIO): system trust store, proxy
// environment variables, redirects, streaming reads, cancellation. Safe to use from any
// thread; every request has its own main context, session and connection state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.h"

namespace morvane::http {

// One PEM certificate (or bundle) trusted for requests to one host only. For that host
// it replaces the system trust store; other hosts keep the system trust store.
struct HostTrust {
  std::string host;  // "name" (any port) or "name:port"
  std::string pem;
};

struct Options {
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, in order
  std::string user_agent;
  std::optional<std::chrono::milliseconds> timeout;  // whole request, redirects included
  std::optional<std::string> proxy;                  // carries every request when set
  bool no_proxy = false;  // no proxy at all; neither set: the proxy environment variables
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::optional<HostTrust> extra_trust;
  int max_redirects = 10;
  bool https_redirects_only = false;  // refuse a redirect to any scheme but https
  // A transfer slower than this many bytes per second for this long is aborted, so a
  // silent server cannot hold a request forever.
  long low_speed_limit = 1;
  std::chrono::seconds low_speed_time{300};
  // A body the caller reads fails once it would exceed this many bytes (at once when
  // its Content-Length says so), so an endless body cannot fill memory. A redirect's
  // body is never read.
  std::optional<std::uint64_t> max_body_bytes;
};

// Header names lower-cased, values without surrounding white space; a repeated
// header keeps its last value.
using Headers = std::map<std::string, std::string>;

struct ResponseHead {
  long status = 0;
  Headers headers;
  std::string url;  // after redirects
};

struct Handlers {
  // Called once with the final response's head, before any body chunk (also for an
  // empty body). Return false to stop without reading the body.
  std::function<bool(const ResponseHead&)> on_head;
  // Called for each body chunk. Return false to stop reading.
  std::function<bool(std::span<const std::uint8_t>)> on_chunk;
};

// Checks what can be checked before a request: header syntax, proxy URL.
Result<void> validate(const Options& options);

// Sends a GET request and streams the response to `handlers`. A stop requested through
// `stop` aborts the request with an error. A handler that returns false ends the
// request successfully; the returned head tells what was received.
Result<ResponseHead> get(std::string_view url, const Options& options, const Handlers& handlers,
                         std::stop_token stop = {});

struct Response {
  ResponseHead head;
  std::string body;
};
// Reads the whole body when `want_body` accepts the head; otherwise the body is empty.
Result<Response> get_all(std::string_view url, const Options& options,
                         const std::function<bool(const ResponseHead&)>& want_body = {},
                         std::stop_token stop = {});

// The standard reason phrase of a status code ("Not Found"); empty when unknown.
std::string_view reason_phrase(long status);
// "404 Not Found", or "599" when the code has no standard phrase.
std::string status_text(long status);

// A Content-Length value counts only as a plain decimal: an optional '+' and ASCII
// digits that fit 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// True when `headers` hold `name`, compared without regard to letter case.
bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name);

}  // namespace morvane::http
