#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <mutex>

namespace morvane::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string take_curl_string(char* text) {
  std::string out = text ? text : "";
  curl_free(text);
  return out;
}

struct UrlParts {
  std::string scheme, host, port;
};

Result<UrlParts> split_url(std::string_view url, unsigned int flags = 0) {
  CurlUrl handle(curl_url(), &curl_url_cleanup);
  if (!handle) return fail("out of memory");
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) {
    return fail("not a valid URL");
  }
  UrlParts parts;
  char* part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    parts.scheme = lower(take_curl_string(part));
  }
  part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    parts.host = lower(take_curl_string(part));
  }
  part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    parts.port = take_curl_string(part);
  }
  return parts;
}

// The URL without user name and password, for error messages.
std::string display_url(std::string_view url) {
  CurlUrl handle(curl_url(), &curl_url_cleanup);
  const std::string text(url);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return text;
  }
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  char* out = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return text;
  return take_curl_string(out);
}

// Where a redirect points: its Location resolved against the URL that answered. The
// redirect's body is not read, so libcurl's own redirect URL is not available.
std::optional<std::string> redirect_target(const std::string& base, const std::string& location) {
  CurlUrl handle(curl_url(), &curl_url_cleanup);
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), flags) != CURLUE_OK) {
    return std::nullopt;
  }
  char* out = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  return take_curl_string(out);
}

