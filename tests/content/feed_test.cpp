/*
 * Tests fetching a signed release manifest and judging it against a local plugin version. TestFeed
 * joins a signing key to a scripted server: a test publishes a manifest with its signature, takes
 * settings that carry the server's address, root and public key, and calls fetch_release or
 * check_release. Publishing again replaces both replies, so one feed can serve several cases in
 * turn. Request counts on the two paths show which inputs are refused before anything is sent.
 */
#include "content/feed.hpp"

#include <gtest/gtest.h>

#include "content/release_fixture.hpp"
#include "content/signing.hpp"
#include "support/scripted_server.hpp"

namespace kovrix {
namespace {

using test::Reply;

// config_for receives just the origin, so these paths have to match the ones the content settings
// build from it. The request count reads the same paths and would stay at zero if they differed.
constexpr const char* kManifestPath = "/codex-plugin-content/latest.json";
constexpr const char* kSignaturePath = "/codex-plugin-content/latest.json.sig";

// A feed on 127.0.0.1: whatever manifest and signature file the test last published.
class TestFeed {
 public:
  std::string origin() const { return server_.url(""); }

  // Publishes `manifest` signed by the feed's key.
  void publish(const std::string& manifest) { publish(manifest, key_.signature_file(manifest)); }
  // Takes the signature as given, so that a test can pair a manifest with one made by another key.
  void publish(const std::string& manifest, const std::string& signature) {
    server_.reply(kManifestPath, Reply::whole(manifest));
    server_.reply(kSignaturePath, Reply::whole(signature));
  }
  // Replaces the signature reply and leaves the manifest reply as it was; a later publish undoes
  // it.
  void fail_signature_with(int status) { server_.reply(kSignaturePath, Reply::whole("", status)); }
  void stall_manifest() { server_.reply(kManifestPath, Reply::stalled("{")); }

  // The key is a parameter so that tests can pass blank text in place of the feed's own key.
  content::ContentUpdateSettings settings(const std::string& key) const {
    auto config = test::config_for(origin(), key);
    config.client.extra_root_pem = server_.root_pem();
    config.client.overall_timeout = std::chrono::seconds(20);
    auto s = content::build_content_settings("/nonexistent", config);
    // An exception is used because a gtest ASSERT cannot leave a function that returns a value;
    // gtest reports it as a failure of the running test.
    if (!s) throw std::runtime_error(s.error().message);
    return std::move(*s);
  }
  content::ContentUpdateSettings settings() const { return settings(key_.public_key_base64()); }

  const test::TestSigningKey& key() const { return key_; }
  int hits() const { return server_.hits(kManifestPath) + server_.hits(kSignaturePath); }

 private:
  test::TestSigningKey key_;
  test::ScriptedServer server_;
};

// Pins the texts, so that renaming an enumerator cannot change them unnoticed.
TEST(ContentUpdateStateTest, ValuesAreSnakeCaseTexts) {
  EXPECT_EQ(to_text(content::ContentUpdateState::up_to_date), "up_to_date");
  EXPECT_EQ(to_text(content::ContentUpdateState::available), "available");
  EXPECT_EQ(to_text(content::ContentUpdateState::requires_installer_update),
            "requires_installer_update");
}

TEST(FetchReleaseTest, ReturnsTheVerifiedManifestAndTheExactBytes) {
  TestFeed feed;
  // Indentation and a final newline would be lost if the parsed JSON were written out again in
  // compact form, so the comparison below shows that the received bytes themselves are kept.
  const std::string manifest = test::valid_manifest(feed.origin()).dump(2) + "\n";
  const std::string signature = feed.key().signature_file(manifest);
  feed.publish(manifest, signature);
  const auto fetched = content::fetch_release(feed.settings());
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_EQ(fetched->manifest_bytes, manifest);
  EXPECT_EQ(fetched->signature_bytes, signature);
  EXPECT_EQ(fetched->release.plugin.version, "2.3.0");
}

TEST(FetchReleaseTest, WithoutAKeyNothingIsDownloaded) {
  TestFeed feed;
  feed.publish(test::valid_manifest(feed.origin()).dump());
  // The second key holds nothing but white space, including the three UTF-8 bytes of U+3000, so
  // trimming ASCII blanks alone would not empty it.
  for (const std::string key : {"", " \n\t\xE3\x80\x80"}) {
    const auto fetched = content::fetch_release(feed.settings(key));
    ASSERT_FALSE(fetched.has_value());
    EXPECT_EQ(fetched.error(),
              make_error("content_key_not_configured",
                         "Этот build установщика не содержит public key для обновлений плагина."));
  }
  EXPECT_EQ(feed.hits(), 0);
}

TEST(FetchReleaseTest, SignatureIsCheckedBeforeTheManifestIsRead) {
  TestFeed feed;
  // Not JSON at all, and signed by another key: the signature error wins.
  const test::TestSigningKey other;
  feed.publish("not json", other.signature_file("not json"));
  auto fetched = content::fetch_release(feed.settings());
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().code, "content_signature_mismatch");

