/*
 * Checks how the two state manifests are read and written: installed-state.json, which is
 * validated member by member, and managed-files.json, whose list must agree with that state. Most
 * cases start as JSON text from state_text, an old-format base with members overridden, which
 * StateReaderTest writes to a temporary folder and reads back through an fs::Root. A read ends in
 * a state, in an empty optional when there is no file, or in an error whose code and often message
 * are compared. The later tests cover the managed list, the service folder itself and the exact
 * bytes written.
 */
#include "install/install_target.hpp"

#include <gtest/gtest.h>

#include "config.hpp"
#include "install/fixture.hpp"
#include "support/paths.hpp"

namespace kovrix::install {
namespace {

using test::write_file;

// Lower-case hex of the lengths the reader accepts, 64 for a digest and 40 for a commit. The
// letters differ, so a value that ends up in the wrong member does not compare equal.
const std::string kDigest(64, 'a');
const std::string kFileDigest(64, 'b');
const std::string kCommit(40, 'd');

// An old-format state (no schema_version) with one managed file, with `patch` members set.
std::string state_text(const Json& patch = Json::object()) {
  Json state = {
      {"installer_version", "1.4.0"},
      {"plugin_version", "1.2.0"},
      {"plugin_bundle_sha256", kDigest},
      {"managed_files",
       Json::array(
           {{{"path", "plugins/kovrix/.mcp.json"}, {"size", 3}, {"sha256", kFileDigest}}})}};
  // A patch replaces a member whole or adds it: a patched managed_files takes the place of the
  // base list and is not appended to it. Nothing can be removed this way.
  for (const auto& [key, value] : patch.items()) state[key] = value;
  return to_compact_json(state);
}

// Takes a vector, not a map, so that a repeated path survives into the JSON; the duplicate-path
// case depends on it.
Json files_json(const std::vector<std::pair<std::string, std::uint64_t>>& entries,
                const std::string& digest = std::string(64, 'b')) {
  Json out = Json::array();
  for (const auto& [path, size] : entries)
    out.push_back({{"path", path}, {"size", size}, {"sha256", digest}});
  return out;
}

// Supplies the members the base text lacks under schema 2, so that a case fails on the patched
// member and not on a missing one. The patch is applied last and wins: {"installed_at", " \t"}
// replaces the valid time.
Json current(Json patch) {
  Json members = {{"schema_version", 2},
                  {"installed_at", "2026-01-01T00:00:00+00:00"},
                  {"bundle_origin", "embedded"}};
  for (const auto& [key, value] : patch.items()) members[key] = value;
  return members;
}

class StateReaderTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so one test can read several texts in turn. The default is
  // the Codex path rule; a test for the Claude rule passes its own.
  Result<std::optional<InstalledState>> read(const std::string& text,
                                             PathRule rule = &bundle::is_bundle_path_allowed) {
    write_file(path_, text);
    return read_installed_state(folder(), kName, rule);
  }
  fs::Root folder() const { return fs::Root::open(dir_.path(), fs::kUnsafeRoot()).value(); }
  static constexpr std::string_view kName = "installed-state.json";
  kovrix::test::TempDir dir_;
  // Must stay declared after dir_: members are initialised in declaration order, and this
  // initialiser calls dir_.path().
  std::filesystem::path path_ = dir_.path() / "installed-state.json";
};

TEST_F(StateReaderTest, NoFileIsNoState) {
  auto state = read_installed_state(folder(), kName, &bundle::is_bundle_path_allowed);
  // The outer value says the read succeeded, the inner one whether a state was found. A missing
  // file is therefore an answer and not an error.
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->has_value());
}

