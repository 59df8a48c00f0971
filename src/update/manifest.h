// The release manifest that an update endpoint serves.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.h"
#include "support/semver.h"

namespace morvane::update {

struct Download {
  std::string url;  // absolute, as the URL parser writes it
  std::string signature;
};

struct ReleaseManifest {
  Version version;  // leading "v"s removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339 text, as given
  // Present: downloads by platform key. Absent: `single` serves every platform.
  std::optional<std::map<std::string, Download, std::less<>>> platforms;
  std::optional<Download> single;

  // The download for one platform key, if the manifest has one.
  std::optional<Download> download_for(std::string_view key) const;
};

Result<ReleaseManifest> parse_manifest(const nlohmann::json& value);

// RFC 3339 date-time: full-date "T" full-time, with calendar-valid days.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace morvane::update
