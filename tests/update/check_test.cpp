// The update check against release manifests served over TLS on loopback.
#include <gtest/gtest.h>

#include <httplib.h>

#include <map>
#include <mutex>

#include "test_support.h"
#include "update/updater.h"

using namespace morvane;
using namespace morvane::update;

namespace {

// One prepared answer for a path. The body is sent as JSON only when it is not empty, so a bare
// status such as 204 goes out with no content.
struct Canned {
  int status = 200;
  std::string body;
};

// Runs a TLS test server whose catch-all route records each request and answers from canned_ by
// path. Paths with nothing prepared get 404. The fields below are written from the server's
// threads and read from the test, so every access holds mutex_.
class Check : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before the catch-all route, so a request here is answered with a redirect and is
    // not recorded in requested_.
    server_.routes().Get("/to-plain", [](const httplib::Request&, httplib::Response& response) {
      // The target is plain http on a port nothing listens on; the tests only need the redirect
      // itself to be refused before anything is fetched there.
      response.set_redirect("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/m");
    });
    server_.routes().Get(".*",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           std::lock_guard lock(mutex_);
                           // target keeps the query string, which the template test compares. The
                           // lookup below uses path, which has no query.
                           requested_.push_back(request.target);
                           accept_ = request.get_header_value("Accept");
                           agent_ = request.get_header_value("User-Agent");
                           const auto found = canned_.find(request.path);
                           if (found == canned_.end()) {
                             response.status = 404;
                             return;
                           }
                           response.status = found->second.status;
                           if (!found->second.body.empty())
                             response.set_content(found->second.body, "application/json");
                         });
    server_.start();
  }

  // Replaces any answer prepared earlier for the same path, which lets a loop serve "/m" again
  // with a different manifest each time.
  void serve(const std::string& path, int status, std::string body = {}) {
    std::lock_guard lock(mutex_);
    canned_[path] = {status, std::move(body)};
  }
  void serve_manifest(const std::string& path, const nlohmann::json& manifest) {
    serve(path, 200, manifest.dump());
  }
  // Returns a copy taken under the lock, so the caller can compare it while the server keeps
  // running.
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }

  // Builds an Updater for the given endpoints with current version 1.2.0 and an executable under
  // /opt/morvane. The test CA is trusted for the host name "localhost" only. A failure from create
  // is reported through EXPECT_TRUE along with its message.
  Updater updater(const std::vector<std::string>& endpoints) {
    Environment env;
    for (const auto& endpoint : endpoints) env.settings.endpoints.push_back(*Url::parse(endpoint));
    // The check never verifies the installer signature, so any public key text will do here.
    env.settings.pubkey = "unused here";
    env.app_name = "Morvane";
    env.current_version = *Version::parse("1.2.0");
    env.trust = http::HostTrust{"localhost", test::test_pki().ca_pem};
    env.executable = "/opt/morvane/morvane";
    env.args = {"/opt/morvane/morvane"};
    auto made = Updater::create(std::move(env));
    EXPECT_TRUE(made) << made.error().message;
    return *made;
  }
  std::string url(const std::string& path) { return server_.url(path); }

  // The version text is passed through unchanged, so callers can give prefixed forms such as
  // "v1.3.0". The only platform entry is "windows-x86_64".
  static nlohmann::json manifest(const std::string& version) {
    return {
        {"version", version},
        {"pub_date", "2024-05-01T12:30:00Z"},
        {"notes", "Notes"},
        {"platforms",
         {{"windows-x86_64", {{"url", "https://cdn.example/plain.exe"}, {"signature", "plain"}}}}}};
  }

  test::TestServer server_;
  std::mutex mutex_;
  std::map<std::string, Canned> canned_;
  std::vector<std::string> requested_;
  std::string accept_, agent_;
};

}  // namespace