TEST_F(StateReaderTest, OldStateIsMigratedInMemoryAndTheFileLeftAlone) {
  const std::string text = state_text();
  auto state = read(text);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  ASSERT_TRUE(state->has_value());
  const auto& s = **state;
  EXPECT_EQ(s.schema_version, 2u);
  // The old text holds no time, so migration fills in this word; a schema 2 text without
  // installed_at is refused instead.
  EXPECT_EQ(s.installed_at, "unknown");
  EXPECT_EQ(s.bundle_origin, bundle::BundleOrigin::embedded);
  EXPECT_FALSE(s.source_repository || s.source_commit || s.content_key_id);
  EXPECT_EQ(kovrix::test::read_text(path_), text);

  // A string "2" is not the current schema: migrated like an absent one.
  auto quoted = read(state_text({{"schema_version", "2"}}));
  ASSERT_TRUE(quoted.has_value()) << quoted.error().message;
  EXPECT_EQ((*quoted)->installed_at, "unknown");
}

// Each text breaks one rule, and the expected error shows which stage refuses it. The schema
// number is judged before the other members: the "schema 3" text also lacks installed_at, yet it
// must fail as unsupported_state_schema. Missing, unknown or unparsable members give invalid_json,
// while members that parse but hold bad values give invalid_state with one of the three messages
// below. A dot-dot path has a code of its own and names the path.
TEST_F(StateReaderTest, RefusalsCarryTheirExactErrors) {
  const std::string fields = "Manifest установленного состояния содержит некорректные поля.";
  const std::string provenance =
      "Manifest установленного состояния содержит некорректный provenance.";
  const std::string files =
      "Manifest установленного состояния содержит небезопасный список файлов.";
  const std::string repo = config::kSkillsRepository;
  struct Case {
    std::string name, text, code, message;
  };
  // The same base text that migrates without a schema_version fails once it claims schema 2,
  // because migration no longer fills in installed_at. The number 1e20 does not fit a 64-bit
  // integer, so it has to be reported as a floating-point value and not wrapped into some small
  // version.
  const std::vector<Case> cases = {
      {"schema 3", state_text({{"schema_version", 3}}), "unsupported_state_schema",
       "Неподдерживаемая версия installed-state: 3"},
      {"schema 2.5", state_text({{"schema_version", 2.5}}), "unsupported_state_schema",
       "Неподдерживаемая версия installed-state: 2.5"},
      {"schema above 2^64", state_text({{"schema_version", 1e20}}), "unsupported_state_schema",
       "Неподдерживаемая версия installed-state: 1e+20"},
      {"not an object", "[1]", "invalid_state", "Manifest установленного состояния повреждён."},
      {"upper-case digest", state_text(current({{"plugin_bundle_sha256", std::string(64, 'A')}})),
       "invalid_state", fields},
      {"version without patch", state_text({{"installer_version", "1.4"}}), "invalid_state",
       fields},
      {"blank time", state_text(current({{"installed_at", " \t"}})), "invalid_state", fields},
      {"current schema missing installed_at", state_text({{"schema_version", 2}}), "invalid_json",
       ""},
      {"unknown key", state_text({{"extra", 1}}), "invalid_json", ""},
      {"unknown origin", state_text({{"bundle_origin", "cloud"}}), "invalid_json", ""},
      {"remote without key id",
       state_text({{"bundle_origin", "remote"},
                   {"source_repository", repo},
                   {"source_commit", kCommit},
                   {"content_key_id", nullptr}}),
       "invalid_state", provenance},
      {"remote with empty key id",
       state_text({{"bundle_origin", "remote"},
                   {"source_repository", repo},
                   {"source_commit", kCommit},
                   {"content_key_id", ""}}),
       "invalid_state", provenance},
      {"only a repository", state_text({{"source_repository", repo}}), "invalid_state", provenance},
      {"only a commit", state_text({{"source_commit", kCommit}}), "invalid_state", provenance},
      {"foreign repository",
       state_text(
           {{"source_repository", "https://elsewhere.invalid/x.git"}, {"source_commit", kCommit}}),
       "invalid_state", provenance},
      {"upper-case commit",
       state_text({{"source_repository", repo}, {"source_commit", std::string(40, 'D')}}),
       "invalid_state", provenance},
      {"duplicate path",
       state_text({{"managed_files", files_json({{"plugins/kovrix/.mcp.json", 3},
                                                 {"plugins/kovrix/.mcp.json", 3}})}}),
       "invalid_state", files},
      {"dot-dot path", state_text({{"managed_files", files_json({{"plugins/../x.json", 3}})}}),
       "unsafe_path", "Небезопасный относительный путь: plugins/../x.json"},
      {"size 0", state_text({{"managed_files", files_json({{"plugins/kovrix/.mcp.json", 0}})}}),
       "invalid_state", files},
      {"upper-case file digest",
       state_text({{"managed_files",
                    files_json({{"plugins/kovrix/.mcp.json", 3}}, std::string(64, 'B'))}}),
       "invalid_state", files},
      {"path outside the Codex allowlist",
       state_text({{"managed_files", files_json({{"notes.txt", 3}})}}), "invalid_state", files},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = read(c.text);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().code, c.code) << state.error().message;
    // An empty message marks the invalid_json cases, where just the code is compared.
    if (!c.message.empty()) {
      EXPECT_EQ(state.error().message, c.message);
    }
  }
}

