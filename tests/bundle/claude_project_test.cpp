// The Claude project cut out of a verified bundle.
#include <filesystem>

#include "base/crypto.hpp"
#include "bundle_fixture.hpp"

namespace kovrix::test {
namespace {

namespace fs = std::filesystem;

class ClaudeProjectTest : public BundleTest {};

TEST_F(ClaudeProjectTest, TheCutHoldsTheProjectFilesUnderTheirOwnPaths) {
  auto builder = sample_builder();
  // Ten known bytes let the size and digest of this file be checked below against literals, apart
  // from the listing.
  builder.put("claude-project/CLAUDE.md", "0123456789");
  const auto paths = write(builder.build());
  auto verified = load(paths);
  ASSERT_TRUE(verified.has_value()) << verified.error().message;
  // Set by hand after loading, so that the cut can be seen to carry both values over from its
  // input.
  verified->origin = bundle::BundleOrigin::remote;
  verified->content_key_id = "key-1";

  auto cut = bundle::derive_claude_project_bundle(*verified);
  ASSERT_TRUE(cut.has_value()) << cut.error().message;
  EXPECT_EQ(cut->folder, paths.folder / "claude-project");
  EXPECT_EQ(cut->origin, bundle::BundleOrigin::remote);
  EXPECT_EQ(cut->content_key_id, "key-1");

  std::vector<bundle::BundleFile> expected;
  std::string records;
  for (const auto& file : verified->metadata.files) {
    // The snapshot manifest lies under the same prefix but describes the project rather than
    // belonging to it, so it is left out by name.
    if (!file.path.starts_with("claude-project/") || file.path == bundle::kClaudeManifestPath)
      continue;
    const std::string claude_path = file.path.substr(std::string("claude-project/").size());
    const std::string bytes = read_text(paths.folder / file.path);
    expected.push_back({claude_path, file.size, file.sha256});
    // Each record is path, decimal size and content, each closed by a NUL, in the order of the
    // list. For CLAUDE.md that is "CLAUDE.md", "10" and "0123456789". The path is the shortened
    // one, so the digest belongs to the cut and not to the whole bundle.
    records += claude_path + '\0' + std::to_string(bytes.size()) + '\0' + bytes + '\0';
  }
  ASSERT_EQ(cut->metadata.files, expected);
  EXPECT_EQ(cut->metadata.files.front(),
            (bundle::BundleFile{"CLAUDE.md", 10, sha256_hex("0123456789")}));
  EXPECT_EQ(cut->metadata.plugin_bundle_sha256, sha256_hex(records));

  // Everything else of the metadata is the input's.
  auto rest = cut->metadata;
  // Puts the input's values back into the two members that the cut replaces, so one comparison
  // covers all the others.
  rest.files = verified->metadata.files;
  rest.plugin_bundle_sha256 = verified->metadata.plugin_bundle_sha256;
  EXPECT_EQ(rest, verified->metadata);
}

TEST_F(ClaudeProjectTest, AFileChangedAfterVerificationIsRefused) {
  const auto paths = write(sample_builder().build());
  auto verified = load(paths);
  ASSERT_TRUE(verified.has_value()) << verified.error().message;

  // Same size, other content.
  const auto file = paths.folder / "claude-project/instructions/style.md";
  std::string bytes = read_text(file);
  // The replacement differs from the old byte even if that is already 'x'. With the length
  // unchanged, a size check alone would miss it, so the cut has to read and hash the file again.
  bytes.back() = bytes.back() == 'x' ? 'y' : 'x';
  write_text(file, bytes);

  auto cut = bundle::derive_claude_project_bundle(*verified);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), make_error("bundle_file_mismatch",
                                    "Файл Claude-проекта изменился после проверки: "
                                    "claude-project/instructions/style.md"));
}

TEST_F(ClaudeProjectTest, ABundleWithoutProjectFilesHasNoCut) {
  const auto paths = write(sample_builder().build());
  auto verified = load(paths);
  ASSERT_TRUE(verified.has_value()) << verified.error().message;
  // Only the snapshot manifest and the lock remain: neither is a project file.
  std::erase_if(verified->metadata.files, [](const bundle::BundleFile& f) {
    return f.path.starts_with("claude-project/") && f.path != bundle::kClaudeManifestPath;
  });

  auto cut = bundle::derive_claude_project_bundle(*verified);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(),
            make_error("claude_project_missing", "Bundle не содержит файлов Claude-проекта."));
}

}  // namespace
}  // namespace kovrix::test
