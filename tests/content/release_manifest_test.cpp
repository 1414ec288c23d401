/*
 * Checks how a release manifest is parsed and validated against feed settings, and how those
 * settings are built from a configuration. Most manifest cases take the fixture's valid manifest,
 * change it and hand it to outcome(), which serializes, parses and then validates it, stopping at
 * the first failure. The expected text therefore shows the stage reached: a bare code for parsing,
 * a code with a message for validation, empty text for acceptance. Manifests and settings must
 * share one origin, or the bundle URL no longer matches.
 */
#include "content/release_manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "content/release_fixture.hpp"

namespace kovrix {
namespace {

// Goes into both the settings and the manifests. The port, user-info and host-case URLs below
// spell the same host out by hand and have to change along with it.
const std::string kOrigin = "https://kovrix.app";
// Compared in full with the validator's message, so a change of wording there has to be repeated
// here.
const std::string kContract = "Подписанный content manifest не соответствует контракту Kovrix.";
// Expected when the URL, file name or signature name disagrees with what the version, digest and
// origin call for, though each field is well formed by itself.
const std::string kPolicy = "Bundle filename или URL не соответствует безопасной policy.";

content::ContentUpdateSettings settings() {
  auto s = content::build_content_settings("/nonexistent", test::config_for(kOrigin));
  // Throwing fails the calling test with the reason, before an absent value could be dereferenced.
  if (!s) throw std::runtime_error(s.error().message);
  // `*s` is an lvalue, so without the move the settings would be copied out of the local result.
  return std::move(*s);
}

// The outcome of reading and validating `manifest`: "" when accepted, else code and message.
std::string outcome(const Json& manifest) {
  const auto release = content::parse_release_manifest(manifest.dump());
  // A parse failure yields the code alone, such as "invalid_json", so the cases do not depend on
  // the parser's wording.
  if (!release) return release.error().code;
  const auto valid = content::validate_release(settings(), *release);
  if (!valid) return valid.error().code + ": " + valid.error().message;
  return "";
}

// Replaces the URL alone. File name, signature name and digest stay valid, so a refusal can only
// come from the URL.
void set_url(Json& m, const std::string& url) {
  m["bundle"]["url"] = url;
}

TEST(ReleaseManifestTest, ValidManifestRoundTripsAndPasses) {
  const Json manifest = test::valid_manifest(kOrigin);
  // Indented here, compact in outcome(), so both layouts of the same JSON go through the parser.
  const auto release = content::parse_release_manifest(manifest.dump(2));
  ASSERT_TRUE(release.has_value()) << release.error().message;
  // Comparing with the input shows that parsing and writing back neither lose nor alter a field.
  EXPECT_EQ(to_json(*release), manifest);
  EXPECT_TRUE(content::validate_release(settings(), *release));
  const auto summary = content::summarize_release(*release);
  EXPECT_EQ(summary.plugin_version, "2.3.0");
  EXPECT_EQ(summary.min_installer_version, "1.5.0");
  EXPECT_EQ(summary.published_at, "2026-01-15T10:00:00Z");
  EXPECT_EQ(summary.source_commit, std::string(40, 'a'));
  EXPECT_EQ(summary.bundle_size, 1000u);
}

TEST(ReleaseManifestTest, CasesAndTheirOutcomes) {
  const std::string contract = "invalid_content_manifest: " + kContract;
  const std::string policy = "invalid_content_manifest: " + kPolicy;
  const std::string name = "Kovrix_Codex_Plugin_2.3.0_0123456789ab.tar.gz";
  const std::string path = "/codex-plugin-content/" + name;
  struct Case {
    std::string name;
    // Edits a valid manifest in place; `expected` is then the whole text outcome() must return.
    std::function<void(Json&)> change;
    std::string expected;
  };
  // Limits are tried from both sides: 33554432 bytes (32 * 1024 * 1024) pass and one more is
  // refused. Schema version 2 parses but breaks the contract, while 4294967296, one past the
  // largest 32-bit unsigned value, already fails in parsing. Lambdas that capture by reference use
  // `name` and `path`, which outlive the loop below.
  const std::vector<Case> cases = {
      {"channel beta", [](Json& m) { m["channel"] = "beta"; }, contract},
      {"other key id", [](Json& m) { m["key_id"] = "other-key"; }, contract},
      {"schema version 2", [](Json& m) { m["schema_version"] = 2; }, contract},
      {"plugin name", [](Json& m) { m["plugin"]["name"] = "Kovrix"; }, contract},
      {"repository", [](Json& m) { m["source"]["repository"] = "https://example.com/x.git"; },
       contract},
      {"size 0", [](Json& m) { m["bundle"]["size"] = 0; }, contract},
      {"size 32 MiB", [](Json& m) { m["bundle"]["size"] = 33554432; }, ""},
      {"size 32 MiB + 1", [](Json& m) { m["bundle"]["size"] = 33554433; }, contract},
      {"upper-case commit", [](Json& m) { m["source"]["commit"] = std::string(40, 'A'); },
       contract},
      {"short commit", [](Json& m) { m["source"]["commit"] = std::string(39, 'a'); }, contract},
      {"upper-case tree digest",
       [](Json& m) { m["source"]["skills_tree_sha256"] = std::string(64, 'B'); }, contract},
      {"upper-case bundle digest",
       [](Json& m) {
         // The upper-case digits also stop matching the lower-case ones in the file name. Getting
         // the contract message, not the policy one, shows that the digest's form is checked
         // before the names.
         m["bundle"]["sha256"] = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
       },
       contract},
      {"extra top-level key", [](Json& m) { m["extra"] = 1; }, "invalid_json"},
      {"extra key in bundle", [](Json& m) { m["bundle"]["mirror"] = "x"; }, "invalid_json"},
      {"extra key in plugin", [](Json& m) { m["plugin"]["x"] = true; }, "invalid_json"},
      {"missing key", [](Json& m) { m.erase("published_at"); }, "invalid_json"},
      {"negative size", [](Json& m) { m["bundle"]["size"] = -1; }, "invalid_json"},
      {"schema version too large", [](Json& m) { m["schema_version"] = 4294967296; },
       "invalid_json"},
      {"size as text", [](Json& m) { m["bundle"]["size"] = "1000"; }, "invalid_json"},
      {"published_at with a space", [](Json& m) { m["published_at"] = "2026-01-15 10:00:00Z"; },
       ""},
      {"published_at with an offset",
       [](Json& m) { m["published_at"] = "2026-01-15t10:00:00.5+03:00"; }, ""},
      {"published_at bare date", [](Json& m) { m["published_at"] = "2026-01-15"; }, contract},
      // Only the form is checked: a moment past what a nanosecond clock holds is still a date.
      {"published_at after 2262", [](Json& m) { m["published_at"] = "2300-01-01T00:00:00Z"; }, ""},
      {"published_at before 1677", [](Json& m) { m["published_at"] = "1600-02-29T12:00:00Z"; }, ""},
      {"published_at on a day that does not exist",
       [](Json& m) { m["published_at"] = "2300-02-29T00:00:00Z"; }, contract},
      {"plugin version not SemVer", [](Json& m) { m["plugin"]["version"] = "2.3"; },
       "invalid_content_manifest: Plugin version некорректна."},
      {"min installer version not SemVer", [](Json& m) { m["min_installer_version"] = "v1.5.0"; },
       "invalid_content_manifest: min_installer_version некорректна."},
      {"version checked before the contract",
       [](Json& m) {
         // Either change alone is refused with its own message, so the one reported reveals which
         // check ran first.
         m["plugin"]["version"] = "x";
         m["channel"] = "beta";
       },
       "invalid_content_manifest: Plugin version некорректна."},
      {"URL not absolute", [&](Json& m) { set_url(m, path); },
       "invalid_content_manifest: Bundle URL некорректен."},
      {"URL with bad port", [&](Json& m) { set_url(m, kOrigin + ":99999" + path); },
       "invalid_content_manifest: Bundle URL некорректен."},
      {"port 443", [&](Json& m) { set_url(m, "https://kovrix.app:443" + path); }, ""},
      {"upper-case host", [&](Json& m) { set_url(m, "HTTPS://KOVRIX.APP" + path); }, ""},
      {"port 8443", [&](Json& m) { set_url(m, "https://kovrix.app:8443" + path); }, policy},
      {"http", [&](Json& m) { set_url(m, "http://kovrix.app" + path); }, policy},
      {"other host", [&](Json& m) { set_url(m, "https://kovrix.app.example" + path); }, policy},
      {"extra folder", [&](Json& m) { set_url(m, kOrigin + "/codex-plugin-content/x/" + name); },
       policy},
      {"dot segments resolve into place",
       [&](Json& m) { set_url(m, kOrigin + "/codex-plugin-content/x/../" + name); }, ""},
      {"user and password", [&](Json& m) { set_url(m, "https://u:p@kovrix.app" + path); }, policy},
      {"user only", [&](Json& m) { set_url(m, "https://u@kovrix.app" + path); }, policy},
      {"password only", [&](Json& m) { set_url(m, "https://:p@kovrix.app" + path); }, policy},
      {"empty user info drops out", [&](Json& m) { set_url(m, "https://@kovrix.app" + path); }, ""},
      {"query", [&](Json& m) { set_url(m, kOrigin + path + "?x=1"); }, policy},
      {"bare ?", [&](Json& m) { set_url(m, kOrigin + path + "?"); }, policy},
      {"bare #", [&](Json& m) { set_url(m, kOrigin + path + "#"); }, policy},
      {"fragment", [&](Json& m) { set_url(m, kOrigin + path + "#top"); }, policy},
      {"wrong file name", [&](Json& m) { m["bundle"]["filename"] = "bundle.tar.gz"; }, policy},
      {"signature name .asc", [&](Json& m) { m["bundle"]["signature_filename"] = name + ".asc"; },
       policy},
      {"signature name without suffix", [&](Json& m) { m["bundle"]["signature_filename"] = name; },
       policy},
      {"digest prefix of another archive",
       [&](Json& m) {
         // Only the first digit differs, so this is still 64 lower-case hex digits and passes the
         // form check. The expected name would now carry f123456789ab, while the manifest's has
         // 0123456789ab.
         m["bundle"]["sha256"] = "f123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
       },
       policy},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message; the loop then goes on to the remaining cases.
    SCOPED_TRACE(c.name);
    // Built anew for each case so that changes do not pile up.
    Json manifest = test::valid_manifest(kOrigin);
    c.change(manifest);
    EXPECT_EQ(outcome(manifest), c.expected);
  }
}

TEST(ReleaseManifestTest, BuildMetadataIsPartOfTheExpectedNames) {
  // The name is made of the version text and the first twelve digits of the digest.
  EXPECT_EQ(content::expected_bundle_filename(*parse_semver("2.3.0"), test::kBundleSha256),
            "Kovrix_Codex_Plugin_2.3.0_0123456789ab.tar.gz");
  EXPECT_EQ(content::expected_bundle_filename(*parse_semver("2.3.0+7"), test::kBundleSha256),
            "Kovrix_Codex_Plugin_2.3.0+7_0123456789ab.tar.gz");

  // The fixture puts the version text into the file name, signature name and URL alike, so "+7"
  // appears in all three, unescaped in the URL path.
  Json manifest = test::valid_manifest(kOrigin, "2.3.0+7");
  EXPECT_EQ(outcome(manifest), "");
  // The URL path must carry the same text; the name without the metadata is another file.
  manifest = test::valid_manifest(kOrigin, "2.3.0+7");
  const std::string plain = "Kovrix_Codex_Plugin_2.3.0_0123456789ab.tar.gz";
  // The file name field keeps "+7", which leaves the URL as the only mismatch.
  manifest["bundle"]["url"] = kOrigin + "/codex-plugin-content/" + plain;
  EXPECT_EQ(outcome(manifest), "invalid_content_manifest: " + kPolicy);
}

TEST(ContentSettingsTest, BuiltFromTheConfiguration) {
  const auto s = content::build_content_settings("/data", test::config_for(kOrigin, "  key  "));
  ASSERT_TRUE(s.has_value()) << s.error().message;
  // The origin, the base path and latest.json joined together.
  EXPECT_EQ(s->feed_url.href(), "https://kovrix.app/codex-plugin-content/latest.json");
  EXPECT_EQ(s->allowed_bundle_origin, kOrigin);
  EXPECT_EQ(s->bundle_base_path, "/codex-plugin-content/");
  // The key is carried over as given, surrounding spaces included; building the settings does not
  // trim it.
  EXPECT_EQ(s->content_public_key, "  key  ");
  // config_for() leaves the compiled installer version alone, so raising it means updating this
  // line and the default-build test below.
  EXPECT_EQ(s->installer_version.to_string(), "1.5.0");
  EXPECT_EQ(s->app_data_folder, "/data");

  auto bad_version = test::config_for(kOrigin);
  // Lacks the patch number. The origin stays valid, so the error can only concern the version.
  bad_version.installer_version = "1.5";
  const auto v = content::build_content_settings("/data", bad_version);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(),
            make_error("invalid_installer_version", "Версия установщика не соответствует SemVer."));

  // An origin has to be written in its normal form already. The last two name the same place as
  // kOrigin but are refused, whereas a bundle URL with an upper-case host or port 443 is accepted
  // in the cases above.
  for (const std::string origin : {"https://bad host", "http://kovrix.app", "https://kovrix.app/x",
                                   "https://KOVRIX.app", "https://kovrix.app:443"}) {
    SCOPED_TRACE(origin);
    const auto u = content::build_content_settings("/data", test::config_for(origin));
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error(), make_error("invalid_content_feed", "Content feed URL некорректен."));
  }
}

TEST(ContentSettingsTest, DefaultBuildHasTheProductionFeedAndNoTestMaterial) {
  // Read directly, since config_for() would replace the origin under test.
  const auto config = content::ContentFeedConfig::compiled();
  // Only the scheme is pinned, so the host may change without touching this test.
  EXPECT_TRUE(config.origin.starts_with("https://"));
  EXPECT_EQ(config.installer_version, "1.5.0");
  EXPECT_EQ(config.client.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(config.client.overall_timeout, std::chrono::seconds(120));
  EXPECT_TRUE(config.client.extra_root_pem.empty());
}

}  // namespace
}  // namespace kovrix