// An embedded bundle may name both repository and commit or neither; a remote one needs both and a
// key id. One of the pair alone is refused in the test above.
TEST_F(StateReaderTest, ProvenanceCombinationsThatAreAccepted) {
  const std::string repo = config::kSkillsRepository;
  for (const auto& members :
       {Json{{"bundle_origin", "embedded"}},
        Json{
            {"bundle_origin", "embedded"}, {"source_repository", repo}, {"source_commit", kCommit}},
        Json{{"bundle_origin", "remote"},
             {"source_repository", repo},
             {"source_commit", kCommit},
             {"content_key_id", "key-1"}}}) {
    SCOPED_TRACE(members.dump());
    // These texts have no schema_version, so migration must also cope with a bundle_origin that is
    // already there.
    auto state = read(state_text(members));
    ASSERT_TRUE(state.has_value()) << state.error().message;
    EXPECT_TRUE(state->has_value());
  }
}

// The text is the one refused above as outside the Codex allowlist. With the rule as the single
// difference, acceptance shows that the reader applies the rule it is given.
TEST_F(StateReaderTest, ClaudeRuleAcceptsWhatTheCodexRuleRefuses) {
  auto state = read(state_text({{"managed_files", files_json({{"notes.txt", 3}})}}),
                    &bundle::is_claude_project_path_valid);
  ASSERT_TRUE(state.has_value()) << state.error().message;
  EXPECT_EQ((*state)->managed_files.at(0).path, "notes.txt");
}

// A state manifest past the reading limit is damaged, not a reason to run out of memory; a
// managed-files.json or a journal that large is unreadable JSON. The reading itself would
// have been cheap here: what counts is that the limit is checked before reading.
TEST_F(StateReaderTest, AManifestPastTheLimitIsRefusedUnread) {
  // One byte more than the limit, and blank, so the size is what sets it apart from a small
  // damaged file.
  const std::string huge(kMaxServiceFileBytes + 1, ' ');
  auto state = read(huge);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(),
            make_error("invalid_state", "Manifest установленного состояния повреждён."));
  // Whitespace to just below the limit is still read as what it is.
  auto padded = read(std::string(kMaxServiceFileBytes - 2, ' ') + "[]");
  // The spaces and the two brackets add up to exactly kMaxServiceFileBytes bytes. An array is not
  // a state object, hence invalid_state.
  ASSERT_FALSE(padded.has_value());
  EXPECT_EQ(padded.error().code, "invalid_state");

  InstalledState installed;
  const auto managed = dir_.path() / "managed-files.json";
  write_file(managed, huge);
  // `installed` can stay empty: the size is refused before the lists are compared, so the code is
  // invalid_json and not managed_state_mismatch.
  auto read_managed = read_managed_files(folder(), "managed-files.json", installed);
  ASSERT_FALSE(read_managed.has_value());
  EXPECT_EQ(read_managed.error().code, "invalid_json");
}

