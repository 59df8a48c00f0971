// Downloading installers into memory from loopback servers, verified with signatures
// made by the minisign tool.
#include <gtest/gtest.h>

#include <httplib.h>

#include "test_support.h"
#include "update/download.h"

using namespace morvane;
using namespace morvane::update;

namespace {

// Shares one signing key across the whole suite. Each test gets a TLS server and a plain http
// server, both carrying the same routes. installer_ is the body served, and each signature is made
// over whatever bytes the test chooses.
class Download : public ::testing::Test {
 protected:
  // The key and its directory are created once per suite and live through every test. They are
  // freed in reverse order, the key before the directory it was made in.
  static void SetUpTestSuite() {
    keys_ = new test::TempDir;
    key_ = new test::SigningKey(test::make_signing_key(keys_->path));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete keys_;
  }

  void SetUp() override {
    const auto serve = [this](httplib::Server& server) {
      server.Get("/installer.exe",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   accept_ = request.get_header_value("Accept");
                   response.set_content(installer_, "application/octet-stream");
                 });
      server.Get("/chunked.exe", [this](const httplib::Request&, httplib::Response& response) {
        // Sends no Content-Length. Each call writes at most 1000 bytes from offset, the count
        // already sent, so the 300002-byte installer arrives in 301 pieces.
        response.set_chunked_content_provider(
            "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
              if (offset < installer_.size()) {
                sink.write(installer_.data() + offset,
                           std::min<size_t>(1000, installer_.size() - offset));
              } else {
                sink.done();
              }
              return true;
            });
      });
      server.Get("/empty.exe", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "application/octet-stream");
      });
      server.Get("/forbidden", [](const httplib::Request&, httplib::Response& response) {
        response.status = 403;
      });
    };
    serve(server_.routes());
    serve(plain_.routes());
    server_.start();
    plain_.start();
  }

  // Builds an update that trusts the test CA for "localhost" and checks against the suite's public
  // key. The signature passed in decides whether verification can pass.
  AvailableUpdate update_for(const std::string& url, std::string signature) const {
    AvailableUpdate update;
    update.version = "1.3.0";
    update.app_name = "Morvane";
    update.download_url = url;
    update.signature = std::move(signature);
    update.env.settings.pubkey = key_->pubkey();
    update.env.trust = http::HostTrust{"localhost", test::test_pki().ca_pem};
    return update;
  }

  static inline test::TempDir* keys_ = nullptr;
  static inline test::SigningKey* key_ = nullptr;
  // 2 + 300000 = 300002 bytes, large enough to arrive in more than one chunk on either route.
  const std::string installer_ = "MZ" + std::string(300000, '\x90');
  test::TestServer server_;
  // false gives a plain http server, without TLS.
  test::TestServer plain_{false};
  std::string accept_;
};

}  // namespace

// The progress callback gets each chunk's size plus the announced Content-Length, if any. The
// finish callback must run exactly once, after the last chunk; the check inside the progress
// callback catches any progress reported after finishing.
TEST_F(Download, ReadsChunksReportsProgressAndVerifies) {
  for (const std::string& path : std::vector<std::string>{"/installer.exe", "/chunked.exe"}) {
    std::size_t total = 0, chunks = 0, finished = 0;
    std::optional<std::uint64_t> length;
    auto bytes = download(
        update_for(server_.url(path), key_->sign_bytes(installer_)),
        [&](std::size_t chunk, std::optional<std::uint64_t> content_length) {
          EXPECT_EQ(finished, 0u);
          total += chunk;
          ++chunks;
          length = content_length;
        },
        [&] { ++finished; });
    ASSERT_TRUE(bytes) << path << ": " << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), installer_);
    EXPECT_EQ(total, installer_.size());
    EXPECT_GT(chunks, 1u);
    EXPECT_EQ(finished, 1u);
    if (path == "/installer.exe") {
      EXPECT_EQ(length, installer_.size());
      // The download asks for application/octet-stream by default.
      EXPECT_EQ(accept_, "application/octet-stream");
    } else {
      EXPECT_EQ(length, std::nullopt) << "chunked: no Content-Length";
    }
  }
}

// A plain http URL is fetched, but the bytes must still match the signature. A signature made with
// sign_bytes' third argument set is also accepted, while one made over other bytes is refused.
TEST_F(Download, PlainHttpUrlsAreFetchedAndStillVerified) {
  auto bytes = download(update_for(plain_.url("/installer.exe"), key_->sign_bytes(installer_)));
  ASSERT_TRUE(bytes) << bytes.error().message;
  auto legacy =
      download(update_for(plain_.url("/installer.exe"), key_->sign_bytes(installer_, {}, true)));
  ASSERT_TRUE(legacy) << legacy.error().message;
  auto wrong = download(update_for(plain_.url("/installer.exe"), key_->sign_bytes("MZ other")));
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("does not match"), std::string::npos);
}

// HTTP error statuses name the status and reason phrase and never call the finish callback. A 200
// with the wrong file calls finish once and then fails verification. A failed connection reports
// "download failed".
TEST_F(Download, FailuresNameTheirCause) {
  int finished = 0;
  auto not_found = download(update_for(server_.url("/nothing"), key_->sign_bytes(installer_)), {},
                            [&] { ++finished; });
  ASSERT_FALSE(not_found);
  EXPECT_NE(not_found.error().message.find("404 Not Found"), std::string::npos)
      << not_found.error().message;
  auto forbidden = download(update_for(server_.url("/forbidden"), key_->sign_bytes(installer_)));
  ASSERT_FALSE(forbidden);
  EXPECT_NE(forbidden.error().message.find("403 Forbidden"), std::string::npos);
  EXPECT_EQ(finished, 0);

  // The server answers 200 with another file: verification fails after the finish call.
  auto wrong = download(update_for(server_.url("/installer.exe"), key_->sign_bytes("MZ expected")),
                        {}, [&] { ++finished; });
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("failed verification"), std::string::npos);
  EXPECT_EQ(finished, 1);

  auto unreachable =
      download(update_for("https://localhost:" + std::to_string(test::closed_port()) + "/i.exe",
                          key_->sign_bytes(installer_)));
  ASSERT_FALSE(unreachable);
  EXPECT_NE(unreachable.error().message.find("download failed"), std::string::npos);
}

// An empty body makes no progress calls and finishes once. The empty result verifies against a
// signature made over no bytes.
TEST_F(Download, AnEmptyBodyOnlyFinishes) {
  int progress = 0, finished = 0;
  auto bytes = download(
      update_for(server_.url("/empty.exe"), key_->sign_bytes("")),
      [&](std::size_t, std::optional<std::uint64_t>) { ++progress; }, [&] { ++finished; });
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_TRUE(bytes->empty());
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(finished, 1);
}
