// The kovrix-bundle tool, run as the build runs it.
#include <filesystem>

#include "bundle_fixture.hpp"

#ifdef _WIN32
#include "platform/win32.hpp"
#endif

namespace kovrix::test {
namespace {

namespace fs = std::filesystem;

// Runs the built program on a private copy of the sample plugin, so each test may change its input
// freely. In this file fs is std::filesystem; in the fixture it names the project's own file
// layer.
class BundleToolTest : public BundleTest {
 protected:
  // Takes a name so that one test can hold several copies: copying over an existing folder would
  // fail on its files.
  fs::path copy_plugin(const std::string& name = "plugin") {
    const auto plugin = scratch() / name;
    fs::copy(source_dir() / "plugin", plugin, fs::copy_options::recursive);
    return plugin;
  }
  ProcessResult build(const fs::path& plugin, const fs::path& out) {
    return run_process(
        {built_program("kovrix-bundle").string(), "build", plugin.string(), out.string()});
  }
};

TEST_F(BundleToolTest, RebuildsOverAnEarlierBundle) {
  const auto plugin = copy_plugin();
  const auto out = scratch() / "share";
  ASSERT_EQ(build(plugin, out).exit_code, 0);
  // Added between the two builds, so the file can appear in the loaded list only if the second run
  // replaced the first result.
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
  // Gives the skill a file outside the places where resources are allowed. The builder packs it,
  // and the loader's own error then appears in the tool's output.
  write_text(plugin / "plugins/kovrix/skills/kovrix-tasks/notes.txt", "not a skill resource\n");
  const auto out = scratch() / "share";

  const auto result = build(plugin, out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(
      result.err.find("invalid_skills_manifest: Некорректный ресурс skill: kovrix-tasks/notes.txt"),
      std::string::npos)
      << result.err;
  // Both outputs must be gone, the folder and the list beside it.
  EXPECT_FALSE(fs::exists(out / "plugin-bundle"));
  EXPECT_FALSE(fs::exists(out / "plugin-bundle-files.json"));
}

// The name as a program that writes it verbatim leaves it: on Windows through the \\?\ form,
// which takes a device name or a trailing dot as it stands.
fs::path verbatim(const fs::path& path) {
#ifdef _WIN32
  return fs::path(platform::win32::long_path(path));
#else
  return path;
#endif
}

// The names are refused before anything is written. A case pair and the characters Windows
// refuses outright cannot be laid out on Windows; HoldsPluginFoldersToWindowsNames checks them
// there.
TEST_F(BundleToolTest, RefusesNamesWindowsCannotHoldOrTellApart) {
  // Holds the offending file, the full expected message, and whether the name can be created on
  // Windows at all.
  struct Case {
    std::string file;
    std::string message;
    bool on_windows = true;
  };
  const std::string cannot_hold = "invalid_plugin_folder: a name Windows cannot hold: ";
  const std::string trailing_dot = "plugins/kovrix/skills/kovrix-tasks/references/x.";
  const Case cases[] = {
      {"claude-project/CON.md", cannot_hold + "claude-project/CON.md"},
      {trailing_dot, cannot_hold + trailing_dot},
      {"claude-project/a|b.md", cannot_hold + "claude-project/a|b.md", false},
      // Beside the sample's CLAUDE.md.
      {"claude-project/Claude.md",
       "invalid_plugin_folder: a name Windows cannot tell from another: claude-project/Claude.md",
       false},
  };
  int count = 0;
  for (const Case& c : cases) {
#ifdef _WIN32
    if (!c.on_windows) continue;
#endif
    SCOPED_TRACE(c.file);
    // Every case has its own plugin copy and output folder, so the check that out does not exist
    // cannot be disturbed by an earlier case.
    const auto plugin = copy_plugin("plugin-" + std::to_string(++count));
    write_text(verbatim(plugin / c.file), "x\n");
    const auto out = scratch() / ("share-" + std::to_string(count));
    const auto result = build(plugin, out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // The tool has not even created the output folder, which shows the names are judged before any
    // writing.
    EXPECT_FALSE(fs::exists(out));
    // Uses the same form of the name as the write above; through a plain path Windows would drop
    // the trailing dot and look for another file.
    fs::remove(verbatim(plugin / c.file));
  }
}

TEST(BundleBuilderTest, HoldsPluginFoldersToWindowsNames) {
  const auto builder = sample_builder();
  std::vector<std::string> content;
  for (const auto& [path, bytes] : builder.content()) content.push_back(path);
  // The unchanged list must pass first; otherwise the refusals below could come from the sample
  // itself.
  ASSERT_TRUE(tools::BundleBuilder::check_names(content).has_value());
  // Checks the sample's paths plus one more and gives "ok" or the message. Nothing touches the
  // disk, so names that Windows cannot create are testable there too.
  auto with = [&](const std::string& path) {
    auto paths = content;
    paths.push_back(path);
    auto checked = tools::BundleBuilder::check_names(paths);
    return checked ? std::string("ok") : checked.error().message;
  };
  // A device name counts in any letter case and with any extension.
  EXPECT_EQ(with("claude-project/Aux.txt"), "a name Windows cannot hold: claude-project/Aux.txt");
  EXPECT_EQ(with("plugins/kovrix/skills/kovrix-tasks/references/a*.md"),
            "a name Windows cannot hold: plugins/kovrix/skills/kovrix-tasks/references/a*.md");
  EXPECT_EQ(with("claude-project/claude.md"),
            "a name Windows cannot tell from another: claude-project/claude.md");
  // A harmless name passes, so the refusals above are due to the names and not to the mere
  // addition of a path.
  EXPECT_EQ(with("claude-project/notes.md"), "ok");
}

TEST_F(BundleToolTest, RefusesLinksInThePluginFolder) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  const auto plugin = copy_plugin();
  // The target's content does not matter: the link itself is refused, and the message must name
  // it.
  fs::create_symlink("/etc/hostname", plugin / "claude-project/linked.md");
  const auto result = build(plugin, scratch() / "share");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("claude-project/linked.md"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kovrix::test