// A folder at the manifest's path must be an error. If it counted as "no file", an existing
// installation would look like none at all. The test calls the reader directly, since read() would
// first try to write a file over the folder.
TEST_F(StateReaderTest, LinkOrFolderInPlaceOfTheState) {
  std::filesystem::create_directory(path_);
  auto state = read_installed_state(folder(), kName, &bundle::is_bundle_path_allowed);
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error().code, "unsafe_installed_state");
}

TEST(ManagedFilesTest, AgreementAndItsFailures) {
  kovrix::test::TempDir dir;
  const auto path = dir.path() / "managed-files.json";
  const auto root = fs::Root::open(dir.path(), fs::kUnsafeRoot()).value();
  InstalledState state;
  state.managed_files = {{"a.md", 1, kFileDigest}, {"b.md", 2, kFileDigest}};

  // Unlike installed-state.json, this file may not be absent: the caller already holds a state, so
  // its companion list is expected to exist.
  auto missing = read_managed_files(root, "managed-files.json", state);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "missing_managed_state");
  // The system's own text follows, as the gate reports a missing file (Windows adds its own
  // error's number and text).
  EXPECT_TRUE(missing.error().message.starts_with("Не удалось проверить managed-files.json: " +
                                                  std::generic_category().message(ENOENT)))
      << missing.error().message;
  // A missing service folder reads the same: the file in it is not found.
  const auto no_folder = read_managed_files(root, ".kovrix-installer/managed-files.json", state);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().message, missing.error().message);

  write_file(path, serialize_state_manifest(ManagedFilesState{1, state.managed_files}));
  EXPECT_TRUE(read_managed_files(root, "managed-files.json", state).has_value());

  std::filesystem::remove(path);
  // The same two entries in swapped order. The lists are compared position by position, so whoever
  // writes this file must keep the order of the state's managed_files.
  write_file(path, serialize_state_manifest(
                       ManagedFilesState{1, {state.managed_files[1], state.managed_files[0]}}));
  auto reordered = read_managed_files(root, "managed-files.json", state);
  ASSERT_FALSE(reordered.has_value());
  EXPECT_EQ(reordered.error().code, "managed_state_mismatch");
  EXPECT_EQ(reordered.error().message,
            "managed-files.json не совпадает с authoritative installed-state.json.");

  // Stands after the other checks so that they still run on a system that cannot create links.
  KOVRIX_SKIP_WITHOUT_LINKS();
  std::filesystem::remove(path);
  std::filesystem::create_directory_symlink(dir.path(), path);
  EXPECT_EQ(read_managed_files(root, "managed-files.json", state).error().code,
            "unsafe_managed_state");
}

// The service folder itself missing, a file, or a link to a folder holding sound manifests:
// only a real folder is read through, and a link is never followed.
TEST(StateFolderTest, TheServiceFolderMustBeARealOne) {
  kovrix::test::TempDir dir;
  auto ctx = test::codex_context(dir.path(), test::make_bundle({{"a.md", "a"}}));
  const auto state = test::state_for(ctx.bundle);
  // Stays open while the service folder is swapped underneath it, so each read below has to look
  // at that folder afresh and cannot rely on what it was when the root was opened.
  const auto root = test::root_of(ctx);
  const auto service = ctx.target.root / kServiceFolderName;
  const auto rule = ctx.target.path_rule;

  auto none = read_installed_state(root, kInstalledStateRel, rule);
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(read_managed_files(root, kManagedFilesRel, state).error().code,
            "missing_managed_state");
  // Reading must leave the disk as it was; neither read may create the service folder.
  EXPECT_FALSE(std::filesystem::exists(service));

  // Puts a plain file where the folder belongs. This must not pass for a missing folder, which
  // would read as "nothing installed".
  write_file(service, "not a folder");
  EXPECT_EQ(read_installed_state(root, kInstalledStateRel, rule).error().code,
            "unsafe_installed_state");
  EXPECT_EQ(read_managed_files(root, kManagedFilesRel, state).error().code, "unsafe_managed_state");

  KOVRIX_SKIP_WITHOUT_LINKS();
  // The plain file has to go first, because a link cannot be created over an existing path.
  std::filesystem::remove(service);
  const auto elsewhere = dir.path() / "elsewhere";
  // The list behind the link matches `state` exactly, so a reader that followed the link would
  // succeed here; the unsafe codes show that it stops at the link.
  write_file(elsewhere / "managed-files.json",
             serialize_state_manifest(ManagedFilesState{1, state.managed_files}));
  write_file(elsewhere / "installed-state.json", serialize_state_manifest(state));
  std::filesystem::create_directory_symlink(elsewhere, service);
  EXPECT_EQ(read_installed_state(root, kInstalledStateRel, rule).error().code,
            "unsafe_installed_state");
  EXPECT_EQ(read_managed_files(root, kManagedFilesRel, state).error().code, "unsafe_managed_state");
}

