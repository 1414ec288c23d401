// Reading a bundle manifest, finding the shipped bundle, and the builder's documents read back
// through the strict readers.
#include <filesystem>

#include "base/crypto.hpp"
#include "bundle_fixture.hpp"
#include "config.hpp"

namespace kovrix::test {
namespace {

namespace fs = std::filesystem;
using bundle::BundleOrigin;

// Adds nothing to BundleTest. It gives these tests a suite name of their own and takes the set-up
// from the shared fixture.
class LoadBundleTest : public BundleTest {};

TEST(BundleOriginTest, TextsReadBackAndNothingElseIsAnOrigin) {
  for (BundleOrigin origin : {BundleOrigin::embedded, BundleOrigin::remote}) {
    // The round trip goes through both functions, so a changed spelling in only one of them fails
    // here. The list is written by hand, and a new origin has to be added to it.
    EXPECT_EQ(bundle::parse_bundle_origin(bundle::to_text(origin)), origin);
  }
  EXPECT_EQ(bundle::to_text(BundleOrigin::embedded), "embedded");
  EXPECT_EQ(bundle::to_text(BundleOrigin::remote), "remote");
  // Matching is exact. The empty text, another letter case, a trailing space and an unknown word
  // each give nullopt, not a default origin.
  for (const char* text : {"", "Remote", "remote ", "cache"}) {
    EXPECT_EQ(bundle::parse_bundle_origin(text), std::nullopt) << text;
  }
}

TEST_F(LoadBundleTest, TheShippedBundleOfThisBuildVerifies) {
  auto shipped = bundle::locate_shipped_bundle(bundle::resources_in(share_dir()));
  ASSERT_TRUE(shipped.has_value()) << shipped.error().message;
  EXPECT_EQ(shipped->folder, share_dir() / "plugin-bundle");
  EXPECT_EQ(shipped->origin, BundleOrigin::embedded);
  EXPECT_FALSE(shipped->content_key_id.has_value());
  const auto& metadata = shipped->metadata;
  // The version here and the skill count below are literals, so they have to change together with
  // the shipped bundle.
  EXPECT_EQ(metadata.plugin_version, "2.3.0");
  EXPECT_EQ(metadata.source.repository, config::kSkillsRepository);
  EXPECT_EQ(metadata.source.skill_count, 3u);
  // The manifest lists the fixed files plus both snapshots, so the three counts must add up to the
  // length of the list.
  EXPECT_EQ(metadata.files.size(), bundle::kFixedAllowlist.size() + metadata.source.file_count +
                                       metadata.claude_project.file_count);
  // The server address inside the packaged document is compared with config::kHost, which ties the
  // bundle to the host this build is configured for.
  auto mcp = parse_json(read_text(shipped->folder / bundle::kMcpJsonPath));
  ASSERT_TRUE(mcp.has_value());
  EXPECT_EQ((*mcp)["mcpServers"]["kovrix"]["url"],
            "https://" + std::string(config::kHost) + "/mcp/v3");
}

TEST_F(LoadBundleTest, ResourcesTheShellCannotResolveAreReportedWithItsText) {
  // Fails for whatever name it is asked, so the search stops at the folder. The resolver's own
  // text ends up after the colon of the message.
  const bundle::ResourceResolver no_folder =
      [](std::string_view) -> std::expected<fs::path, std::string> {
    return std::unexpected("no resource folder");
  };
  auto missing_folder = bundle::locate_shipped_bundle(no_folder);
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error(),
            make_error("resource_path_unavailable",
                       "Не удалось найти встроенный bundle: no resource folder"));

