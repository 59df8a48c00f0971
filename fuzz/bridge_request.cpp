// The protocol transport's request parser. Input: the request URI on the first line, then
// "name: value" header lines up to an empty line, then the body (names are lower-cased,
// as the web view hands them over).
// Checks: an accepted request keeps its headers, takes its ids from the id headers and
// carries the body as given for octet streams.
#include <algorithm>

#include "bridge/request.h"
#include "fuzz_support.h"

namespace {

using namespace morvane;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

shell::SchemeRequest request_from(std::string_view text) {
  shell::SchemeRequest request;
  request.method = "POST";
  auto line_end = text.find('\n');
  request.uri = std::string(text.substr(0, line_end));
  text = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
  while (!text.empty()) {
    line_end = text.find('\n');
    const std::string_view line = text.substr(0, line_end);
    text = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers[lower(line.substr(0, colon))] = std::string(value);
  }
  request.body.assign(text.begin(), text.end());
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = request_from(morvane::fuzz::as_text(data, size));
  auto call = bridge::parse_scheme_request(request);
  if (!call) {
    FUZZ_CHECK(!call.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(call->headers == request.headers);
  FUZZ_CHECK(call->invoke_key == request.headers.at("morvane-invoke-key"));
  FUZZ_CHECK(call->origin == request.headers.at("origin"));
  FUZZ_CHECK(bridge::parse_u32(request.headers.at("morvane-callback")) == call->callback);
  FUZZ_CHECK(bridge::parse_u32(request.headers.at("morvane-error")) == call->error);
  if (const auto* bytes = std::get_if<shell::Bytes>(&call->body)) {
    FUZZ_CHECK(*bytes == request.body);
  }
  return 0;
}