bool trust_applies(const HostTrust& trust, const UrlParts& parts) {
  const std::string wanted = lower(trust.host);
  return wanted == parts.host || wanted == parts.host + ":" + parts.port;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one request hop, shared with libcurl's callbacks.
struct Hop {
  const Handlers* handlers = nullptr;
  std::stop_token stop;
  CURL* curl = nullptr;
  bool may_redirect = false;
  std::optional<std::uint64_t> max_body;

  Headers headers;
  bool head_done = false;
  bool is_redirect = false;
  bool stopped_by_handler = false;
  bool cancelled = false;
  bool too_large = false;
  std::uint64_t body_bytes = 0;
  ResponseHead head;

  // Decides, once per hop, whether this response is a redirect to follow or the final
  // response to hand to the caller. False stops the transfer.
  bool finish_head() {
    if (head_done) return !stopped_by_handler && !too_large;
    head_done = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (may_redirect && is_redirect_status(status) && headers.contains("location")) {
      is_redirect = true;
      return true;
    }
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    head.status = status;
    head.headers = headers;
    head.url = effective ? effective : "";
    if (handlers->on_head && !handlers->on_head(head)) {
      stopped_by_handler = true;
      return false;
    }
    // A body the caller wants fails at once when its announced size is over the limit.
    if (const auto length = headers.find("content-length"); max_body && length != headers.end()) {
      if (const auto size = parse_content_length(length->second); size && *size > *max_body) {
        too_large = true;
      }
    }
    return !too_large;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    hop.headers.clear();  // a new response (after 1xx) starts
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    hop.headers[lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  if (!hop.finish_head()) return 0;
  // A redirect's own body is not wanted: stop at its first byte, since a body that
  // never ends would otherwise hold the request at full speed forever.
  if (hop.is_redirect) return 0;
  if (hop.max_body && length > *hop.max_body - hop.body_bytes) {
    hop.too_large = true;
    return 0;
  }
  hop.body_bytes += length;
  if (hop.handlers->on_chunk &&
      !hop.handlers->on_chunk({reinterpret_cast<const std::uint8_t*>(data), length})) {
    hop.stopped_by_handler = true;
    return 0;
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& hop = *static_cast<Hop*>(user);
  if (hop.stop.stop_requested()) {
    hop.cancelled = true;
    return 1;
  }
  return 0;
}

std::string header_line(const std::string& name, const std::string& value) {
  // libcurl drops a header given as "Name:"; "Name;" sends it with an empty value.
  return value.empty() ? name + ";" : name + ": " + value;
}

}  // namespace

Result<void> validate(const Options& options) {
  for (const auto& [name, value] : options.headers) {
    if (name.empty() || !std::ranges::all_of(name, is_token_char)) {
      return fail("invalid HTTP header name \"" + name + "\"");
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return fail("invalid value for HTTP header \"" + name + "\"");
    }
  }
  if (options.proxy) {
    auto parts = split_url(*options.proxy, CURLU_NON_SUPPORT_SCHEME);
    static constexpr std::array<std::string_view, 6> schemes{"http",    "https",  "socks4",
                                                             "socks4a", "socks5", "socks5h"};
    if (!parts || parts->host.empty() ||
        std::ranges::find(schemes, parts->scheme) == schemes.end()) {
      return fail("invalid proxy URL");
    }
  }
  if (options.max_redirects < 0) return fail("invalid redirect limit");
  return {};
}

Result<ResponseHead> get(std::string_view url, const Options& options, const Handlers& handlers,
                         std::stop_token stop) {
  if (auto valid = validate(options); !valid) return std::unexpected(valid.error());
  global_init();

  const auto started = std::chrono::steady_clock::now();
  std::string current(url);
  auto headers = options.headers;
  std::optional<UrlParts> previous;

  for (int redirects = 0;; ++redirects) {
    const std::string shown = display_url(current);
    auto parts = split_url(current);
    if (!parts) return fail("invalid URL " + shown);
    if (parts->scheme != "http" && parts->scheme != "https") {
      return fail("unsupported URL scheme in " + shown);
    }
    // Credentials meant for one host are not handed to another.
    if (previous && (previous->host != parts->host || previous->port != parts->port)) {
      std::erase_if(headers, [](const auto& header) {
        return equal_ignoring_case(header.first, "authorization") ||
               equal_ignoring_case(header.first, "cookie");
      });
    }

    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy) return fail("cannot create an HTTP client");
    CURL* curl = easy.get();
    Slist header_list(nullptr, &curl_slist_free_all);
    for (const auto& [name, value] : headers) {
      curl_slist* grown = curl_slist_append(header_list.get(), header_line(name, value).c_str());
      if (!grown) return fail("out of memory");
      (void)header_list.release();
      header_list.reset(grown);
    }

    Hop hop;
    hop.handlers = &handlers;
    hop.stop = stop;
    hop.curl = curl;
    hop.may_redirect = true;  // the limit is checked once the redirect is known
    hop.max_body = options.max_body_bytes;
    std::array<char, CURL_ERROR_SIZE> error{};

    curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error.data());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, hop by hop
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // Larger reads mean fewer callbacks on installer-sized bodies.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_limit);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(options.low_speed_time.count()));
    if (options.timeout) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      const auto left = std::max<long long>(1, (*options.timeout - spent).count());
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    if (options.no_proxy) {
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else if (options.proxy) {
      curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy->c_str());
      curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    }
    // "Any certificate" includes one made out for another host.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST,
                     options.accept_invalid_certs || options.accept_invalid_hostnames ? 0L : 2L);
    curl_blob blob{};
    if (options.extra_trust && trust_applies(*options.extra_trust, *parts)) {
      blob.data = const_cast<char*>(options.extra_trust->pem.data());
      blob.len = options.extra_trust->pem.size();
      blob.flags = CURL_BLOB_NOCOPY;
      curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(curl);
    const auto too_large = [&] {
      return fail("the response from " + shown + " is larger than the limit of " +
                  std::to_string(*options.max_body_bytes) + " bytes");
    };
    if (hop.cancelled || stop.stop_requested()) return fail("request to " + shown + " cancelled");
    if (hop.too_large) return too_large();
    if (hop.stopped_by_handler) return hop.head;
    const bool skipped_redirect_body = hop.is_redirect && code == CURLE_WRITE_ERROR;
    if (code != CURLE_OK && !skipped_redirect_body) {
      const std::string reason = error[0] ? std::string(error.data()) : curl_easy_strerror(code);
      return fail("request to " + shown + " failed: " + reason);
    }
    // An empty body: the head was not delivered yet.
    if (!hop.finish_head()) {
      if (hop.too_large) return too_large();
      return hop.head;
    }
    if (!hop.is_redirect) return hop.head;

    auto next = redirect_target(current, hop.headers["location"]);
    if (!next) return fail("redirect without a usable location from " + shown);
    if (redirects >= options.max_redirects) return fail("too many redirects from " + shown);
    std::string target = std::move(*next);
    auto target_parts = split_url(target);
    if (!target_parts || (target_parts->scheme != "https" &&
                          (options.https_redirects_only || target_parts->scheme != "http"))) {
      return fail("refused redirect from " + shown + " to " + display_url(target));
    }
    previous = *parts;
    current = std::move(target);
  }
}

Result<Response> get_all(std::string_view url, const Options& options,
                         const std::function<bool(const ResponseHead&)>& want_body,
                         std::stop_token stop) {
  Response response;
  Handlers handlers;
  handlers.on_head = [&](const ResponseHead& head) { return !want_body || want_body(head); };
  handlers.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    response.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  };
  auto head = get(url, options, handlers, std::move(stop));
  if (!head) return std::unexpected(head.error());
  response.head = std::move(*head);
  return response;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

std::string status_text(long status) {
  std::string text = std::to_string(status);
  if (const auto phrase = reason_phrase(status); !phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

bool has_header(const std::vector<std::pair<std::string, std::string>>& headers,
                std::string_view name) {
  return std::ranges::any_of(
      headers, [&](const auto& header) { return equal_ignoring_case(header.first, name); });
}

}  // namespace morvane::http