  const bundle::ResourceResolver no_manifest =
      [](std::string_view name) -> std::expected<fs::path, std::string> {
    // The folder resolves and other names do not, which carries the search past the first step to
    // the manifest. The code stays the same as above and only the message tells the two failures
    // apart.
    if (name == "plugin-bundle") return share_dir() / name;
    return std::unexpected("not packaged");
  };
  auto missing_manifest = bundle::locate_shipped_bundle(no_manifest);
  ASSERT_FALSE(missing_manifest.has_value());
  EXPECT_EQ(missing_manifest.error(),
            make_error("resource_path_unavailable",
                       "Не удалось найти manifest встроенного bundle: not packaged"));
}

TEST_F(LoadBundleTest, BuiltDocumentsReadBackThroughTheStrictReaders) {
  const auto built = sample_builder().build();
  const auto paths = write(built);

  auto metadata = bundle::parse_bundle_metadata(read_text(paths.manifest));
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  // Writing the parsed metadata out again must give the builder's JSON, so a member lost by either
  // the reader or the writer shows up as a difference.
  EXPECT_EQ(bundle::bundle_metadata_json(*metadata), built.metadata);

  // Provenance is worked out from the folder alone, then compared with what the separately parsed
  // manifest claims.
  auto provenance = bundle::verify_provenance(open_root(paths.folder));
  ASSERT_TRUE(provenance.has_value()) << provenance.error().message;
  EXPECT_EQ(provenance->source, metadata->source);
  EXPECT_EQ(provenance->claude_project, metadata->claude_project);

  // The overall digest, recomputed here over the files as written.
  std::string records;
  // Records follow the order of the manifest's list. Each is path, NUL, decimal size, NUL, raw
  // bytes, NUL: a file "a" holding "xy" would add 7 bytes. The NUL is appended as a char because a
  // "\0" literal would append nothing.
  for (const auto& file : metadata->files) {
    const std::string bytes = read_text(paths.folder / file.path);
    records += file.path + '\0' + std::to_string(bytes.size()) + '\0' + bytes + '\0';
    EXPECT_EQ(file.size, bytes.size());
    EXPECT_EQ(file.sha256, sha256_hex(bytes));
  }
  EXPECT_EQ(metadata->plugin_bundle_sha256, sha256_hex(records));

  auto loaded = load(paths);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(loaded->metadata, *metadata);
  EXPECT_EQ(loaded->folder, paths.folder);
}

TEST_F(LoadBundleTest, ManifestMembersInAnyOrderReadTheSame) {
  auto built = sample_builder().build();
  const auto in_order = write(built);
  built.metadata = reversed_members(built.metadata);
  // Only the members inside each entry are turned round. The files array keeps its order, which
  // the overall digest depends on.
  for (auto& entry : built.metadata["files"]) entry = reversed_members(entry);
  const auto reordered = write(built);

  auto first = load(in_order);
  auto second = load(reordered);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(first->metadata, second->metadata);
}

TEST_F(LoadBundleTest, ManifestsOfTheWrongShapeAreRefusedBeforeTheFolderIsRead) {
  struct Case {
    std::string name;
    std::function<void(Json&)> edit;
    std::string code;
    std::string message;
  };
  // Versions 2 and 4 are readable numbers and get the schema error, while -1, 1.5 and "3" already
  // fail as JSON of the wrong type. 4294967299 is 2^32 + 3, which would pass as version 3 if it
  // were cut to 32 bits. An empty message means that only the code is compared.
  const std::vector<Case> cases = {
      {"schema 2", [](Json& m) { m["schema_version"] = 2; }, "unsupported_bundle_schema",
       "Неподдерживаемая версия bundle schema: 2"},
      {"schema 4", [](Json& m) { m["schema_version"] = 4; }, "unsupported_bundle_schema",
       "Неподдерживаемая версия bundle schema: 4"},
      {"schema -1", [](Json& m) { m["schema_version"] = -1; }, "invalid_json", ""},
      {"schema 1.5", [](Json& m) { m["schema_version"] = 1.5; }, "invalid_json", ""},
      {"schema \"3\"", [](Json& m) { m["schema_version"] = "3"; }, "invalid_json", ""},
      {"schema above 32 bits", [](Json& m) { m["schema_version"] = 4294967299ull; }, "invalid_json",
       ""},
      {"extra top-level key", [](Json& m) { m["signed_by"] = "kovrix"; }, "invalid_json", ""},
      {"extra key in a files entry", [](Json& m) { m["files"][3]["mode"] = 420; }, "invalid_json",
       ""},
      {"missing key", [](Json& m) { m.erase("claude_project"); }, "invalid_json", ""},
      {"extra key in the source", [](Json& m) { m["source"]["branch"] = "main"; }, "invalid_json",
       ""},
      {"negative size", [](Json& m) { m["files"][0]["size"] = -1; }, "invalid_json", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one edit cannot leak into the next.
    auto built = sample_builder().build();
    c.edit(built.metadata);
    const auto paths = write(built);
    // A bundle folder that cannot be proven: only the manifest may decide these cases.
    fs::remove_all(paths.folder);
    auto loaded = load(paths);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(loaded.error().message, c.message);
    }
  }
}

TEST_F(LoadBundleTest, AManifestAboveFourGigabytesInSizeIsReadable) {
  auto built = sample_builder().build();
  // Cut to 32 bits this size would read back as 705032704. Only the parser runs here, so the size
  // need not match a real file.
  built.metadata["files"][0]["size"] = 5'000'000'000ull;
  auto metadata = bundle::parse_bundle_metadata(to_pretty_json(built.metadata));
  ASSERT_TRUE(metadata.has_value()) << metadata.error().message;
  EXPECT_EQ(metadata->files[0].size, 5'000'000'000ull);
}

TEST_F(LoadBundleTest, TheManifestMustBeARegularFile) {
  const auto paths = write(sample_builder().build());
  // The folder is passed as its own manifest. It exists but is not a file, which is a metadata
  // error, whereas the absent path below is an io_error.
  auto folder = bundle::load_verified_bundle(paths.folder, paths.folder);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().code, "invalid_bundle_metadata");

  auto missing = bundle::load_verified_bundle(paths.folder, scratch() / "absent.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "io_error");

  // The checks above need no links, so they come before the point where the test may be skipped.
  KOVRIX_SKIP_WITHOUT_LINKS();
  const auto as_link = scratch() / "link-manifest.json";
  // The link leads to the good manifest, so the refusal can only come from the link itself and not
  // from the contents.
  fs::create_symlink(paths.manifest, as_link);
  auto linked = bundle::load_verified_bundle(paths.folder, as_link);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error(), make_error("invalid_bundle_metadata",
                                       "Manifest встроенного bundle не является обычным файлом."));
}

}  // namespace
}  // namespace kovrix::test
