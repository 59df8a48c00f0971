// Canonicalization of URL Pattern component text: each function gives the
// form the URL parser would give that component, or an error when the URL
// parser would reject it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace morvane::url_pattern_detail {

bool is_special_scheme(std::string_view scheme);
// The scheme's default port as text ("443"), empty when it has none.
std::string_view default_port(std::string_view scheme);

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// With a protocol, that protocol's default port canonicalizes to "".
Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol);
Result<std::string> canonicalize_port_alone(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

}  // namespace morvane::url_pattern_detail
