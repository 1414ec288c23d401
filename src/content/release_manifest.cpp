/*
 * Reads, writes and judges the manifest of a plugin content release. parse_release_manifest
 * settles only its shape, meaning keys and value types; validate_release then holds the values
 * against fixed constants and the settings, so a parsed release is not yet an acceptable one.
 * release_versions and parse_bundle_url turn text fields into typed values and serve that
 * validation. The functions share no state and work from their arguments alone.
 */
#include "content/release_manifest.hpp"

#include "base/encoding.hpp"
#include "base/time.hpp"
#include "content/content_errors.hpp"

namespace kovrix::content {
namespace {

constexpr std::string_view kBundlePrefix = "Kovrix_Codex_Plugin_";
constexpr std::string_view kBundleSuffix = ".tar.gz";
constexpr std::string_view kSignatureSuffix = ".sig";

// Reads one nested object with exactly the keys `read` asks for.
template <class T, class Read>
Result<T> read_object(JsonObject& parent, std::string_view key, Read read) {
  // `read` fills a default-constructed T, and finish() runs after it so that keys it did not ask
  // for are refused: a plugin object with a third key beside name and version is an error. A
  // failure at any step returns no partly filled object.
  auto value = parent.object(key);
  if (!value) return std::unexpected(value.error());
  auto object = JsonObject::from(**value);
  if (!object) return std::unexpected(object.error());
  T out;
  if (auto ok = read(*object, out); !ok) return std::unexpected(ok.error());
  if (auto ok = object->finish(); !ok) return std::unexpected(ok.error());
  return out;
}

// Assigns each getter's value in turn; the first error stops.
struct Reader {
  // Starts as success. The getters are arguments of the chained calls, so they run even after an
  // earlier one failed; what stops is the assigning.
  Result<void> status;
  template <class T>
  Reader& get(Result<T> value, T& into) {
    // Testing status first keeps the earliest error: with channel and key_id both missing, the one
    // about channel is reported. Fields from the failed one onward keep their initial values, so
    // the target is usable only if status is good. T is deduced from the value and the field
    // alike, so both must have the same type.
    if (status && !value) status = std::unexpected(value.error());
    if (status) into = std::move(*value);
    return *this;
  }
};

}  // namespace

Result<PluginContentRelease> parse_release_manifest(std::string_view bytes) {
  const auto json = parse_json(bytes);
  if (!json) return std::unexpected(json.error());
  auto top = JsonObject::from(*json);
  if (!top) return std::unexpected(top.error());
  PluginContentRelease r;
  Reader reader;
  reader.get(top->u32("schema_version"), r.schema_version)
      .get(top->text("channel"), r.channel)
      .get(top->text("published_at"), r.published_at)
      .get(top->text("min_installer_version"), r.min_installer_version)
      .get(read_object<ReleasePlugin>(*top, "plugin",
                                      [](JsonObject& o, ReleasePlugin& p) {
                                        // The status is copied out of the temporary Reader before
                                        // that is destroyed at the end of the statement.
                                        return Reader{}
                                            .get(o.text("name"), p.name)
                                            .get(o.text("version"), p.version)
                                            .status;
                                      }),
           r.plugin)
      .get(read_object<ReleaseSource>(*top, "source",
                                      [](JsonObject& o, ReleaseSource& s) {
                                        return Reader{}
                                            .get(o.text("repository"), s.repository)
                                            .get(o.text("commit"), s.commit)
                                            .get(o.text("skills_tree_sha256"), s.skills_tree_sha256)
                                            .status;
                                      }),
           r.source)
      .get(read_object<ReleaseBundle>(*top, "bundle",
                                      [](JsonObject& o, ReleaseBundle& b) {
                                        return Reader{}
                                            .get(o.text("filename"), b.filename)
                                            .get(o.text("url"), b.url)
                                            .get(o.u64("size"), b.size)
                                            .get(o.text("sha256"), b.sha256)
                                            .get(o.text("signature_filename"), b.signature_filename)
                                            .status;
                                      }),
           r.bundle)
      .get(top->text("key_id"), r.key_id);
  // Checked before finish(), so a missing or mistyped field is reported ahead of an unknown key.
  if (!reader.status) return std::unexpected(reader.status.error());
  if (auto ok = top->finish(); !ok) return std::unexpected(ok.error());
  return r;
}

// Writes the same keys that parse_release_manifest asks for, nested alike. A field added on one
// side only breaks reading back: the parser refuses both a missing key and an extra one.
Json to_json(const PluginContentRelease& r) {
  Json j = Json::object();
  j["schema_version"] = r.schema_version;
  j["channel"] = r.channel;
  j["published_at"] = r.published_at;
  j["min_installer_version"] = r.min_installer_version;
  j["plugin"] = Json{{"name", r.plugin.name}, {"version", r.plugin.version}};
  j["source"] = Json{{"repository", r.source.repository},
                     {"commit", r.source.commit},
                     {"skills_tree_sha256", r.source.skills_tree_sha256}};
  j["bundle"] = Json{{"filename", r.bundle.filename},
                     {"url", r.bundle.url},
                     {"size", r.bundle.size},
                     {"sha256", r.bundle.sha256},
                     {"signature_filename", r.bundle.signature_filename}};
  j["key_id"] = r.key_id;
  return j;
}

// Version 1.6.0 with a digest beginning 0123456789ab gives
// Kovrix_Codex_Plugin_1.6.0_0123456789ab.tar.gz. A digest shorter than 12 characters is used as it
// is, without an error; validate_release checks for 64 hex digits before calling this.
std::string expected_bundle_filename(const SemVer& plugin_version, std::string_view bundle_sha256) {
  return std::string(kBundlePrefix) + plugin_version.to_string() + "_" +
         std::string(bundle_sha256.substr(0, 12)) + std::string(kBundleSuffix);
}

// Each version has its own error, and the plugin's is looked at first, so with both malformed only
// that one is reported.
Result<ReleaseVersions> release_versions(const PluginContentRelease& release) {
  const auto plugin = parse_semver(release.plugin.version);
  if (!plugin) return kBadPluginVersion.fail();
  const auto min_installer = parse_semver(release.min_installer_version);
  if (!min_installer) return kBadMinInstallerVersion.fail();
  return ReleaseVersions{*plugin, *min_installer};
}

Result<Url> parse_bundle_url(const ReleaseBundle& bundle) {
  auto url = parse_url(bundle.url);
  // The parser's own reason is replaced by the fixed bundle URL error.
  if (!url) return kBadBundleUrl.fail();
  return std::move(*url);
}

Result<void> validate_release(const ContentUpdateSettings& settings,
                              const PluginContentRelease& r) {
  const auto versions = release_versions(r);
  if (!versions) return std::unexpected(versions.error());

  // One flag for all value rules, so the error does not tell which was broken. Hex must be lower
  // case, 40 digits for the commit and 64 for the digests; the size may run from 1 byte up to and
  // including kLargestBundleArchive.
  const bool contract =
      r.schema_version == kReleaseSchemaVersion && r.channel == kReleaseChannel &&
      is_rfc3339(r.published_at) && r.plugin.name == kPluginName &&
      r.source.repository == settings.skills_repository && is_lower_hex(r.source.commit, 40) &&
      is_lower_hex(r.source.skills_tree_sha256, 64) && is_lower_hex(r.bundle.sha256, 64) &&
      r.bundle.size >= 1 && r.bundle.size <= kLargestBundleArchive && r.key_id == settings.key_id;
  if (!contract) return kBreaksManifestContract.fail();

  // The name is derived from version and digest, then compared with what the manifest claims, so
  // file name, signature name and URL path cannot disagree with either. It comes after the
  // contract test, which guarantees a full digest to cut from.
  const std::string expected = expected_bundle_filename(versions->plugin, r.bundle.sha256);
  const auto url = parse_bundle_url(r.bundle);
  if (!url) return std::unexpected(url.error());
  // User info would reach the server as credentials the client was never meant to send.
  const bool policy = r.bundle.filename == expected &&
                      r.bundle.signature_filename == expected + std::string(kSignatureSuffix) &&
                      url->origin() == settings.allowed_bundle_origin && url->username.empty() &&
                      url->password.empty() &&
                      url->pathname() == settings.bundle_base_path + expected && !url->query &&
                      !url->fragment;
  // The path was compared with base path and file name joined without a separator, so
  // settings.bundle_base_path has to bring its own final slash: "/files/" matches, "/files" does
  // not.
  if (!policy) return kBreaksBundlePolicy.fail();
  return {};
}

// Copies fields as the manifest spells them and checks nothing, so a summary says no more about
// validity than the release it came from.
ReleaseSummary summarize_release(const PluginContentRelease& r) {
  return ReleaseSummary{
      .plugin_version = r.plugin.version,
      .min_installer_version = r.min_installer_version,
      .published_at = r.published_at,
      .source_commit = r.source.commit,
      .bundle_size = r.bundle.size,
  };
}

}  // namespace kovrix::content
