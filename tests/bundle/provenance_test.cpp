// The naming rules, the two snapshots with their tree digests, and the expected file list.
#include <filesystem>

#include "base/crypto.hpp"
#include "bundle_fixture.hpp"
#include "config.hpp"

namespace kovrix::test {
namespace {

namespace fs = std::filesystem;
using tools::BundleBuilder;

// Accepted names use lower-case letters, digits and single inner hyphens. The length limit is
// tested from both sides: 64 characters pass and 65 do not.
TEST(NameRulesTest, SkillNames) {
  for (const auto& name :
       std::vector<std::string>{"a", "a-b-9", "kovrix-tasks", std::string(64, 'z')})
    EXPECT_TRUE(bundle::is_skill_name_valid(name)) << name;
  for (const auto& name : std::vector<std::string>{"", "-a", "a-", "a--b", "A", "a_b", "a.b", "a/b",
                                                   std::string(65, 'z')})
    EXPECT_FALSE(bundle::is_skill_name_valid(name)) << name;
}

TEST(NameRulesTest, SkillResourcePaths) {
  // The accepted paths are of two kinds: the exact names SKILL.md and agents/openai.yaml, and
  // files at some depth under references, assets or scripts, where a space is allowed.
  for (const char* path : {"SKILL.md", "agents/openai.yaml", "references/guide.md",
                           "assets/img/x.png", "scripts/run.sh", "references/a b.md"})
    EXPECT_TRUE(bundle::is_skill_resource_path_valid(path)) << path;
  // Covers a folder without a file, empty components from doubled, leading or trailing slashes, a
  // hidden name, a climb through "..", an unknown folder, and near misses of the two exact names.
  // "skill.md" fails on letter case alone.
  for (const char* path : {"", "references", "references/", "references/.hidden", "references/../x",
                           "docs/x.md", "skill.md", "agents/other.yaml", "agents/openai.yaml/x",
                           "references//x", "assets/x/", "/references/x"})
    EXPECT_FALSE(bundle::is_skill_resource_path_valid(path)) << path;
}

TEST(NameRulesTest, ClaudeProjectPaths) {
  // Reserved names count only at the top of the project, so "a/.git" and
  // "notes/.KOVRIX-INSTALLER/x" pass. They are also matched as whole components:
  // ".kovrix-installer-notes.md" merely starts like the service folder and is accepted.
  for (const char* path :
       {"CLAUDE.md", "notes/my file.md", ".gitignore", "a/.git", "x~", ".kovrix-installer-notes.md",
        "notes/.KOVRIX-INSTALLER/x", "notes/KOVRIX~1", "notes/.Kovrix-Claude-Project.json"})
    EXPECT_TRUE(bundle::is_claude_project_path_valid(path)) << path;
  // Held as std::string because the last entry contains a NUL. The explicit length 3 keeps it,
  // while a plain literal would end after "a" and become a valid name.
  for (const auto& path : std::vector<std::string>{
           "", ".git", ".git/config", ".kovrix-installer", ".kovrix-installer/x",
           ".kovrix-claude-project.json", "a//b", "a/./b", "a/../b", "./a", "a/", "/a", "a\\b",
           "заметки.md", "a\tb", std::string("a\0b", 3)})
    EXPECT_FALSE(bundle::is_claude_project_path_valid(path)) << path;
}

// Windows opens the service folder, .git and the snapshot manifest by other spellings too.
TEST(NameRulesTest, ClaudeProjectPathsKeptOutAsWindowsOpensThem) {
  // The spellings cover other letter case, short names such as KOVRIX~1, a trailing dot or space
  // that Windows drops, and the ::$INDEX_ALLOCATION suffix, which opens the directory itself.
  for (const char* path :
       {".KOVRIX-INSTALLER/installed-state.json", ".Kovrix-installer/logs/installer.jsonl",
        ".Kovrix-Installer/operation.lock", "KOVRIX~1/operation.lock",
        "kovrix~1/managed-files.json", ".kovrix-installer./operation.lock",
        ".kovrix-installer /operation.lock", ".kovrix-installer::$INDEX_ALLOCATION/operation.lock",
        ".GIT/config", "GIT~1/config", ".Kovrix-Claude-Project.json",
        ".kovrix-claude-project.json."}) {
    EXPECT_FALSE(bundle::is_claude_project_path_valid(path)) << path;
    // The bundle-wide rule must refuse the same path once it has the claude-project/ prefix, so
    // the two checks cannot drift apart.
    EXPECT_FALSE(bundle::is_bundle_path_allowed("claude-project/" + std::string(path))) << path;
  }
}

TEST(NameRulesTest, BundlePathsAllowedByTheContract) {
  // Each entry of the fixed list has to pass the general check, including entries added to it
  // later.
  for (auto path : bundle::kFixedAllowlist) EXPECT_TRUE(bundle::is_bundle_path_allowed(path));
  for (const char* path : {"claude-project/CLAUDE.md", "claude-project/notes/my file.md",
                           "plugins/kovrix/skills/kovrix-tasks/SKILL.md",
                           "plugins/kovrix/skills/a-b/references/guide.md"})
    EXPECT_TRUE(bundle::is_bundle_path_allowed(path)) << path;
  // A known prefix is not enough, because the rest must pass the rule of its own part:
  // "claude-project/" leaves an empty project path, "Tasks" is no valid skill name, and
  // "references/.env" is a hidden resource. Files beside the fixed ones, such as another asset,
  // are refused as well.
  for (const char* path :
       {"", "plugins/kovrix/README.md", "claude-project/.kovrix-installer/x",
        "claude-project/.git/config", "claude-project/", "plugins/kovrix/skills/kovrix-tasks",
        "plugins/kovrix/skills/Tasks/SKILL.md", "plugins/kovrix/skills/kovrix-tasks/notes.md",
        "plugins/kovrix/skills/kovrix-tasks/references/.env",
        ".kovrix-installer/installed-state.json", "plugins/kovrix/assets/other.svg"})
    EXPECT_FALSE(bundle::is_bundle_path_allowed(path)) << path;
}

// A bundle with few, chosen snapshot files; the fixed files come from the sample plugin.
BundleBuilder small_builder() {
  // Starting from the sample keeps the fixed files, and the commits too, which the digest test
  // below expects in its result.
  auto builder = sample_builder();
  // Paths are collected first and erased in a second loop, so that erasing does not disturb the
  // walk over content().
  std::vector<std::string> snapshot_files;
  for (const auto& [path, bytes] : builder.content())
    if (path.starts_with(bundle::kSkillsPrefix) || path.starts_with(bundle::kClaudeProjectPrefix))
      snapshot_files.push_back(path);
  for (const auto& path : snapshot_files) builder.erase(path);
  // "a" sorts before "a-b" by name, but "a-b/..." sorts before "a/..." as a whole path.
  builder.put("plugins/kovrix/skills/a/SKILL.md", "---\nname: a\n---\n");
  builder.put("plugins/kovrix/skills/a/agents/openai.yaml", "interface: {}\n");
  // The hyphen is byte 0x2D and the slash 0x2F, which is why the whole path "a-b/..." comes first
  // although the name "a" is the shorter one.
  builder.put("plugins/kovrix/skills/a-b/SKILL.md", "---\nname: a-b\n---\n");
  builder.put("plugins/kovrix/skills/a-b/agents/openai.yaml", "interface: {}\n");
  builder.put("plugins/kovrix/skills/a-b/references/x.md", "x\n");
  builder.put("claude-project/CLAUDE.md", "0123456789");
  builder.put("claude-project/notes/my file.md", "заметка\n");
  return builder;
}

// One entry of a tree digest: name, NUL, decimal byte count, NUL, hex SHA-256, NUL. For
// "CLAUDE.md" holding "0123456789" that is 9 + 1 + 2 + 1 + 64 + 1 = 78 bytes. The overall bundle
// digest differs in that it takes the raw bytes where this takes their hash.
std::string record(const std::string& name, const std::string& bytes) {
  return name + '\0' + std::to_string(bytes.size()) + '\0' + sha256_hex(bytes) + '\0';
}

// Adds nothing to BundleTest beyond a suite name for the tests that read the snapshots from a
// written folder.
class ProvenanceTest : public BundleTest {};

TEST_F(ProvenanceTest, TreeDigestsRunBySkillNameThenResource) {
  const auto paths = write(small_builder().build());
  auto result = bundle::verify_provenance(open_root(paths.folder));
  ASSERT_TRUE(result.has_value()) << result.error().message;

  // Names start at the skill, without the plugins/kovrix/skills/ prefix. Both resources of "a"
  // come before those of "a-b". Sorting by whole path would swap the two groups and give another
  // digest.
  const std::string skills_tree = sha256_hex(record("a/SKILL.md", "---\nname: a\n---\n") +
                                             record("a/agents/openai.yaml", "interface: {}\n") +
                                             record("a-b/SKILL.md", "---\nname: a-b\n---\n") +
                                             record("a-b/agents/openai.yaml", "interface: {}\n") +
                                             record("a-b/references/x.md", "x\n"));
  // The last two numbers are 2 skills and 5 resources, two from "a" and three from "a-b".
  EXPECT_EQ(result->source, (bundle::SourceProvenance{config::kSkillsRepository,
                                                      "fb1780fa7fd762a1bc79868e07ccf879aab3176a",
                                                      skills_tree, 2, 5}));
  // Project names are relative to claude-project/. The size counts bytes, not letters: the note
  // has seven Cyrillic letters of two bytes each in UTF-8 and a newline, so its record says 15.
  const std::string project_tree =
      sha256_hex(record("CLAUDE.md", "0123456789") + record("notes/my file.md", "заметка\n"));
  EXPECT_EQ(
      result->claude_project,
      (bundle::ClaudeProjectProvenance{
          config::kSkillsRepository, "72c445225ceca1e05dd3098a246d2f4b7d996422", project_tree, 2}));

  std::vector<std::string> expected(bundle::kFixedAllowlist.begin(), bundle::kFixedAllowlist.end());
  for (const char* path :
       {"plugins/kovrix/skills/a/SKILL.md", "plugins/kovrix/skills/a/agents/openai.yaml",
        "plugins/kovrix/skills/a-b/SKILL.md", "plugins/kovrix/skills/a-b/agents/openai.yaml",
        "plugins/kovrix/skills/a-b/references/x.md", "claude-project/CLAUDE.md",
        "claude-project/notes/my file.md"})
    expected.push_back(path);
  // The expected file list is sorted by whole path, unlike the skills tree digest, so here the
  // files of "a-b" do precede those of "a".
  std::ranges::sort(expected);
  EXPECT_EQ(result->expected_files, expected);
  // Five skill resources and two project files make 7. The files of the fixed allowlist have no
  // digest here.
  EXPECT_EQ(result->digests.size(), 7u);
  EXPECT_EQ(result->digests.at("claude-project/CLAUDE.md"), sha256_hex("0123456789"));

  // The whole bundle, written by the builder, agrees.
  EXPECT_TRUE(load(paths).has_value());
}

TEST_F(ProvenanceTest, SnapshotManifestsInAnyMemberOrderGiveTheSameResult) {
  auto built = sample_builder().build();
  const auto in_order = write(built);
  // The first bundle is already written at this point, so the edits touch only the second one.
  edit_document(built, std::string(bundle::kSkillsManifestPath),
                [](Json& m) { m = reversed_members(m); });
  edit_document(built, std::string(bundle::kClaudeManifestPath),
                [](Json& m) { m = reversed_members(m); });
  // Has to follow both edits and precede write(). The manifests' bytes have changed, and the
  // load() at the end succeeds only with metadata that fits them.
  built.reseal();
  const auto reordered = write(built);
  // Proves that the new order reached the disk. Without it, a JSON writer that restored the order
  // would leave two equal files and the comparisons below would show nothing.
  ASSERT_NE(read_text(in_order.folder / bundle::kSkillsManifestPath),
            read_text(reordered.folder / bundle::kSkillsManifestPath));

  auto first = bundle::verify_provenance(open_root(in_order.folder));
  auto second = bundle::verify_provenance(open_root(reordered.folder));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(first->source, second->source);
  EXPECT_EQ(first->claude_project, second->claude_project);
  EXPECT_EQ(first->expected_files, second->expected_files);
  EXPECT_EQ(first->digests, second->digests);
  EXPECT_TRUE(load(reordered).has_value());
}

TEST_F(ProvenanceTest, BrokenSnapshotsAreRefused) {
  // A case can do its damage at two points: edit changes the bundle in memory before it is
  // written, and disk changes the written folder, for what cannot be expressed in memory, such as
  // a link. An empty message leaves only the code to be compared.
  struct Case {
    std::string name;
    std::function<void(tools::BuiltBundle&)> edit;
    std::function<void(const tools::BundlePaths&)> disk;  // may be empty
    std::string code;
    std::string message;
  };
  // Each of these two texts serves a pair of cases, because a wrong version and an empty list are
  // reported alike.
  const std::string skills_shape =
      "Manifest встроенных skills должен использовать version 1 и содержать skills.";
  const std::string claude_shape =
      "Manifest Claude-проекта должен использовать version 1 и содержать files.";
  // Turns an edit of the manifest's JSON into an edit of the whole bundle. The inner lambda copies
  // the function, since it is called long after this parameter is gone.
  auto skills_manifest = [](std::function<void(Json&)> edit) {
    return [edit](tools::BuiltBundle& b) {
      edit_document(b, std::string(bundle::kSkillsManifestPath), edit);
    };
  };
  auto claude_manifest = [](std::function<void(Json&)> edit) {
    return [edit](tools::BuiltBundle& b) {
      edit_document(b, std::string(bundle::kClaudeManifestPath), edit);
    };
  };
  // No case reseals the bundle. That does not matter here, because verify_provenance is given only
  // the root of the folder and not the bundle metadata.
  const std::vector<Case> cases = {
      {"skills manifest version 2",
       skills_manifest([](Json& m) { m["version"] = 2; }),
       {},
       "invalid_skills_manifest",
       skills_shape},
      {"skills manifest with no skills",
       skills_manifest([](Json& m) { m["skills"] = Json::object(); }),
       {},
       "invalid_skills_manifest",
       skills_shape},
      {"skills manifest with an unknown key",
       skills_manifest([](Json& m) { m["extra"] = 1; }),
       {},
       "invalid_json",
       ""},
      {"skills manifest with a digest that is not text",
       skills_manifest([](Json& m) { m["skills"]["kovrix-tasks"]["SKILL.md"] = 7; }),
       {},
       "invalid_json",
       ""},
      {"skills manifest emptied",
       [](tools::BuiltBundle& b) { b.files[std::string(bundle::kSkillsManifestPath)] = ""; },
       {},
       "invalid_skills_manifest",
       "Manifest встроенных skills не является обычным непустым файлом."},
      {"skill with an upper-case name",
       skills_manifest([](Json& m) { m["skills"]["Tasks"] = m["skills"]["kovrix-tasks"]; }),
       {},
       "invalid_skills_manifest",
       "Некорректное описание skill: Tasks"},
      {"resource climbing out of its skill",
       skills_manifest(
           [](Json& m) { m["skills"]["kovrix-tasks"]["references/../x"] = std::string(64, 'a'); }),
       {},
       "invalid_skills_manifest",
       "Некорректный ресурс skill: kovrix-tasks/references/../x"},
      {"resource digest in upper case",
       skills_manifest(
           [](Json& m) { m["skills"]["kovrix-tasks"]["SKILL.md"] = std::string(64, 'A'); }),
       {},
       "invalid_skills_manifest",
       "Некорректный ресурс skill: kovrix-tasks/SKILL.md"},
      {"resource listed but absent from the folder",
       skills_manifest([](Json& m) {
         // Both the path and the digest are well formed, so the entry passes the naming checks and
         // fails only when the file is to be read. Hence io_error and not a manifest error.
         m["skills"]["kovrix-tasks"]["references/absent.md"] = std::string(64, 'a');
       }),
       {},
       "io_error",
       ""},
      {"skills lock with the wrong tree digest",
       [](tools::BuiltBundle& b) {
         // The digest has the right form and the wrong value, so the refusal comes from comparing
         // it with the tree and not from its shape.
         edit_document(b, std::string(bundle::kSkillsLockPath),
                       [](Json& l) { l["skills_tree_sha256"] = std::string(64, 'b'); });
       },
       {},
       "invalid_source_provenance",
       "Source provenance не совпадает с экспортированными skills."},
      {"skills lock with a short commit",
       [](tools::BuiltBundle& b) {
         // These are the first 8 of the 40 digits of the sample's commit. An abbreviation is
         // refused even though it points at the right one.
         edit_document(b, std::string(bundle::kSkillsLockPath),
                       [](Json& l) { l["source"]["commit"] = "fb1780fa"; });
       },
       {},
       "invalid_source_provenance",
       "Source provenance не совпадает с экспортированными skills."},
      {"skills lock with schema 2",
       [](tools::BuiltBundle& b) {
         // A lock with another schema gets the general provenance error. The bundle metadata, by
         // contrast, has a code of its own for an unsupported schema.
         edit_document(b, std::string(bundle::kSkillsLockPath),
                       [](Json& l) { l["schema_version"] = 2; });
       },
       {},
       "invalid_source_provenance",
       "Source provenance не совпадает с экспортированными skills."},
      {"skill resource grown after the lock was written", [](tools::BuiltBundle&) {},
       [](const tools::BundlePaths& p) {
         // One added newline changes both the size and the hash of the file while the lock stays
         // as written, so the tree digest no longer agrees.
         write_text(
             p.folder / "plugins/kovrix/skills/kovrix-tasks/references/statuses.md",
             read_text(p.folder / "plugins/kovrix/skills/kovrix-tasks/references/statuses.md") +
                 "\n");
       },
       "invalid_source_provenance", "Source provenance не совпадает с экспортированными skills."},
      {"Claude manifest version 2",
       claude_manifest([](Json& m) { m["version"] = 2; }),
       {},
       "invalid_claude_project_manifest",
       claude_shape},
      {"Claude manifest with no files",
       claude_manifest([](Json& m) { m["files"] = Json::object(); }),
       {},
       "invalid_claude_project_manifest",
       claude_shape},
      {"Claude manifest replaced by a link", [](tools::BuiltBundle&) {},
       [](const tools::BundlePaths& p) {
         const auto manifest = p.folder / bundle::kClaudeManifestPath;
         // The move comes first because a link cannot be created where a file still stands. The
         // link then leads to the same good bytes, so being a link is the only thing wrong with
         // the manifest.
         fs::rename(manifest, p.folder / "moved.json");
         fs::create_symlink(p.folder / "moved.json", manifest);
       },
       "invalid_claude_project_manifest",
       "Manifest встроенного Claude-проекта не является обычным непустым файлом."},
      {"Claude file inside the installer's service folder",
       claude_manifest([](Json& m) { m["files"][".kovrix-installer/x"] = std::string(64, 'a'); }),
       {},
       "invalid_claude_project_manifest",
       "Некорректный файл Claude-проекта: .kovrix-installer/x"},
      {"Claude lock with the commit in upper case",
       [](tools::BuiltBundle& b) {
         edit_document(b, std::string(bundle::kClaudeLockPath), [](Json& l) {
           // The sample's own commit with nothing but the letter case changed, which shows that
           // only lower-case hex is accepted.
           l["source"]["commit"] = "72C445225CECA1E05DD3098A246D2F4B7D996422";
         });
       },
       {},
       "invalid_claude_project_provenance",
       "Provenance Claude-проекта не совпадает со снапшотом."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bundle for each case keeps the damage of one out of the next.
    auto built = sample_builder().build();
    c.edit(built);
    const auto paths = write(built);
    // The test of c.disk comes first because calling an empty std::function throws. Where the
    // damage cannot be laid out, just this case is passed over and the remaining ones still run.
    if (c.disk && !lay_out_damage([&] { c.disk(paths); })) continue;
    auto result = bundle::verify_provenance(open_root(paths.folder));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace kovrix::test
