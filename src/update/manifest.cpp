/*
 * Parses a release manifest JSON object into a ReleaseManifest and checks RFC 3339 date-times.
 * parse_manifest hands the JSON to the internal parse. parse reads the version, falling back to
 * "name", then the optional notes and pub_date. It then reads either a "platforms" map of per-key
 * downloads or one top-level url and signature pair, stopping at the first problem. read_download
 * and optional_string do the per-field checks, digits and days_in_month support the date checker,
 * and download_for later picks a download from whichever form was read.
 */
#include "update/manifest.h"

#include "support/url.h"

namespace morvane::update {
namespace {

using Json = nlohmann::json;

// Reads `count` ASCII digits at `pos` as a number.
std::optional<int> digits(std::string_view text, size_t pos, size_t count) {
  // A range past the end counts as failure, which is how the date checker rejects text that is too
  // short without reading beyond it. At most four digits are read, so the int cannot overflow.
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not, so February 1900 gets 28 days. The
// caller has already checked that month is 1 to 12, so the table index is in range.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

Result<std::optional<std::string>> optional_string(const Json& object, const char* key) {
  const auto found = object.find(key);
  // An explicit null counts the same as a missing key.
  if (found == object.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) return fail(std::string("\"") + key + "\" must be a string");
  return found->get<std::string>();
}

Result<Download> read_download(const Json& object, std::string_view where) {
  const auto url = object.find("url");
  const auto signature = object.find("signature");
  if (url == object.end()) return fail(std::string(where) + " has no \"url\"");
  if (signature == object.end()) return fail(std::string(where) + " has no \"signature\"");
  if (!url->is_string()) return fail(std::string(where) + ": \"url\" must be a string");
  if (!signature->is_string()) {
    return fail(std::string(where) + ": \"signature\" must be a string");
  }
  // The kept url is the parser's href, so its text may differ from what the manifest wrote.
  auto parsed = Url::parse(url->get<std::string>());
  if (!parsed) return fail(std::string(where) + ": \"url\" is not an absolute URL");
  return Download{parsed->href(), signature->get<std::string>()};
}

Result<ReleaseManifest> parse(const Json& value) {
  if (!value.is_object()) return fail("the manifest is not a JSON object");
  ReleaseManifest manifest;

  auto version = value.find("version");
  // "name" is read only when "version" is absent; if both exist, "name" is ignored.
  if (version == value.end()) version = value.find("name");
  if (version == value.end()) return fail("\"version\" is missing");
  if (!version->is_string()) return fail("\"version\" must be a string");
  const auto version_text = version->get<std::string>();
  auto parsed = Version::parse(strip_leading_v(version_text));
  if (!parsed) return fail("\"version\" is not a semantic version: \"" + version_text + "\"");
  manifest.version = std::move(*parsed);

  auto notes = optional_string(value, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);

  auto date = optional_string(value, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date && !is_rfc3339_date_time(**date)) {
    return fail("\"pub_date\" is not an RFC 3339 date-time: \"" + **date + "\"");
  }
  manifest.pub_date = std::move(*date);

  const auto platforms = value.find("platforms");
  if (platforms != value.end()) {
    if (!platforms->is_object()) return fail("\"platforms\" must be an object");
    // Once "platforms" exists, the top-level url and signature are not read and `single` stays
    // empty; an empty object gives an empty map.
    manifest.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      const std::string where = "platform \"" + key + "\"";
      if (!entry.is_object()) return fail(where + " must be an object");
      auto download = read_download(entry, where);
      if (!download) return std::unexpected(download.error());
      manifest.platforms->emplace(key, std::move(*download));
    }
  } else {
    auto download = read_download(value, "the manifest");
    if (!download) return std::unexpected(download.error());
    manifest.single = std::move(*download);
  }
  return manifest;
}

}  // namespace

std::optional<Download> ReleaseManifest::download_for(std::string_view key) const {
  if (platforms) {
    const auto found = platforms->find(key);
    // With a platform map, a missing key yields nothing; it does not fall back to `single`.
    if (found == platforms->end()) return std::nullopt;
    return found->second;
  }
  return single;
}

Result<ReleaseManifest> parse_manifest(const nlohmann::json& value) {
  auto manifest = parse(value);
  // Every parse error gets the same "invalid release manifest: " prefix here.
  if (!manifest) return fail("invalid release manifest: " + manifest.error().message);
  return manifest;
}

bool is_rfc3339_date_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  // The seconds field needs at least 19 characters, so once these reads succeed the separator
  // indexes below are in range.
  if (!year || !month || !day || !hour || !minute || !second) return false;
  if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return false;
  if (*hour > 23 || *minute > 59 || *second > 60) return false;

  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    // A fraction needs at least one digit but may have any number of them.
    const size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  if (pos >= text.size()) return false;
  int offset_minutes = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    // The digits read at pos+4 prove six characters remain, so text[pos+3] is in range; offsets
    // must be exactly "+HH:MM" or "-HH:MM".
    const auto off_hour = digits(text, pos + 1, 2), off_minute = digits(text, pos + 4, 2);
    if (!off_hour || !off_minute || text[pos + 3] != ':' || *off_hour > 23 || *off_minute > 59) {
      return false;
    }
    offset_minutes = (*off_hour * 60 + *off_minute) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return false;
  }
  if (pos != text.size()) return false;
  // A leap second falls at 23:59:60 UTC only.
  if (*second == 60) {
    // Local minutes minus the offset, wrapped into 0 to 1439: 00:59:60+01:00 gives 59 - 60 = -1,
    // which wraps to 1439 (23:59), so it is accepted.
    const int utc = ((*hour * 60 + *minute - offset_minutes) % 1440 + 1440) % 1440;
    if (utc != 23 * 60 + 59) return false;
  }
  return true;
}

}  // namespace morvane::update