// Expects the leading "v" to be dropped from "v1.3.0" and executable_dir to be the folder of the
// executable. raw_json must equal the whole manifest. Accept defaults to application/json, and the
// User-Agent is built from the current version.
TEST_F(Check, FindsANewerReleaseWithItsDetails) {
  serve_manifest("/latest.json", manifest("v1.3.0"));
  auto found = check(updater({url("/latest.json")}));
  ASSERT_TRUE(found) << found.error().message;
  // found holds either an error or an optional update. The first assertion rules out an error;
  // this one requires that an update is present.
  ASSERT_TRUE(*found);
  const AvailableUpdate& update = **found;
  EXPECT_EQ(update.current_version, "1.2.0");
  EXPECT_EQ(update.version, "1.3.0");
  EXPECT_EQ(update.date, "2024-05-01T12:30:00Z");
  EXPECT_EQ(update.notes, "Notes");
  EXPECT_EQ(update.target, "windows");
  EXPECT_EQ(update.download_url, "https://cdn.example/plain.exe");
  EXPECT_EQ(update.signature, "plain");
  EXPECT_EQ(update.raw_json, manifest("v1.3.0"));
  EXPECT_EQ(update.app_name, "Morvane");
  EXPECT_EQ(update.executable_dir, "/opt/morvane");
  EXPECT_TRUE(update.restart_after_install);
  EXPECT_EQ(accept_, "application/json");
  EXPECT_EQ(agent_, "morvane-updater/1.2.0");
}

