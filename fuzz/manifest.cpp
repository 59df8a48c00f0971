// The release manifest (JSON text as an update endpoint serves it).
// Checks: an accepted manifest has a printable version, absolute download URLs in the URL
// parser's form and an RFC 3339 date; written back as JSON it parses to the same manifest.
#include "update/manifest.h"
#include "fuzz_support.h"
#include "support/url.h"

namespace {

using namespace morvane;
using Json = nlohmann::json;

// Builds the {"url", "signature"} object that serves as a platform entry in the platforms form and
// is merged into the top level in the single form.
Json download_json(const update::Download& download) {
  return Json{{"url", download.url}, {"signature", download.signature}};
}

// The URL must parse and serialize back to exactly the stored text, so an accepted manifest holds
// its URLs already in the parser's own form.
void check_download(const update::Download& download) {
  auto url = Url::parse(download.url);
  FUZZ_CHECK(url && url->href() == download.url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = morvane::fuzz::as_text(data, size);
  (void)update::is_rfc3339_date_time(text);
  Json value;
  try {
    value = Json::parse(text);
  } catch (const Json::exception&) {
    return 0;
  }
  // A rejected manifest must still explain itself with a non-empty message.
  auto manifest = update::parse_manifest(value);
  if (!manifest) {
    FUZZ_CHECK(!manifest.error().message.empty());
    return 0;
  }

  // The version must print to a text that parses back to an equal version.
  auto version = Version::parse(manifest->version.to_string());
  FUZZ_CHECK(version && *version == manifest->version);
  if (manifest->pub_date) FUZZ_CHECK(update::is_rfc3339_date_time(*manifest->pub_date));
  // Exactly one of the platforms map and the single download is present in an accepted manifest.
  FUZZ_CHECK(manifest->platforms.has_value() != manifest->single.has_value());

  // The manifest is rebuilt only from the fields it kept, so any other keys in the input are left
  // out before it is parsed a second time.
  Json written{{"version", manifest->version.to_string()}};
  if (manifest->notes) written["notes"] = *manifest->notes;
  if (manifest->pub_date) written["pub_date"] = *manifest->pub_date;
  if (manifest->platforms) {
    written["platforms"] = Json::object();
    for (const auto& [key, download] : *manifest->platforms) {
      check_download(download);
      FUZZ_CHECK(manifest->download_for(key)->url == download.url);
      written["platforms"][key] = download_json(download);
    }
  } else {
    check_download(*manifest->single);
    // In the single form, the property expects a platform key such as "linux-x86_64" to resolve to
    // that one download.
    FUZZ_CHECK(manifest->download_for("linux-x86_64")->url == manifest->single->url);
    // update() merges "url" and "signature" into the top level beside "version", which is the
    // single form's layout.
    written.update(download_json(*manifest->single));
  }

  auto again = update::parse_manifest(written);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->version == manifest->version);
  FUZZ_CHECK(again->notes == manifest->notes);
  FUZZ_CHECK(again->pub_date == manifest->pub_date);
  FUZZ_CHECK(again->single.has_value() == manifest->single.has_value());
  if (manifest->single) {
    FUZZ_CHECK(again->single->url == manifest->single->url);
    FUZZ_CHECK(again->single->signature == manifest->single->signature);
  } else {
    // Platform maps are compared by size first, then each key is looked up through download_for,
    // so a lost or altered entry fails here.
    FUZZ_CHECK(again->platforms->size() == manifest->platforms->size());
    for (const auto& [key, download] : *manifest->platforms) {
      const auto found = again->download_for(key);
      FUZZ_CHECK(found && found->url == download.url && found->signature == download.signature);
    }
  }
  return 0;
}