  // Properly signed garbage reaches the JSON reader.
  feed.publish("not json");
  // The text is the same as before and the key is now the right one, which moves the failure from
  // the signature to the parser.
  fetched = content::fetch_release(feed.settings());
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().code, "invalid_json");
  EXPECT_TRUE(fetched.error().message.starts_with("Некорректный JSON: "));

  // A signed manifest that breaks the contract.
  Json manifest = test::valid_manifest(feed.origin());
  // The change is made before signing, so the signature holds and the contract check is what
  // refuses it.
  manifest["channel"] = "beta";
  feed.publish(manifest.dump());
  fetched = content::fetch_release(feed.settings());
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error().message,
            "Подписанный content manifest не соответствует контракту Kovrix.");
}

TEST(FetchReleaseTest, SignatureFailureEndsItWhileTheManifestIsStillComing) {
  TestFeed feed;
  // Waiting for the manifest would end after the 20 s overall limit in a network error, not in the
  // 404 expected below.
  feed.stall_manifest();
  feed.fail_signature_with(404);
  const auto fetched = content::fetch_release(feed.settings());
  ASSERT_FALSE(fetched.has_value());
  EXPECT_EQ(fetched.error(),
            make_error("content_http_error", "Content server вернул HTTP 404 Not Found."));
}

TEST(CheckReleaseTest, StatesForVersionPairs) {
  TestFeed feed;
  struct Case {
    std::string local;
    std::string release;
    std::string min_installer;
    content::ContentUpdateState state;
  };
  // Build metadata counts here, unlike in SemVer precedence: 2.3.0+build.1 is newer than 2.3.0,
  // and installer 1.5.0 is too old for a minimum of 1.5.0+1. The installer's version matters only
  // once the release is newer than the local plugin, so the last row is up_to_date despite its
  // minimum of 9.0.0.
  const std::vector<Case> cases = {
      {"2.3.0", "2.3.0", "1.5.0", content::ContentUpdateState::up_to_date},
      {"2.3.0", "2.3.0+build.1", "1.5.0", content::ContentUpdateState::available},
      {"2.3.0", "2.3.0-rc.1", "1.5.0", content::ContentUpdateState::up_to_date},
      {"2.3.0", "2.2.9", "1.5.0", content::ContentUpdateState::up_to_date},
      {"2.3.0", "3.0.0", "1.6.0", content::ContentUpdateState::requires_installer_update},
      {"2.3.0", "3.0.0", "1.5.0", content::ContentUpdateState::available},
      {"2.3.0", "3.0.0", "1.5.0-rc.1", content::ContentUpdateState::available},
      {"2.3.0", "3.0.0", "1.5.0+1", content::ContentUpdateState::requires_installer_update},
      {"2.3.0", "2.2.0", "9.0.0", content::ContentUpdateState::up_to_date},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local + " vs " + c.release + " needing " + c.min_installer);
    feed.publish(test::valid_manifest(feed.origin(), c.release, c.min_installer).dump());
    const auto check = content::check_release(feed.settings(), c.local);
    ASSERT_TRUE(check.has_value()) << check.error().message;
    EXPECT_EQ(check->state, c.state);
    EXPECT_EQ(check->installer_version, "1.5.0");
    EXPECT_EQ(check->current_plugin_version, c.local);
    // The release details are filled in for each state, up_to_date included.
    ASSERT_TRUE(check->release.has_value());
    EXPECT_EQ(check->release->plugin_version, c.release);
    EXPECT_EQ(check->release->min_installer_version, c.min_installer);
  }
}

TEST(CheckReleaseTest, InvalidLocalVersionFailsBeforeAnyDownload) {
  TestFeed feed;
  feed.publish(test::valid_manifest(feed.origin()).dump());
  // The patch number is missing. A valid release is on offer, so the zero count below comes from
  // the early refusal.
  const auto check = content::check_release(feed.settings(), "2.3");
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error(), make_error("invalid_plugin_version",
                                      "Локальная версия плагина не соответствует SemVer."));
  EXPECT_EQ(feed.hits(), 0);
}

}  // namespace
}  // namespace kovrix