// Each case lists endpoints in order. It gives the expected result, part of the expected error
// message, and the exact targets the server must have seen.
TEST_F(Check, EndpointOutcomesInOrder) {
  serve("/204", 204);
  serve("/500", 500, "{}");
  serve("/text", 200, "<html>not json</html>");
  serve_manifest("/valid", manifest("1.3.0"));
  serve_manifest("/invalid",
                 {{"version", "1.3.0"}, {"platforms", {{"x", {{"url", "https://a.example/"}}}}}});
  // The manifest object is the first of `levels` levels; the rest is an ignored member.
  const auto nested = [](std::size_t levels) {
    // Dropping the final closing brace lets another member be appended to the manifest object.
    auto text = manifest("1.3.0").dump();
    text.pop_back();
    // For 64 levels this appends 63 opening and 63 closing brackets; with the enclosing object
    // that gives 64 levels of nesting. For 65 it gives 65.
    return text + R"(, "x": )" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  serve("/64-deep", 200, nested(64));
  serve("/65-deep", 200, nested(65));
  // An https endpoint on a closed port fails to connect, so it never shows up in requested_.
  const std::string unreachable = "https://localhost:" + std::to_string(test::closed_port()) + "/m";

  struct Case {
    std::string name;
    std::vector<std::string> endpoints;
    enum { Update, NoUpdate, Error } outcome;
    std::string error;  // part of the message
    std::vector<std::string> requested;
  };
  // The table shows several rules. A 204 ends the search with no update. A bad status or a failed
  // connection moves on to the next endpoint. A manifest that fails validation also moves on, and
  // its error outlasts later request errors. Text that is not JSON, or nesting past 64 levels,
  // fails at once. The first valid manifest ends the search.
  const std::vector<Case> cases = {
      {"204 stops", {url("/204"), url("/valid")}, Case::NoUpdate, "", {"/204"}},
      {"404 fails", {url("/404")}, Case::Error, "no valid release manifest", {"/404"}},
      {"unreachable then valid", {unreachable, url("/valid")}, Case::Update, "", {"/valid"}},
      {"invalid then 500 keeps the manifest error",
       {url("/invalid"), url("/500")},
       Case::Error,
       "no \"signature\"",
       {"/invalid", "/500"}},
      {"unreachable then 404 keeps the request error",
       {unreachable, url("/404")},
       Case::Error,
       "failed",
       {"/404"}},
      {"invalid then valid forgets the error",
       {url("/invalid"), url("/valid")},
       Case::Update,
       "",
       {"/invalid", "/valid"}},
      {"not JSON fails at once", {url("/text"), url("/valid")}, Case::Error, "not JSON", {"/text"}},
      {"64 levels of JSON are read", {url("/64-deep")}, Case::Update, "", {"/64-deep"}},
      {"65 levels fail at once",
       {url("/65-deep"), url("/valid")},
       Case::Error,
       "nested deeper than 64 levels",
       {"/65-deep"}},
      {"a valid manifest ends the search",
       {url("/valid"), url("/204")},
       Case::Update,
       "",
       {"/valid"}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      // The server keeps running across cases, so the record of earlier requests is cleared before
      // each one.
      requested_.clear();
    }
    auto found = check(updater(c.endpoints));
    switch (c.outcome) {
      case Case::Update:
        ASSERT_TRUE(found && *found)
            << c.name << ": " << (found ? "no update" : found.error().message);
        break;
      case Case::NoUpdate:
        ASSERT_TRUE(found && !*found) << c.name;
        break;
      case Case::Error:
        ASSERT_FALSE(found) << c.name;
        EXPECT_NE(found.error().message.find(c.error), std::string::npos)
            << c.name << " -> " << found.error().message;
        break;
    }
    EXPECT_EQ(requested(), c.requested) << c.name;
  }
}

TEST_F(Check, VersionsAndDowngrades) {
  // The current version is 1.2.0. An equal version is no update, while build metadata "+1" counts
  // as newer. A pre-release of 1.2.0 is older. Parts compare as numbers, so 1.10.0 is newer. A
  // doubled "v" prefix is still read, and 1.1.0 is older.
  for (const auto& [version, wanted] :
       std::vector<std::pair<std::string, bool>>{{"1.2.0", false},
                                                 {"1.2.0+1", true},
                                                 {"1.2.0-beta.1", false},
                                                 {"1.10.0", true},
                                                 {"vv1.3.0", true},
                                                 {"1.1.0", false}}) {
    serve_manifest("/m", manifest(version));
    auto found = check(updater({url("/m")}));
    ASSERT_TRUE(found) << version << ": " << found.error().message;
    EXPECT_EQ(found->has_value(), wanted) << version;
  }
  serve_manifest("/m", manifest("1.1.0"));
  auto downgrading = updater({url("/m")});
  // The setting is changed in the environment and the Updater is rebuilt from it through create,
  // instead of using the old object as it is.
  downgrading.env.settings.allow_downgrades = true;
  downgrading = *Updater::create(downgrading.env);
  auto found = check(downgrading);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->version, "1.1.0");
}

