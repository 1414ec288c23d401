// The kovrix-bundle tool, run as the build runs it.
#include <filesystem>

#include "bundle_fixture.hpp"

namespace kovrix::test {
namespace {

namespace fs = std::filesystem;

// Runs the built program on a copy of the sample plugin in the temporary folder, so a test can
// change the plugin without touching the source tree.
class BundleToolTest : public BundleTest {
 protected:
  fs::path copy_plugin() {
    const auto plugin = scratch() / "plugin";
    fs::copy(source_dir() / "plugin", plugin, fs::copy_options::recursive);
    return plugin;
  }
  ProcessResult build(const fs::path& plugin, const fs::path& out) {
    return run_process(
        {built_program("kovrix-bundle").string(), "build", plugin.string(), out.string()});
  }
};

// The new file is added between the two builds, so finding it in the second list shows that the
// earlier output was replaced. Reading the result through the loader also shows that no remains of
// the first build spoil it.
TEST_F(BundleToolTest, RebuildsOverAnEarlierBundle) {
  const auto plugin = copy_plugin();
  const auto out = scratch() / "share";
  ASSERT_EQ(build(plugin, out).exit_code, 0);
  write_text(plugin / "claude-project/instructions/new.md", "# Новая инструкция\n");

  const auto second = build(plugin, out);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  auto loaded =
      bundle::load_verified_bundle(out / "plugin-bundle", out / "plugin-bundle-files.json");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_TRUE(std::ranges::any_of(loaded->metadata.files, [](const bundle::BundleFile& f) {
    return f.path == "claude-project/instructions/new.md";
  }));
}

TEST_F(BundleToolTest, ABundleThatWouldNotVerifyIsNotLeftBehind) {
  const auto plugin = copy_plugin();
  write_text(plugin / "plugins/kovrix/skills/kovrix-tasks/notes.txt", "not a skill resource\n");
  const auto out = scratch() / "share";

  const auto result = build(plugin, out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(
      result.err.find("invalid_skills_manifest: Некорректный ресурс skill: kovrix-tasks/notes.txt"),
      std::string::npos)
      << result.err;
  // The folder and the file list are separate entries below the output folder, so the absence of
  // one says nothing about the other.
  EXPECT_FALSE(fs::exists(out / "plugin-bundle"));
  EXPECT_FALSE(fs::exists(out / "plugin-bundle-files.json"));
}

TEST_F(BundleToolTest, RefusesLinksInThePluginFolder) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  const auto plugin = copy_plugin();
  // The target lies outside the plugin, so following the link would bring a file of the host into
  // the bundle. The message has to name the link's place in the plugin.
  fs::create_symlink("/etc/hostname", plugin / "claude-project/linked.md");
  const auto result = build(plugin, scratch() / "share");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("claude-project/linked.md"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kovrix::test