// Pins the member order, the two-space indent, the missing final newline and unset optional
// members written as null instead of left out. The schema number and the embedded origin are not
// set here, so their defaults are pinned as well.
TEST(StateManifestTest, SerialisationIsByteExact) {
  InstalledState state;
  state.installer_version = "1.5.0";
  state.plugin_version = "1.2.0";
  state.plugin_bundle_sha256 = kDigest;
  state.installed_at = "2026-03-01T10:00:00+00:00";
  EXPECT_EQ(serialize_state_manifest(state),
            "{\n"
            "  \"schema_version\": 2,\n"
            "  \"installer_version\": \"1.5.0\",\n"
            "  \"plugin_version\": \"1.2.0\",\n"
            "  \"plugin_bundle_sha256\": \"" +
                kDigest +
                "\",\n"
                "  \"installed_at\": \"2026-03-01T10:00:00+00:00\",\n"
                "  \"bundle_origin\": \"embedded\",\n"
                "  \"source_repository\": null,\n"
                "  \"source_commit\": null,\n"
                "  \"content_key_id\": null,\n"
                "  \"managed_files\": []\n"
                "}");
  // The managed list has its own schema number, 1, and calls its array "files" where the state
  // says "managed_files". Changing one format must not carry over to the other.
  EXPECT_EQ(serialize_state_manifest(ManagedFilesState{1, {{"CLAUDE.md", 10, kFileDigest}}}),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"CLAUDE.md\",\n"
            "      \"size\": 10,\n"
            "      \"sha256\": \"" +
                kFileDigest +
                "\"\n"
                "    }\n"
                "  ]\n"
                "}");
}

// Uses values at the edges of what the reader accepts: a pre-release version, a time with a
// fraction of a second, a remote origin with its full provenance and a path outside ASCII.
TEST(StateManifestTest, WrittenStateReadsBackUnchanged) {
  kovrix::test::TempDir dir;
  InstalledState state;
  state.installer_version = "1.5.0";
  state.plugin_version = "2.0.0-rc.1";
  state.plugin_bundle_sha256 = kDigest;
  state.installed_at = "2026-03-01T10:00:00.5+00:00";
  state.bundle_origin = bundle::BundleOrigin::remote;
  state.source_repository = config::kSkillsRepository;
  state.source_commit = kCommit;
  state.content_key_id = "key-1";
  state.managed_files = {{"notes/заметка.md", 7, kFileDigest}};
  write_file(dir.path() / "s.json", serialize_state_manifest(state));
  // The rule accepts every path, so the result depends on the manifest's own checks and not on an
  // allowlist.
  auto read = read_installed_state(fs::Root::open(dir.path(), fs::kUnsafeRoot()).value(), "s.json",
                                   [](std::string_view) { return true; });
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(**read, state);
  EXPECT_NE(kovrix::test::read_text(dir.path() / "s.json").find("заметка"), std::string::npos);
}

}  // namespace
}  // namespace kovrix::install