// With no target set, "windows-x86_64-nsis" wins over "windows-x86_64", which serves as the
// fallback. An "-msi" key alone does not match, and an empty platforms object fails. The top-level
// url and signature are used only when "platforms" is absent. With a target set, only that exact
// key is taken.
TEST_F(Check, PlatformKeyChoices) {
  const nlohmann::json nsis = {{"url", "https://cdn.example/nsis.exe"}, {"signature", "n"}};
  const nlohmann::json plain = {{"url", "https://cdn.example/plain.exe"}, {"signature", "p"}};
  const auto with_platforms = [](nlohmann::json platforms) {
    return nlohmann::json{{"version", "1.3.0"},
                          {"platforms", std::move(platforms)},
                          {"url", "https://cdn.example/top.exe"},
                          {"signature", "t"}};
  };
  struct Case {
    nlohmann::json manifest;
    std::optional<std::string> target;
    std::string chosen;  // empty: the check fails naming the keys
  };
  const std::vector<Case> cases = {
      {with_platforms({{"windows-x86_64-nsis", nsis}, {"windows-x86_64", plain}}), {}, "nsis.exe"},
      {with_platforms({{"windows-x86_64", plain}}), {}, "plain.exe"},
      {with_platforms({{"windows-x86_64-msi", nsis}}), {}, ""},
      {with_platforms(nlohmann::json::object()), {}, ""},
      {{{"version", "1.3.0"}, {"url", "https://cdn.example/top.exe"}, {"signature", "t"}},
       {},
       "top.exe"},
      {with_platforms({{"windows-x86_64-nsis", nsis}, {"custom", plain}}), "custom", "plain.exe"},
      {with_platforms({{"windows-x86_64-nsis", nsis}}), "custom", ""},
  };
  for (const auto& c : cases) {
    serve_manifest("/m", c.manifest);
    auto made = updater({url("/m")});
    // The target is set on the built Updater directly; an empty optional leaves the default
    // choice.
    made.target = c.target;
    auto found = check(made);
    if (c.chosen.empty()) {
      ASSERT_FALSE(found) << c.manifest.dump();
      // The failure message must list the keys that were looked for, quoted and in order of
      // preference. With a custom target, that target's own key is the only one listed.
      const std::string expected =
          c.target ? "\"custom\"" : "\"windows-x86_64-nsis\", \"windows-x86_64\"";
      EXPECT_NE(found.error().message.find(expected), std::string::npos) << found.error().message;
    } else {
      ASSERT_TRUE(found && *found) << c.manifest.dump();
      EXPECT_TRUE((*found)->download_url.ends_with(c.chosen)) << (*found)->download_url;
      // The reported target is the one given, or "windows" when none was set.
      EXPECT_EQ((*found)->target, c.target.value_or("windows"));
    }
  }
}

TEST_F(Check, TemplatesAndRequestOptions) {
  serve_manifest("/windows/x86_64/1.2.0", manifest("1.3.0"));
  // The placeholders are filled in as windows, x86_64, the current version 1.2.0 and the bundle
  // type nsis. The requested path below shows each one.
  auto made = updater({server_.url("/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}")});
  // The lower-case header name still replaces the default Accept, since HTTP header names are
  // case-insensitive.
  made.request.headers = {{"accept", "application/vnd.custom+json"}};
  auto found = check(made);
  ASSERT_TRUE(found && *found) << (found ? "no update" : found.error().message);
  EXPECT_EQ(requested(), std::vector<std::string>{"/windows/x86_64/1.2.0?b=nsis"});
  EXPECT_EQ(accept_, "application/vnd.custom+json") << "a given Accept header is kept";

  // An https endpoint that redirects to plain http is refused like a request error.
  made = updater({url("/to-plain")});
  auto downgraded = check(made);
  ASSERT_FALSE(downgraded);
  EXPECT_NE(downgraded.error().message.find("refused redirect"), std::string::npos)
      << downgraded.error().message;

  // The proxy text cannot be parsed, so the check fails while configuring the client, before it
  // requests the /to-plain endpoint still set on made.
  made.request.proxy = "not a proxy";
  auto unusable = check(made);
  ASSERT_FALSE(unusable);
  EXPECT_NE(unusable.error().message.find("cannot configure the HTTP client"), std::string::npos);
}

// create fails without endpoints, and also for an executable path with no folder part. An empty
// executable is accepted and still yields a nonempty executable_dir.
TEST(UpdaterCreation, NeedsEndpointsAndAFolder) {
  Environment env;
  env.executable = "/opt/morvane/morvane";
  auto none = Updater::create(env);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("no endpoints"), std::string::npos);
  env.settings.endpoints.push_back(*Url::parse("https://u.example/m.json"));
  env.executable = "morvane";
  EXPECT_FALSE(Updater::create(env)) << "a path without a folder";
  env.executable.clear();
  auto running = Updater::create(env);
  ASSERT_TRUE(running) << running.error().message;
  EXPECT_FALSE(running->executable_dir.empty());
  // any_other_version is false on a fresh Updater built from this environment.
  EXPECT_FALSE(running->any_other_version);
}
