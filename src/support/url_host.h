// The URL host parser: domains (through ICU's UTS #46), IPv4, IPv6 and
// opaque hosts. Internal to the URL parser.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "support/url.h"

namespace morvane::url_detail {

// Parses `input` as the host of a special URL (`special`) or as an opaque
// host, and appends its serialization to `out`. On failure the reason is a
// static text and `out` may hold a partial host; the caller discards it.
std::expected<HostKind, const char*> parse_host(std::string_view input, bool special,
                                                std::string& out);

// Domain to ASCII, appended to `out`; false when the domain is invalid.
bool domain_to_ascii(std::string_view domain, bool be_strict, std::string& out);

}  // namespace morvane::url_detail
