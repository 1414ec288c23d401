// Damaged bundles, each refused with its code and message at the step that must catch it.
#include <filesystem>
#include <functional>
#include <string>

#include "bundle_fixture.hpp"

namespace kovrix::test {
namespace {

namespace fs = std::filesystem;
using tools::BuiltBundle;
using tools::BundleBuilder;
using tools::BundlePaths;

constexpr const char* kIcon = "plugins/kovrix/assets/icon.svg";
constexpr const char* kTasksSkill = "plugins/kovrix/skills/kovrix-tasks/SKILL.md";
constexpr const char* kClaudeMd = "claude-project/CLAUDE.md";

// One way to spoil a bundle. The hooks run in the order content, built, disk: content changes the
// input before digests are computed, so the result is consistent; built changes the finished
// bundle in memory; disk changes the written files. Hooks left out do nothing. An empty message
// means that just the code is compared.
struct Damage {
  std::string name;
  std::function<void(BundleBuilder&)> content = [](BundleBuilder&) {};
  std::function<void(BuiltBundle&)> built = [](BuiltBundle&) {};
  std::function<void(const BundlePaths&)> disk = [](const BundlePaths&) {};
  std::string code;
  std::string message = {};
};

Json& files_of(BuiltBundle& built) {
  return built.metadata["files"];
}

// Returns a reference into the metadata, so callers edit the entry in place. An unknown path
// throws, so a misspelt name cannot turn a damage into no damage.
Json& entry_of(BuiltBundle& built, const std::string& path) {
  for (auto& entry : files_of(built))
    if (entry["path"] == path) return entry;
  throw std::runtime_error("not listed: " + path);
}

// Changes one bit and keeps the size, so the digest alone can reveal the damage. The file must not
// be empty.
void flip_first_byte(const fs::path& file) {
  std::string bytes = read_text(file);
  bytes[0] = static_cast<char>(bytes[0] ^ 0x01);
  fs::remove(file);
  write_text(file, bytes);
}

// The messages are compared in full, so they are repeated here word for word. Those that end in a
// colon and a space get the path appended.
const std::string kList = "Список файлов встроенного bundle не совпадает с allowlist.";
const std::string kFileMismatch = "Контрольная сумма файла bundle не совпадает: ";
const std::string kBadFile = "Небезопасный или пустой файл bundle: ";
const std::string kContract =
    "Встроенный marketplace не соответствует публичному контракту Kovrix.";

// Many entries combine two damages on purpose: the expected code then shows which check runs
// first. Others repair the digests after the change, so that the early checks pass and the later
// one under test is reached.
std::vector<Damage> damages() {
  return {
      {.name = "files complete but unsorted, and a file damaged too: the list is judged first",
       .built =
           [](BuiltBundle& b) {
             // No entry is lost, so the order alone makes the list wrong. The emptied icon would
             // give invalid_bundle_file if files were read before the list is judged.
             std::swap(files_of(b)[0], files_of(b)[1]);
             b.files[kIcon] = "";
           },
       .code = "bundle_allowlist_mismatch",
       .message = kList},
      {.name = "a skill resource left out of the list",
       .built =
           [](BuiltBundle& b) {
             auto& files = files_of(b);
             for (auto it = files.begin(); it != files.end(); ++it)
               if ((*it)["path"] == kTasksSkill) {
                 // erase() invalidates the iterator, so the loop has to stop right here.
                 files.erase(it);
                 break;
               }
           },
       .code = "bundle_allowlist_mismatch",
       .message = kList},
      {.name = "one file listed twice",
       .built =
           [](BuiltBundle& b) {
             auto& files = files_of(b);
             // The copy lands next to its original. The list is therefore still in order, and a
             // check that merely looks for entries out of order would miss it.
             files.insert(files.begin() + 1, files[1]);
           },
       .code = "bundle_allowlist_mismatch",
       .message = kList},
      {.name = "a skill digest in the bundle manifest differs from the skills manifest",
       .built = [](BuiltBundle& b) { entry_of(b, kTasksSkill)["sha256"] = std::string(64, 'a'); },
       .code = "skills_manifest_mismatch",
       .message = std::string("Контрольная сумма skill не совпадает с manifest: ") + kTasksSkill},
      {.name = "a skill changed in step with the bundle manifest but not its snapshot, and a "
               "later file damaged: the skill's snapshot digest is judged first",
       .built =
           [](BuiltBundle& b) {
             // Changes the skill in memory and lets reseal() bring the bundle list in line. The
             // digest recorded in the skills snapshot stays old and is the one thing that
             // disagrees.
             b.files[kTasksSkill][0] = static_cast<char>(b.files[kTasksSkill][0] ^ 0x01);
             b.reseal();
           },
       .disk =
           [](const BundlePaths& p) {
             // This second damage would give bundle_file_mismatch, so the expected code proves
             // that the skill's digest is compared before the later file is reached.
             flip_first_byte(p.folder /
                             "plugins/kovrix/skills/kovrix-tasks/references/statuses.md");
           },
       .code = "skills_manifest_mismatch",
       .message = std::string("Контрольная сумма skill не совпадает с manifest: ") + kTasksSkill},
      {.name = "one byte changed in one file",
       .disk = [](const BundlePaths& p) { flip_first_byte(p.folder / kTasksSkill); },
       .code = "bundle_file_mismatch",
       .message = kFileMismatch + kTasksSkill},
      {.name = "the right content with a wrong size",
       .built =
           [](BuiltBundle& b) {
             auto& entry = entry_of(b, kIcon);
             // The content and digest still agree; being one byte off in the recorded size is
             // enough for a refusal.
             entry["size"] = entry["size"].get<std::uint64_t>() + 1;
           },
       .code = "bundle_file_mismatch",
       .message = kFileMismatch + kIcon},
      {.name = "an empty file, listed consistently",
       .built =
           [](BuiltBundle& b) {
             // After resealing, the list records the empty file correctly. What refuses it is the
             // rule that a bundle file may not be empty.
             b.files[kIcon] = "";
             b.reseal();
           },
       .code = "invalid_bundle_file",
       .message = kBadFile + kIcon},
      {.name = "a listed path that is a symbolic link to an identical file",
       .disk =
           [](const BundlePaths& p) {
             // The original moves out of the bundle and a link takes its place. Reading through
             // the link would give the right bytes, so the refusal must come from the link itself.
             fs::rename(p.folder / kIcon, p.folder.parent_path() / "icon-elsewhere.svg");
             fs::create_symlink(p.folder.parent_path() / "icon-elsewhere.svg", p.folder / kIcon);
           },
       .code = "invalid_bundle_file",
       .message = kBadFile + kIcon},
      {.name = "the skills lock a symbolic link to an identical file",
       .disk =
           [](const BundlePaths& p) {
             // The same check for the lock, one of the bundle's own description files; it too must
             // be a regular file and not a link.
             const std::string lock(bundle::kSkillsLockPath);
             fs::rename(p.folder / lock, p.folder.parent_path() / "lock-elsewhere.json");
             fs::create_symlink(p.folder.parent_path() / "lock-elsewhere.json", p.folder / lock);
           },
       .code = "invalid_bundle_file",
       .message = kBadFile + std::string(bundle::kSkillsLockPath)},
      {.name = "a folder inside the bundle that is a link to a folder outside it",
       .disk =
           [](const BundlePaths& p) {
             // Here the link is a parent folder and not the file, and the code differs
             // accordingly: bundle_path_escape instead of invalid_bundle_file.
             const auto outside = p.folder.parent_path() / "kovrix-outside";
             fs::rename(p.folder / "plugins/kovrix", outside);
             fs::create_directory_symlink(outside, p.folder / "plugins/kovrix");
           },
       .code = "bundle_path_escape",
       // The first listed file below plugins/kovrix.
       .message = "Файл bundle выходит за пределы корня: plugins/kovrix/.codex-plugin/plugin.json"},
      {.name = "a folder inside the bundle that is a link to a copy inside it",
       .disk =
           [](const BundlePaths& p) {
             fs::rename(p.folder / "claude-project", p.folder / "copy");
             // The relative target is resolved from the folder that holds the link, so it leads to
             // the copy inside the same bundle.
             fs::create_directory_symlink("copy", p.folder / "claude-project");
           },
       .code = "bundle_path_escape",
       // No link is crossed, wherever it leads; the first listed file below it is named.
       .message =
           "Файл bundle выходит за пределы корня: claude-project/.kovrix-claude-project.json"},
      {.name = "a file where a folder of the bundle goes",
       .disk =
           [](const BundlePaths& p) {
             // The path cannot be walked because one of its folders is a file. This counts as an
             // escape and not as a missing file.
             fs::remove_all(p.folder / "plugins/kovrix/.codex-plugin");
             write_text(p.folder / "plugins/kovrix/.codex-plugin", "{}");
           },
       .code = "bundle_path_escape",
       .message = "Файл bundle выходит за пределы корня: plugins/kovrix/.codex-plugin/plugin.json"},
      {.name = "the first file damaged and a later one a link: the earlier file is reported",
       .disk =
           [](const BundlePaths& p) {
             // Both damages are on disk and have different codes, so the result shows that files
             // are checked one by one in list order.
             flip_first_byte(p.folder / bundle::kMarketplacePath);
             fs::rename(p.folder / kIcon, p.folder.parent_path() / "icon-elsewhere.svg");
             fs::create_symlink(p.folder.parent_path() / "icon-elsewhere.svg", p.folder / kIcon);
           },
       .code = "bundle_file_mismatch",
       .message = kFileMismatch + std::string(bundle::kMarketplacePath)},
      {.name = "a changed overall digest, with the last file damaged: files are checked first",
       .built = [](BuiltBundle& b) { b.metadata["plugin_bundle_sha256"] = std::string(64, '0'); },
       .disk =
           [](const BundlePaths& p) {
             // The damage sits in the last listed file, so every file must have been checked
             // before the overall digest is compared.
             flip_first_byte(p.folder /
                             "plugins/kovrix/skills/kovrix-tasks/references/statuses.md");
           },
       .code = "bundle_file_mismatch",
       .message = kFileMismatch + "plugins/kovrix/skills/kovrix-tasks/references/statuses.md"},
      {.name = "only the overall digest changed",
       .built = [](BuiltBundle& b) { b.metadata["plugin_bundle_sha256"] = std::string(64, '0'); },
       .code = "bundle_hash_mismatch",
       .message = "Общая контрольная сумма встроенного bundle не совпадает."},
      {.name = "a skill without agents/openai.yaml",
       .content =
           [](BundleBuilder& b) {
             // Removed before the build, so lists and digests agree that the file is absent; the
             // skill itself is what is incomplete.
             b.erase("plugins/kovrix/skills/kovrix-tasks/agents/openai.yaml");
           },
       .code = "invalid_skills_manifest",
       .message = "Некорректное описание skill: kovrix-tasks"},
      {.name = "a skills lock counting one file too many",
       .built =
           [](BuiltBundle& b) {
             // Raises the count inside the lock by one. Without the reseal below, the changed lock
             // would already fail its own digest check and the count would never be compared.
             edit_document(b, std::string(bundle::kSkillsLockPath), [](Json& lock) {
               lock["file_count"] = lock["file_count"].get<std::uint32_t>() + 1;
             });
             b.reseal();
           },
       .code = "invalid_source_provenance",
       .message = "Source provenance не совпадает с экспортированными skills."},
      {.name = "a skills commit in upper-case hexadecimal",
       .content =
           [](BundleBuilder& b) {
             // Forty hexadecimal digits, but in capitals: the commit must be written in lower
             // case.
             b.source().skills.commit = "FB1780FA7FD762A1BC79868E07CCF879AAB3176A";
           },
       .code = "invalid_source_provenance",
       .message = "Source provenance не совпадает с экспортированными skills."},
      {.name = "a Claude project lock counting one file too many",
       .built =
           [](BuiltBundle& b) {
             // The Claude project has a lock of its own with the same rule, reported under a
             // different code.
             edit_document(b, std::string(bundle::kClaudeLockPath), [](Json& lock) {
               lock["file_count"] = lock["file_count"].get<std::uint32_t>() + 1;
             });
             b.reseal();
           },
       .code = "invalid_claude_project_provenance",
       .message = "Provenance Claude-проекта не совпадает со снапшотом."},
      {.name = "a Claude project from another repository",
       .content =
           [](BundleBuilder& b) {
             // Set before the build, so the lock and the bundle metadata both carry this
             // repository. They agree with each other, and the address itself is refused.
             b.source().claude_project.repository = "https://git.kovrix.app/kovrix/other.git";
           },
       .code = "invalid_claude_project_provenance",
       .message = "Provenance Claude-проекта не совпадает со снапшотом."},
      {.name = "bundle metadata repeating a wrong skill count",
       .built = [](BuiltBundle& b) { b.metadata["source"]["skill_count"] = 4; },
       .code = "source_provenance_mismatch",
       .message = "Source provenance в bundle metadata не совпадает с skills."},
      {.name = "bundle metadata repeating a wrong Claude project commit",
       .built =
           [](BuiltBundle& b) { b.metadata["claude_project"]["commit"] = std::string(40, 'e'); },
       .code = "claude_project_provenance_mismatch",
       .message = "Provenance Claude-проекта в bundle metadata не совпадает со снапшотом."},
      {.name = "marketplace.json with an empty plugins array",
       .content =
           [](BundleBuilder& b) {
             // Put before the build, so all digests match and the refusal comes from reading the
             // content. An empty array must be handled before its first element is looked at.
             b.put(std::string(bundle::kMarketplacePath), R"({"name":"kovrix","plugins":[]})");
           },
       .code = "invalid_bundle_contract",
       .message = kContract},
      {.name = "marketplace.json with a trailing slash in the plugin path",
       .content =
           [](BundleBuilder& b) {
             // The path is compared as text: "./plugins/kovrix/" is refused although it leads to
             // the same folder as "./plugins/kovrix".
             b.put(
                 std::string(bundle::kMarketplacePath),
                 R"({"name":"kovrix","plugins":[{"source":{"source":"local","path":"./plugins/kovrix/"}}]})");
           },
       .code = "invalid_bundle_contract",
       .message = kContract},
      {.name = "marketplace.json whose name is a number",
       .content =
           [](BundleBuilder& b) {
             // A member of the wrong type must end in the ordinary contract error, not in an
             // exception from the JSON library.
             b.put(
                 std::string(bundle::kMarketplacePath),
                 R"({"name":1,"plugins":[{"source":{"source":"local","path":"./plugins/kovrix"}}]})");
           },
       .code = "invalid_bundle_contract",
       .message = kContract},
      {.name = ".mcp.json pointing at another endpoint",
       .content =
           [](BundleBuilder& b) {
             // Type and server name are right, so the address alone is wrong.
             b.put(
                 std::string(bundle::kMcpJsonPath),
                 R"({"mcpServers":{"kovrix":{"type":"http","url":"https://example.org/mcp/v3"}}})");
           },
       .code = "invalid_bundle_contract",
       .message = kContract},
      {.name = "plugin.json without its skills folder",
       .content =
           [](BundleBuilder& b) {
             // The skills member is present here; what is refused is a plugin.json in which it
             // reads "./skills".
             b.put(std::string(bundle::kPluginJsonPath),
                   R"({"name":"kovrix","skills":"./skills","mcpServers":"./.mcp.json"})");
           },
       .code = "invalid_bundle_contract",
       .message = kContract},
      {.name = "marketplace.json that is not JSON",
       .content = [](BundleBuilder& b) { b.put(std::string(bundle::kMarketplacePath), "{"); },
       .code = "invalid_json"},
      {.name = "a bundle folder that is a link to a good bundle",
       .disk =
           [](const BundlePaths& p) {
             // The whole folder moves aside and its old path becomes a link. The bundle behind it
             // is intact, so a loader that followed the link would accept it.
             fs::rename(p.folder, p.folder.parent_path() / "real-bundle");
             fs::create_directory_symlink(p.folder.parent_path() / "real-bundle", p.folder);
           },
       .code = "unsafe_bundle_root",
       .message = "Каталог встроенного bundle небезопасен."},
  };
}

class DamagedBundleTest : public BundleTest {};

TEST_F(DamagedBundleTest, EachDamageIsRefusedWithItsCodeAndMessage) {
  for (const auto& damage : damages()) {
    SCOPED_TRACE(damage.name);
    // A fresh builder for each entry, so damages never add up.
    auto builder = sample_builder();
    damage.content(builder);
    auto built = builder.build();
    damage.built(built);
    const auto paths = write(built);
    // False means that the step needs a link and none can be made here; the entry is skipped. Any
    // other file system error is thrown on and fails the test.
    if (!lay_out_damage([&] { damage.disk(paths); })) continue;

    auto loaded = load(paths);
    // Fatal, because error() below may be read only when loading has failed.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, damage.code);
    // The entry with broken JSON gives no message, so its text is left open and the code alone is
    // checked.
    if (!damage.message.empty()) {
      EXPECT_EQ(loaded.error().message, damage.message);
    }
    EXPECT_TRUE(loaded.error().details.empty());
  }
}

// A bundle is made for Windows users: a name Windows cannot hold, two names it cannot tell apart,
// and another spelling of the service folder are refused on every platform, before the name is
// looked up in the folder. The offending file is never written, so that a lookup would fail
// with "io_error" instead (and so that the bundle can be laid out under Windows at all).
TEST_F(DamagedBundleTest, NamesWindowsCannotHoldOrTellApartAreRefusedBeforeTheyAreLookedUp) {
  // Each case names the files that are listed but missing from the folder and, for pairs, the
  // partner that really exists.
  struct Case {
    std::vector<std::string> unwritten;  // listed in their snapshot, but not on disk
    std::string code;
    std::string message;
    std::vector<std::string> written = {};  // the other name of a pair
  };
  const std::string skills = "plugins/kovrix/skills/";
  const std::string tasks = skills + "kovrix-tasks/";
  const std::string bad_resource = "Некорректный ресурс skill: kovrix-tasks/";
  const std::string bad_claude = "Некорректный файл Claude-проекта: ";
  const std::string claude_code = "invalid_claude_project_manifest";
  // In each pair that differs by letter case the capital form sorts first, so the later,
  // lower-case name is the one reported. The pair with Cyrillic names shows that case is compared
  // beyond ASCII, and docs beside Docs that folder names count as well. In "notes /a.md" it is a
  // folder that ends in a space. KOVRIX~1 has the form of a Windows short name, which could stand
  // for the service folder.
  const std::vector<Case> cases = {
      {{tasks + "references/a|b.md"},
       "invalid_skills_manifest",
       bad_resource + "references/a|b.md"},
      {{tasks + "references/CON.md"},
       "invalid_skills_manifest",
       bad_resource + "references/CON.md"},
      {{tasks + "scripts/notes."}, "invalid_skills_manifest", bad_resource + "scripts/notes."},
      {{tasks + "assets/a\x01.png"}, "invalid_skills_manifest", bad_resource + "assets/a\x01.png"},
      {{tasks + "references/статусы.md"},
       "invalid_skills_manifest",
       bad_resource + "references/статусы.md",
       {tasks + "references/Статусы.md"}},
      {{skills + "aux/SKILL.md", skills + "aux/agents/openai.yaml"},
       "invalid_skills_manifest",
       "Некорректное описание skill: aux"},
      {{"claude-project/notes?.md"}, claude_code, bad_claude + "notes?.md"},
      {{"claude-project/a:b.md"}, claude_code, bad_claude + "a:b.md"},
      {{"claude-project/a\"b<c>*.md"}, claude_code, bad_claude + "a\"b<c>*.md"},
      {{"claude-project/Nul.txt"}, claude_code, bad_claude + "Nul.txt"},
      {{"claude-project/docs/lpt9"}, claude_code, bad_claude + "docs/lpt9"},
      {{"claude-project/notes /a.md"}, claude_code, bad_claude + "notes /a.md"},
      // The sample's CLAUDE.md is the other name.
      {{"claude-project/claude.md"}, claude_code, bad_claude + "claude.md"},
      {{"claude-project/docs/b.md"},
       claude_code,
       bad_claude + "docs/b.md",
       {"claude-project/Docs/a.md"}},
      {{"claude-project/.KOVRIX-INSTALLER/installed-state.json"},
       claude_code,
       bad_claude + ".KOVRIX-INSTALLER/installed-state.json"},
      {{"claude-project/.Kovrix-installer/logs/installer.jsonl"},
       claude_code,
       bad_claude + ".Kovrix-installer/logs/installer.jsonl"},
      {{"claude-project/.Kovrix-Installer/operation.lock"},
       claude_code,
       bad_claude + ".Kovrix-Installer/operation.lock"},
      {{"claude-project/KOVRIX~1/operation.lock"},
       claude_code,
       bad_claude + "KOVRIX~1/operation.lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto builder = sample_builder();
    // Partners and offenders both go in before the build, so the snapshots and the bundle list
    // name them with correct digests.
    for (const auto& path : c.written) builder.put(path, "x\n");
    for (const auto& path : c.unwritten) builder.put(path, "x\n");
    auto built = builder.build();
    // Takes the offender out of the files to be written while leaving it in every list.
    for (const auto& path : c.unwritten) built.files.erase(path);

    auto loaded = load(write(built));
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, c.code);
    // The message must name the offending path, which also shows that the right one of a pair was
    // picked.
    EXPECT_EQ(loaded.error().message, c.message);
  }
}

TEST_F(DamagedBundleTest, ExtraMembersOfTheRegistrationFilesAreFree) {
  auto builder = sample_builder();
  // Reorders the members and adds unknown ones, even a second plugin entry with no source. The
  // required values are found by name, and the first plugin entry satisfies the contract.
  builder.put(std::string(bundle::kMarketplacePath),
              R"({"plugins":[{"source":{"path":"./plugins/kovrix","source":"local","x":[1]}},)"
              R"({"anything":true}],"name":"kovrix","owner":{"name":"Kovrix"}})");
  // Another server is listed ahead of kovrix, and kovrix has an extra member. The address comes
  // from the same function the bundle code offers, so the test follows it if it changes.
  builder.put(
      std::string(bundle::kMcpJsonPath),
      R"({"mcpServers":{"other":{"type":"stdio"},"kovrix":{"headers":{},"type":"http","url":")" +
          bundle::mcp_endpoint_url() + R"("}}})");
  const auto paths = write(builder.build());
  auto loaded = load(paths);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
}

// A stray file or a link to nowhere beside the listed ones changes nothing.
TEST_F(DamagedBundleTest, FilesNotListedAreNeverLookedAt) {
  const auto paths = write(sample_builder().build());
  // Written after the bundle, so no list mentions it. The loader goes by its list and does not
  // compare it with the folder's content.
  write_text(paths.folder / "plugins/kovrix/stray.txt", "not part of the bundle");
  auto loaded = load(paths);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
}

TEST_F(DamagedBundleTest, LinksNotListedAreNeverLookedAt) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  const auto paths = write(sample_builder().build());
  // Added after the build like the stray file above. Unlike a link at a listed path, this one must
  // not cause a refusal.
  fs::create_symlink("/nonexistent/target", paths.folder / "claude-project/dangling");
  auto loaded = load(paths);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
}

}  // namespace
}  // namespace kovrix::test
