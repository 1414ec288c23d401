/*
 * Exercises the installer's own update: finding a newer release, downloading and verifying its
 * package, swapping the installed tree, restarting and clearing up. The base fixture sets up a
 * temporary folder with a shell script as the installed program, a minisign key and a local HTTPS
 * server; a test puts a document and package on offer, checks for the release and passes it to the
 * installation. A derived fixture adds one real package built for the whole suite. After a refused
 * installation the tests look at what the installed program prints and what lies beside its tree.
 * Hand-made archives go straight to the unpacker.
 */
#include "content/installer_update.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/encoding.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "config.hpp"
#include "content/installer_package.hpp"
#include "platform/fault.hpp"
#include "platform/files.hpp"
#include "support/https_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/mutation_points.hpp"
#include "support/paths.hpp"

namespace kovrix {
namespace {

namespace fs = std::filesystem;
using test::HttpsTestServer;
using test::MinisignTool;
using namespace std::chrono_literals;

constexpr const char* kEndpoint = "/codex-plugin-downloads/latest.json";

// The kind the page's own classifier gives an updater error text.
std::string page_kind(const std::string& text) {
  // Runs the page's real module under Node. With -e there is no script name in process.argv, so
  // the module path is argv[1] and the error text argv[2]. Passing the text as an argument avoids
  // quoting it inside the script.
  const auto result = test::run_process(
      {"/usr/bin/node", "-e",
       "import(process.argv[1]).then(m => "
       "process.stdout.write(m.classifyUpdateError(new Error(process.argv[2])).kind))",
       (test::source_dir() / "ui/js/errors.js").string(), text});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return result.out;
}

std::string release_document(std::string_view version, std::string_view url,
                             std::string_view signature_file, std::string_view notes = "notes") {
  Json doc = Json::object();
  doc["version"] = version;
  doc["notes"] = notes;
  doc["pub_date"] = "2026-12-01T10:00:00Z";
  // A decoy for another platform: its address and signature lead nowhere, so an updater that
  // picked this entry would fail the tests that install.
  doc["platforms"]["windows-x86_64"] = {{"url", "https://elsewhere/x.msi"}, {"signature", "eA=="}};
  doc["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", base64_encode(signature_file)}};
  return doc.dump();
}

// For a folder x/tree the archive becomes x/tree.tar.gz, beside the folder and so outside what tar
// reads. The -C option makes the entry names start at bin, lib and share, with no top folder to
// strip.
std::string tar_gz(const fs::path& dir) {
  const fs::path out = dir.parent_path() / (dir.filename().string() + ".tar.gz");
  const auto result = test::run_process(
      {"/usr/bin/tar", "-czf", out.string(), "-C", dir.string(), "bin", "lib", "share"});
  if (result.exit_code != 0) throw std::runtime_error("tar failed: " + result.err);
  return test::read_text(out);
}

// The endpoint and a package, served with or without a declared length; counts requests.
struct UpdateServer {
  // Guards document and package, which the test's thread writes and the server's handlers read.
  // The request counter is atomic because the handlers raise it before they take the lock.
  std::mutex mutex;
  std::string document;
  std::string package;
  std::atomic<int> requests = 0;
  // Declared last and so destroyed first, while the mutex and the strings that the handlers reach
  // through this still exist.
  std::unique_ptr<HttpsTestServer> https;

  UpdateServer() {
    https = std::make_unique<HttpsTestServer>([this](httplib::Server& s) {
      s.Get(kEndpoint, [this](const httplib::Request&, httplib::Response& res) {
        ++requests;
        const std::lock_guard lock(mutex);
        HttpsTestServer::serve_body(res, document);
      });
      s.Get("/package.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        ++requests;
        const std::lock_guard lock(mutex);
        HttpsTestServer::serve_body(res, package);
      });
      // Serves the same package in pieces of 7000 bytes without a declared length, so the updater
      // cannot know the total in advance.
      s.Get("/chunked.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        ++requests;
        const std::lock_guard lock(mutex);
        HttpsTestServer::serve_chunked(res, package, 7000);
      });
      // Serves as a release endpoint in one test and as a package address in another. It sends a
      // few bytes and then holds the connection open; it takes no lock because it reads neither
      // string.
      s.Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
        ++requests;
        https->serve_stalled(res, "{\"version\"", std::nullopt);
      });
    });
  }
  // Replaces both under one lock. A call without a package leaves an empty one, not the package
  // offered before.
  void offer(std::string doc, std::string pkg = {}) {
    const std::lock_guard lock(mutex);
    document = std::move(doc);
    package = std::move(pkg);
  }
};

class InstallerUpdateTest : public ::testing::Test {
 protected:
  // Some tests call this again midway to bring back the old program, so it sets each value
  // outright and overwrites the script. The folder, key and server are members and stay the same.
  void SetUp() override {
    settings.endpoint = server.https->url(kEndpoint);
    settings.public_key = key.public_key_base64();
    settings.current_version = *parse_semver("1.4.0");
    // The folder carries the installer's own name because an installation into a tree with another
    // name is refused.
    settings.install_root = temp.path() / config::kExecutableName;
    settings.client.extra_root_pem = server.https->root_pem();
    // The running "old" tree: a small stand-in that reports the old version.
    test::write_text(content::installed_executable(settings), "#!/bin/sh\necho 1.4.0\n");
    fs::permissions(content::installed_executable(settings), fs::perms::owner_all);
    // This process stands for one started from the installed tree.
    settings.running_executable = [this] { return content::installed_executable(settings); };
  }

  // Downgrades are off here; tests that need them call check_installer_update directly with true.
  Result<std::optional<content::InstallerRelease>> check(
      std::chrono::milliseconds timeout = 15000ms) {
    return content::check_installer_update(settings, timeout, false);
  }
  // The release as the check found it.
  content::InstallerRelease found_release() {
    // EXPECT is used because this function returns a value. After a failed check the caller gets
    // an empty release instead of a read through an empty result.
    auto found = check();
    EXPECT_TRUE(found && *found) << (found ? "no update" : found.error().message);
    return found && *found ? **found : content::InstallerRelease{};
  }
  std::string run_installed(const std::string& flag) {
    return test::run_process({content::installed_executable(settings).string(), flag}).out;
  }
  // The tree and what lies beside it, but for the lock file that stays once made.
  std::vector<std::string> beside_tree() const {
    // Directory order is unspecified, so the names are sorted. Names that begin with a dot come
    // before the tree's own name, which is why tests find a leftover tree at names[0].
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(temp.path())) {
      if (e.path() != lock_file()) names.push_back(e.path().filename().string());
    }
    std::ranges::sort(names);
    return names;
  }

  // Has to be the very path the updater locks: one test holds this lock to play a second process,
  // and also puts a folder in its place.
  fs::path lock_file() const {
    return temp.path() / (std::string(".") + config::kExecutableName + ".lock");
  }
  // A signature as the maker's packaging makes it for `version`.
  std::string release_signature(const std::string& bytes, std::string_view version,
                                MinisignTool::Form form = MinisignTool::Form::prehashed) const {
    // The trusted comment is covered by the signature and has three words: the program's name, the
    // version and the platform, for instance "NAME 1.5.0 linux-x86_64". The installation compares
    // it with the offer.
    return key.sign_bytes(
        bytes, form,
        std::string(config::kExecutableName) + " " + std::string(version) + " linux-x86_64");
  }

  test::TempDir temp;
  MinisignTool key;
  UpdateServer server;
  content::UpdaterSettings settings;
};

TEST_F(InstallerUpdateTest, OffersOnlyNewerVersions) {
  const struct {
    const char* offered;
    bool update;
  } cases[] = {
      {"1.4.1", true}, {"2.0.0", true}, {"1.4.0", false}, {"1.3.9", false}, {"1.4.0-rc.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    // The package address and signature are dummies that a check does not follow or verify; it
    // decides by the version in the document. 1.4.0-rc.1 is not offered because a pre-release
    // comes before its release.
    server.offer(release_document(c.offered, "https://example.invalid/p.tar.gz", "sig"));
    auto found = check();
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(found->has_value(), c.update);
  }
  // The notes come back with their leading spaces and line break untouched.
  server.offer(release_document("1.5.0", "https://example.invalid/p.tar.gz", "sig", "  Fixes.\n"));
  const auto release = found_release();
  EXPECT_EQ(content::found_update(release, settings.current_version),
            (content::FoundUpdate{"1.5.0", "  Fixes.\n", "2026-12-01T10:00:00Z", "1.4.0"}));
  // A downgrade is offered only when asked for.
  server.offer(release_document("1.3.0", "https://example.invalid/p.tar.gz", "sig"));
  // The same document would give no update with false, as the 1.3.9 row above shows.
  auto down = content::check_installer_update(settings, 15000ms, true);
  ASSERT_TRUE(down.has_value());
  ASSERT_TRUE(down->has_value());
  EXPECT_EQ((*down)->version.to_string(), "1.3.0");
}

TEST_F(InstallerUpdateTest, WithoutAKeyNothingIsFetched) {
  settings.public_key.clear();
  server.offer(release_document("9.0.0", server.https->url("/package.tar.gz"), "sig"));
  auto found = check();
  ASSERT_FALSE(found.has_value());
  EXPECT_NE(found.error().message.find("not configured"), std::string::npos);
  EXPECT_EQ(page_kind(found.error().message), "not_configured");
  // Built by hand, since a check without a key yields no release. It shows that the installation
  // tests for the key itself and does not rely on an earlier check.
  const content::InstallerRelease release{*parse_semver("9.0.0"), "", std::nullopt,
                                          server.https->url("/package.tar.gz"), "sig"};
  auto installed = content::download_and_install(settings, release, {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(page_kind(installed.error().message), "not_configured");
  // A key that is not a minisign public key is refused before any request too.
  for (const std::string& bad :
       {std::string("not Base64!"), base64_encode("untrusted comment: x\nRWQ=\n")}) {
    // The first value is not Base64 at all. The second decodes to a key file of two lines whose
    // key line is far too short, so the decoded content has to be examined as well.
    settings.public_key = bad;
    auto refused = check();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(page_kind(refused.error().message), "invalid_signature") << refused.error().message;
  }
  // Covers the calls above together: two without a key and two with a bad one.
  EXPECT_EQ(server.requests, 0);
}

TEST_F(InstallerUpdateTest, FailuresReadAsThePageExpects) {
  auto missing = settings;
  missing.endpoint = server.https->url("/codex-plugin-downloads/missing.json");
  auto stalled = settings;
  stalled.endpoint = server.https->url("/stalled");
  // A port nobody listens on: the server of a finished test.
  auto unreachable = settings;
  // The temporary server lives until the end of this statement, long enough to give its address,
  // and its port is closed by the time the address is used.
  unreachable.endpoint = HttpsTestServer([](httplib::Server&) {}).url(kEndpoint);
  auto bad_document = settings;
  server.offer("{\"version\": \"1.5.0\"}");

  // The rows hold references to the settings above, so those have to outlive the loop. The word is
  // sought in the updater's message and the kind is what the page makes of it, so a new wording
  // that the page no longer understands fails here.
  const struct {
    const char* name;
    const content::UpdaterSettings& settings;
    std::chrono::milliseconds timeout;
    const char* word;
    const char* kind;
  } cases[] = {
      {"missing release", missing, 15000ms, "404", "not_found"},
      {"unreachable host", unreachable, 15000ms, "network", "offline"},
      {"stalled server", stalled, 500ms, "timed out", "offline"},
      {"incomplete document", bad_document, 15000ms, "platforms", "unknown"},
  };
  // Calls the updater directly because the fixture's helper uses the fixture's own settings, and
  // each row brings its own settings and time limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = content::check_installer_update(c.settings, c.timeout, false);
    ASSERT_FALSE(found.has_value());
    EXPECT_NE(found.error().message.find(c.word), std::string::npos) << found.error().message;
    EXPECT_EQ(page_kind(found.error().message), c.kind) << found.error().message;
  }
}

// A real installed tree of this build, packaged and signed by the tool.
class InstallerPackageTest : public InstallerUpdateTest {
 protected:
  // Runs once for the suite and installs the build folder, the parent of the folder with the
  // programs, into a prefix of its own. The tests share the result and must not change it; the one
  // that tampers works on a copy.
  static void SetUpTestSuite() {
    tree_dir = new test::TempDir();
    const fs::path prefix = tree_dir->path() / "tree";
    const auto result =
        test::run_process({"/usr/bin/cmake", "--install", test::bin_dir().parent_path().string(),
                           "--prefix", prefix.string()});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    package = new std::string(tar_gz(prefix));
  }
  // Deleting a null pointer does nothing, so this also works when the set-up stopped before the
  // package was made.
  static void TearDownTestSuite() {
    delete package;
    delete tree_dir;
  }

  // The version has to be this build's, because the real program in the package reports that one
  // and an installation refuses a program that names another. It also has to be newer than 1.4.0,
  // or the check finds no update.
  void offer_package(const std::string& bytes, const std::string& signature,
                     std::string_view route = "/package.tar.gz") {
    server.offer(release_document(config::kVersion, server.https->url(route), signature), bytes);
  }
  // The signer is a parameter so that a foreign key can sign the same bytes with a correct
  // comment, leaving the key as the one thing wrong.
  std::string signature_of(const std::string& bytes, const MinisignTool& signer) {
    return signer.sign_bytes(
        bytes, MinisignTool::Form::prehashed,
        std::string(config::kExecutableName) + " " + config::kVersion + " linux-x86_64");
  }

  static inline test::TempDir* tree_dir = nullptr;
  static inline std::string* package = nullptr;
};

TEST_F(InstallerPackageTest, GoodUpdateInstallsAndTheNewTreeRuns) {
  for (const char* route : {"/package.tar.gz", "/chunked.tar.gz"}) {
    SCOPED_TRACE(route);
    SetUp();  // the old tree again
    offer_package(*package, signature_of(*package, key), route);
    const auto release = found_release();

    std::vector<std::string> events;
    std::optional<std::uint64_t> length;
    std::uint64_t received = 0;
    // The callbacks are, in order, the start with the length if known, the size of each received
    // piece, and the end.
    const content::UpdateEvents sink{[&](std::optional<std::uint64_t> n) {
                                       events.push_back("Started");
                                       length = n;
                                     },
                                     [&](std::size_t n) {
                                       // Runs of progress calls are folded into one entry, since
                                       // their number depends on how the data arrives. The bytes
                                       // are summed separately.
                                       if (events.back() != "Progress")
                                         events.push_back("Progress");
                                       received += n;
                                     },
                                     [&] { events.push_back("Finished"); }};
    auto installed = content::download_and_install(settings, release, sink);
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(received, package->size());
    // A declared length is passed on as it is. Without one the start event carries no value, not
    // zero.
    if (std::string_view(route) == "/package.tar.gz") {
      EXPECT_EQ(length, package->size());
    } else {
      EXPECT_EQ(length, std::nullopt);
    }

    // What a restart runs is the new tree's executable, which reports the offered version.
    EXPECT_EQ(run_installed("--version"), std::string(config::kVersion) + "\n");
    // The script of the old tree had none of these folders, so their presence shows that the whole
    // package was put in place and not just the program.
    EXPECT_TRUE(fs::is_directory(settings.install_root / "share" / config::kShareFolderName));
    EXPECT_TRUE(fs::is_regular_file(settings.install_root / "lib" / config::kShareFolderName /
                                    config::kWindowModuleName));
    // The old tree is kept beside it until the new version's updater discards it.
    auto names = beside_tree();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with(std::string(".") + config::kExecutableName + ".previous-"));
    EXPECT_EQ(installed->previous_tree, temp.path() / names[0]);
    EXPECT_EQ(test::read_text(temp.path() / names[0] / "bin" / config::kExecutableName),
              "#!/bin/sh\necho 1.4.0\n");
    // The lock file outlasts the installation and stays empty.
    EXPECT_EQ(test::read_text(lock_file()), "");
    // Discarding works here because the settings say that this process runs from the installed
    // tree.
    ASSERT_TRUE(content::discard_previous_trees(settings).has_value());
    EXPECT_EQ(beside_tree(), std::vector<std::string>{config::kExecutableName});
    // SetUp rewrites the program file alone; without this the lib and share folders of the first
    // round would still be there in the second and hide a missing one.
    fs::remove_all(settings.install_root);
  }
}

TEST_F(InstallerPackageTest, BadSignaturesLeaveTheTreeAlone) {
  const MinisignTool other;
  std::string tampered = *package;
  // Flips one bit in the middle and keeps the size, so the length cannot give the change away.
  tampered[tampered.size() / 2] ^= 0x01;
  const struct {
    const char* name;
    std::string bytes;
    std::string signature;
  } cases[] = {
      {"tampered package", tampered, signature_of(*package, key)},
      {"another key", *package, signature_of(*package, other)},
      {"malformed signature", *package, "untrusted comment: x\nnot a signature\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer_package(c.bytes, c.signature);
    auto installed = content::download_and_install(settings, found_release(), {});
    ASSERT_FALSE(installed.has_value());
    // The message has to hold the word itself, and the page has to sort it as a signature problem.
    // Each is checked because the page works from the text alone.
    EXPECT_NE(installed.error().message.find("signature"), std::string::npos);
    EXPECT_EQ(page_kind(installed.error().message), "invalid_signature")
        << installed.error().message;
    EXPECT_EQ(run_installed("--version"), "1.4.0\n");
    EXPECT_EQ(beside_tree(), std::vector<std::string>{config::kExecutableName});
  }
  // A signature field that is not even Base64 is refused when the release is read.
  Json doc = Json::parse(release_document("2.0.0", server.https->url("/package.tar.gz"), ""));
  // Percent signs lie outside the Base64 alphabet. The rest of the document stays valid, so the
  // field itself is what gets refused.
  doc["platforms"]["linux-x86_64"]["signature"] = "%%%";
  server.offer(doc.dump(), *package);
  auto found = check();
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(page_kind(found.error().message), "invalid_signature");
}

TEST_F(InstallerPackageTest, OnlyTheInstallersOwnTreeIsReplaced) {
  offer_package(*package, signature_of(*package, key));
  const auto release = found_release();
  // Taken after the check, so that any request made by the installation would show as a
  // difference.
  const int before = server.requests;
  // A tree under another name, like a build folder or a shared prefix.
  settings.install_root = temp.path() / "usr";
  // The program exists under the new name as well, which leaves the folder's name as the reason
  // for the refusal.
  test::write_text(content::installed_executable(settings), "#!/bin/sh\necho 1.4.0\n");
  auto installed = content::download_and_install(settings, release, {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().message.find("self-contained"), std::string::npos);
  EXPECT_EQ(server.requests, before);
  // Named just as a leftover of a tree called usr would be. Discarding still reports success, but
  // it touches nothing beside a tree that is not the installer's own.
  fs::create_directory(temp.path() / ".usr.previous-x");
  ASSERT_TRUE(content::discard_previous_trees(settings).has_value());
  EXPECT_TRUE(fs::exists(temp.path() / ".usr.previous-x"));
}

// Hostile archives, written with libarchive so that every entry type can be made.
struct Entry {
  // The defaults describe a regular empty file with mode 0755, so a row spells out just what makes
  // it special.
  std::string path;
  mode_t type = AE_IFREG;
  std::string data = {};
  // Target of a symbolic or a hard link. A hard link keeps the regular file type and is marked by
  // the flag below.
  std::string link = {};
  bool hardlink = false;
  mode_t perm = 0755;
};

// Builds the archive in memory and sets paths exactly as given, so that names such as "bin//x" or
// "../evil" reach the unpacker. Without gzip the result is a plain tar.
std::string make_archive(const std::vector<Entry>& entries, bool gzip = true) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  if (gzip) archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  // The memory target does not grow, so a finished archive has to fit into this 1 MiB. libarchive
  // keeps the number of bytes written in used.
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_filetype(entry.get(), e.type);
    archive_entry_set_perm(entry.get(), e.perm);
    if (e.hardlink) archive_entry_set_hardlink(entry.get(), e.link.c_str());
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), e.link.c_str());
    // A regular file's size has to be known before its header is written, or its data would not be
    // stored. A hard link carries no data of its own.
    if (e.type == AE_IFREG && !e.hardlink) archive_entry_set_size(entry.get(), e.data.size());
    archive_write_header(a.get(), entry.get());
    if (!e.data.empty()) archive_write_data(a.get(), e.data.data(), e.data.size());
  }
  // Closing writes the end of the tar and the last compressed bytes, so used is final only after
  // this line.
  archive_write_close(a.get());
  return std::string(buffer.data(), used);
}

// The namespace is written in full because plain fs means std::filesystem here. It throws because
// callers use it inside an argument list, where a failed result could not be asserted.
kovrix::fs::Root open_folder(const std::filesystem::path& path) {
  auto root = kovrix::fs::Root::open(path, io_error("not a folder"));
  if (!root) throw std::runtime_error(root.error().message);
  return std::move(*root);
}

TEST(UnpackInstallerPackageTest, UnpacksFoldersAndFilesKeepingTheExecutableBit) {
  const test::TempDir temp;
  const auto dest = temp.path() / "tree";
  // Names with and without a leading "./" are mixed, and share/x has no entry of its own, so the
  // unpacker has to make missing parent folders itself.
  const auto package = make_archive({{"./", AE_IFDIR},
                                     {"./bin/", AE_IFDIR},
                                     {"./bin/tool", AE_IFREG, "#!/bin/sh\n"},
                                     {"share/x/data.txt", AE_IFREG, "data"},
                                     {"share/empty/", AE_IFDIR}});
  ASSERT_TRUE(
      content::unpack_installer_package(package, open_folder(temp.path()), "tree").has_value());
  EXPECT_EQ(test::read_text(dest / "share/x/data.txt"), "data");
  EXPECT_TRUE(fs::is_directory(dest / "share/empty"));
  // Compares the owner's execute bit alone, as the other permission bits may depend on the
  // process's umask.
  EXPECT_NE(fs::status(dest / "bin/tool").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(UnpackInstallerPackageTest, RefusesEverythingButPlainFilesAndFoldersInsideTheTree) {
  constexpr const char* kInvalid = "installer_package_invalid";
  constexpr const char* kExists = "io_error";  // create-new refuses what is already there
  // The expected code tells the two kinds of refusal apart: kInvalid for an entry or archive that
  // breaks the rules, and kExists when creating a file or folder meets something unpacked earlier.
  const struct {
    const char* name;
    std::vector<Entry> entries;
    const char* code;
    bool gzip = true;
  } cases[] = {
      {"symbolic link", {{"bin/link", AE_IFLNK, "", "/etc/passwd"}}, kInvalid},
      {"hard link", {{"a", AE_IFREG, "x"}, {"b", AE_IFREG, "", "a", true}}, kInvalid},
      {"fifo", {{"pipe", AE_IFIFO}}, kInvalid},
      {"character device", {{"dev", AE_IFCHR}}, kInvalid},
      {"absolute path", {{"/tmp/evil", AE_IFREG, "x"}}, kInvalid},
      {"parent component", {{"bin/../../evil", AE_IFREG, "x"}}, kInvalid},
      {"leading parent", {{"../evil", AE_IFREG, "x"}}, kInvalid},
      {"dot component", {{"bin/./x", AE_IFREG, "x"}}, kInvalid},
      {"empty component", {{"bin//x", AE_IFREG, "x"}}, kInvalid},
      {"invalid UTF-8", {{"bin/\xff", AE_IFREG, "x"}}, kInvalid},
      {"repeated file", {{"a", AE_IFREG, "1"}, {"a", AE_IFREG, "2"}}, kExists},
      {"file where a folder was", {{"a", AE_IFREG, "1"}, {"a/b", AE_IFREG, "2"}}, kExists},
      {"not compressed", {{"a", AE_IFREG, "1"}}, kInvalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so that a name unpacked by one row cannot cause the "already
    // there" error of another.
    const test::TempDir temp;
    auto unpacked = content::unpack_installer_package(make_archive(c.entries, c.gzip),
                                                      open_folder(temp.path()), "t");
    ASSERT_FALSE(unpacked.has_value());
    EXPECT_EQ(unpacked.error().code, c.code) << unpacked.error().message;
    // Seen from the tree t, both "../evil" and "bin/../../evil" would land at evil in the
    // temporary folder: t/bin, up to t, up once more. The next check looks for the target of the
    // absolute path.
    EXPECT_FALSE(fs::exists(temp.path() / "evil"));
    EXPECT_FALSE(fs::exists("/tmp/evil"));
  }
  const test::TempDir temp;
  EXPECT_FALSE(content::unpack_installer_package("not an archive", open_folder(temp.path()), "t")
                   .has_value());
}

// A path the package names twice, once as a file and then as a folder, fails as making that
// folder fails: the system's own words, naming the file that stands in the way, which stays.
TEST(UnpackInstallerPackageTest, AFileWhereAFolderGoesFailsAsMakingTheFolderFails) {
#ifdef _WIN32
  const std::string file_exists = "File exists (Windows error 183)";
#else
  const std::string file_exists = "File exists";
#endif
  const test::TempDir temp;
  // To write a/b/c the unpacker has to make the folder a/b, and a is already a file.
  const auto package = make_archive({{"a", AE_IFREG, "1"}, {"a/b/c", AE_IFREG, "2"}});
  auto unpacked = content::unpack_installer_package(package, open_folder(temp.path()), "t");
  ASSERT_FALSE(unpacked.has_value());
  // Compares the whole error, so the path in the details is pinned too: it names a, the file in
  // the way, and not a/b/c, the entry being unpacked.
  EXPECT_EQ(unpacked.error(), (InstallerError{"io_error",
                                              "Ошибка работы с файлами: " + file_exists,
                                              {path_text(temp.path() / "t" / "a")}}));
  // The unpacker leaves what it has written so far. Clearing a partial tree is up to the
  // installation, whose tests find nothing beside the installed tree after a failure.
  EXPECT_EQ(test::read_text(temp.path() / "t" / "a"), "1");
}

TEST_F(InstallerUpdateTest, APackageWithoutTheExecutableReplacesNothing) {
  // The package is correctly signed for the offered version, so it passes the signature check and
  // is refused for its content.
  const std::string package =
      make_archive({{"share/kovrix-codex-plugin-installer/readme.txt", AE_IFREG, "text"}});
  server.offer(release_document("1.5.0", server.https->url("/package.tar.gz"),
                                release_signature(package, "1.5.0")),
               package);
  auto installed = content::download_and_install(settings, found_release(), {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().message.find("holds no bin/"), std::string::npos);
  EXPECT_EQ(run_installed("--version"), "1.4.0\n");
  EXPECT_EQ(beside_tree(), std::vector<std::string>{config::kExecutableName});
}

// A small package whose program is `script`, beside a data file.
std::string stub_package(const std::string& script, mode_t perm = 0755) {
  // The permissions given apply to the program; the data file keeps the default mode. A program
  // without an execute bit can be made this way.
  return make_archive(
      {{std::string("bin/") + config::kExecutableName, AE_IFREG, script, "", false, perm},
       {std::string("share/") + config::kShareFolderName + "/data.txt", AE_IFREG, "data"}});
}

// Prints its version whatever the arguments, which satisfies both the trial run during an
// installation and run_installed.
constexpr const char* kNewProgram = "#!/bin/sh\necho 1.5.0\n";

TEST_F(InstallerUpdateTest, TheSignedCommentMustNameTheOfferedNewerRelease) {
  const std::string package = stub_package(kNewProgram);
  const std::string url = server.https->url("/package.tar.gz");
  const std::string name = config::kExecutableName;
  // In each row the signature is valid for the package's bytes and made by the right key. Only the
  // comment varies, so a check of the bytes alone would let them through.
  const struct {
    const char* name;
    const char* offered;
    std::string comment;
  } refused[] = {
      {"an older release offered as a newer one", "1.5.0", name + " 1.4.1 linux-x86_64"},
      {"the running release offered as a newer one", "1.5.0", name + " 1.4.0 linux-x86_64"},
      {"another product", "1.5.0", "kovrix-other 1.5.0 linux-x86_64"},
      {"another platform", "1.5.0", name + " 1.5.0 windows-x86_64"},
      {"no release named", "1.5.0", "test release"},
      {"more words", "1.5.0", name + " 1.5.0 linux-x86_64 beta"},
      // Offered to a check that allows downgrades, and signed as what it is.
      {"an older release", "1.3.0", name + " 1.3.0 linux-x86_64"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    server.offer(
        release_document(c.offered, url,
                         key.sign_bytes(package, MinisignTool::Form::prehashed, c.comment)),
        package);
    // True lets the 1.3.0 row pass the check and reach the installation, which refuses it even
    // though its comment matches the offer.
    auto found = content::check_installer_update(settings, 15000ms, true);
    ASSERT_TRUE(found && *found);
    auto installed = content::download_and_install(settings, **found, {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().code, "update_signature_mismatch");
    EXPECT_EQ(page_kind(installed.error().message), "invalid_signature")
        << installed.error().message;
    // The first detail repeats the signed comment, so a user can see what the package was really
    // signed as.
    EXPECT_EQ(installed.error().details.front(), "signed: " + c.comment);
    EXPECT_EQ(run_installed("--version"), "1.4.0\n");
    EXPECT_EQ(beside_tree(), std::vector<std::string>{name});
  }
  // Signed for the offer, in either form: installed; and put back, the old tree is whole again.
  for (const auto form : {MinisignTool::Form::prehashed, MinisignTool::Form::legacy}) {
    // The second round starts from the old tree that the first one put back; otherwise the checks
    // after its installation could pass on the tree left by the first.
    server.offer(release_document("1.5.0", url, release_signature(package, "1.5.0", form)),
                 package);
    auto installed = content::download_and_install(settings, found_release(), {});
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    EXPECT_EQ(run_installed("--version"), "1.5.0\n");
    // The new tree is gone after this as well: the list below holds nothing but the installed
    // tree.
    ASSERT_TRUE(content::put_back_previous_tree(settings, *installed).has_value());
    EXPECT_EQ(run_installed("--version"), "1.4.0\n");
    EXPECT_EQ(beside_tree(), std::vector<std::string>{name});
  }
}

// The packages are signed correctly, so these failures come from the trial run of the unpacked
// program, before the installed tree is replaced. Output and exit status both count: the third
// program prints 1.5.0 but ends with status 3. The last file has its execute bit but no
// interpreter line, so the system cannot run it.
TEST_F(InstallerUpdateTest, TheUnpackedProgramMustStartAndNameTheOfferedVersion) {
  const struct {
    const char* name;
    std::string package;
    const char* says;
  } cases[] = {
      {"no execute bit", stub_package(kNewProgram, 0644), "the update's program cannot be started"},
      {"another version", stub_package("#!/bin/sh\necho 1.4.9\n"), "does not name the offered"},
      {"a failing program", stub_package("#!/bin/sh\necho 1.5.0\nexit 3\n"),
       "does not name the offered"},
      {"not a program", stub_package("1.5.0\n"), "the update's program cannot be started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.offer(release_document("1.5.0", server.https->url("/package.tar.gz"),
                                  release_signature(c.package, "1.5.0")),
                 c.package);
    auto installed = content::download_and_install(settings, found_release(), {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().message.find(c.says), std::string::npos)
        << installed.error().message;
    // The page must not present these as signature or network problems.
    EXPECT_EQ(page_kind(installed.error().message), "unknown") << installed.error().message;
    EXPECT_EQ(run_installed("--version"), "1.4.0\n");
    EXPECT_EQ(beside_tree(), std::vector<std::string>{config::kExecutableName});
  }
}

// The restart step: the window starts the new tree's program, the command line nothing; a new
// version that cannot be started gives way to the previous tree.
TEST_F(InstallerUpdateTest, TheRestartStartsTheNewTreeOrPutsThePreviousOneBack) {
  // Lies in the same folder as the tree and would be listed beside it, which is why it is removed
  // before that list is compared.
  const fs::path marker = temp.path() / "started";
  // The script answers --version and stops, so the trial run during the installation leaves no
  // marker. Any other start writes the path it was started by.
  const std::string program =
      "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 1.5.0; exit 0; fi\n"
      "echo \"$0\" > '" +
      marker.string() + "'\n";
  const std::string package = stub_package(program);
  server.offer(release_document("1.5.0", server.https->url("/package.tar.gz"),
                                release_signature(package, "1.5.0")),
               package);
  auto installed = content::download_and_install(settings, found_release(), {});
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  EXPECT_TRUE(installed->setup.empty());

  ASSERT_TRUE(
      content::start_installed_update(settings, *installed, content::Relaunch::none).has_value());
  // A program started by mistake would run on its own and needs a moment to write its marker, so
  // the absence is checked after a pause.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_TRUE(content::start_installed_update(settings, *installed, content::Relaunch::new_version)
                  .has_value());
  // Waits up to 100 times 50 ms, about five seconds, and stops as soon as the marker is there.
  for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  // The program was started by the installed path and not by the hidden name it was unpacked
  // under.
  EXPECT_EQ(test::read_text(marker), content::installed_executable(settings).string() + "\n");
  fs::remove(marker);

  // The new program cannot be started: the old tree is put back.
  fs::permissions(content::installed_executable(settings), fs::perms::owner_read);
  auto refused =
      content::start_installed_update(settings, *installed, content::Relaunch::new_version);
  // The call reports an error although the old tree is back, because the requested restart did not
  // take place.
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("the previous version is back in place"),
            std::string::npos)
      << refused.error().message;
  EXPECT_EQ(run_installed("--version"), "1.4.0\n");
  EXPECT_EQ(beside_tree(), std::vector<std::string>{config::kExecutableName});
  // Without an installation a restart that cannot start says so and changes nothing.
  fs::permissions(content::installed_executable(settings), fs::perms::owner_read);
  // With no installation passed in there is no previous tree to return to, so the message holds
  // just the failure to start and the path.
  refused = content::start_installed_update(settings, std::nullopt, content::Relaunch::new_version);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with(
      "cannot start " + path_text(content::installed_executable(settings))))
      << refused.error().message;
}

TEST_F(InstallerUpdateTest, AStalledPackageDownloadEndsAsANetworkFailure) {
  // The server sends the first bytes and then nothing, within the half-hour overall limit.
  settings.download_stall_timeout = 300ms;
  // The release document comes from the normal endpoint and only the package stalls. The dummy
  // signature is not reached, as the download has to finish first.
  server.offer(release_document("1.5.0", server.https->url("/stalled"), "sig"));
  auto installed = content::download_and_install(settings, found_release(), {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().message.find("timed out"), std::string::npos)
      << installed.error().message;
  EXPECT_EQ(page_kind(installed.error().message), "offline");
  EXPECT_EQ(beside_tree(), std::vector<std::string>{config::kExecutableName});
}

TEST_F(InstallerUpdateTest, OneProcessAtATimeTouchesWhatLiesBesideTheTree) {
  const std::string package = stub_package(kNewProgram);
  server.offer(release_document("1.5.0", server.https->url("/package.tar.gz"),
                                release_signature(package, "1.5.0")),
               package);
  // Fetched once, before the lock is held; the attempts below then differ only in what they find
  // beside the tree.
  const auto release = found_release();
  const std::string hidden = std::string(".") + config::kExecutableName;
  // Listed in the order beside_tree sorts them, new before previous before the tree itself, so the
  // vectors can be compared directly.
  const std::vector<std::string> left{hidden + ".new-b", hidden + ".previous-a",
                                      config::kExecutableName};
  fs::create_directories(temp.path() / left[0] / "bin");
  fs::create_directories(temp.path() / left[1] / "bin");
  {
    bool busy = false;
    // Held by this same process, which is enough: the updater takes the lock anew by its path and
    // finds it busy.
    auto held = platform::ExclusiveLock::acquire(lock_file(), &busy);
    ASSERT_TRUE(held.has_value());
    auto installed = content::download_and_install(settings, release, {});
    ASSERT_FALSE(installed.has_value());
    EXPECT_NE(installed.error().message.find("another copy of the installer is changing"),
              std::string::npos)
        << installed.error().message;
    // With the lock taken, discarding is put off without an error, whereas an installation fails.
    // The list shows that neither removed a leftover or added one.
    ASSERT_TRUE(content::discard_previous_trees(settings).has_value());
    EXPECT_EQ(beside_tree(), left);
  }
  // A process that does not run the installed tree (an older one, whose tree an update moved
  // aside) leaves them as well: one of them may be its own.
  const auto installed_tree = settings.running_executable;
  // Now this process claims to run from the .previous-a folder, as one started before an update
  // would.
  settings.running_executable = [&] {
    return temp.path() / left[1] / "bin" / config::kExecutableName;
  };
  ASSERT_TRUE(content::discard_previous_trees(settings).has_value());
  EXPECT_EQ(beside_tree(), left);
  settings.running_executable = installed_tree;
  // The lock is free and the running program is the installed one again; with both conditions met,
  // the unfinished new tree and the previous one are removed.
  ASSERT_TRUE(content::discard_previous_trees(settings).has_value());
  EXPECT_EQ(beside_tree(), std::vector<std::string>{config::kExecutableName});

  // A lock that cannot be taken fails the installation, naming the step and the folder.
  fs::remove(lock_file());
  // A folder in the lock file's place cannot be opened as a lock. This is reported as its own
  // error and not as another copy being busy.
  fs::create_directory(lock_file());
  auto installed = content::download_and_install(settings, release, {});
  ASSERT_FALSE(installed.has_value());
  EXPECT_TRUE(installed.error().message.starts_with(
      "cannot lock the folder of the installed tree " + path_text(temp.path()) + ": "))
      << installed.error().message;
  EXPECT_EQ(run_installed("--version"), "1.4.0\n");
}

#ifdef KOVRIX_TEST_HOOKS
// Every change of an installation, crashed in a child process: the installed path always holds
// one whole tree, the old or the new, and the next start of the installed tree removes what the
// crash left beside it.
TEST_F(InstallerUpdateTest, ACrashAtAnyStepLeavesOneWholeTreeInPlace) {
  // The crashing child must be a fork of this process: it downloads from this process's server
  // into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string package = stub_package(kNewProgram);
  server.offer(release_document("1.5.0", server.https->url("/package.tar.gz"),
                                release_signature(package, "1.5.0")),
               package);
  const auto release = found_release();
  Result<content::InstalledUpdate> whole;
  // One full installation is run to count its changes to the file system. Putting the old tree
  // back afterwards gives the first crash the same starting point.
  const auto changes =
      test::count_mutations([&] { whole = content::download_and_install(settings, release, {}); });
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  ASSERT_TRUE(content::put_back_previous_tree(settings, *whole).has_value());

  test::for_each_mutation_point(changes, "change", [&](std::uint64_t n) {
    // The child ends at change n with a special exit code. Reaching _Exit(0) would mean that
    // change n did not occur, and fails the test. Its file changes remain for the checks below,
    // while the parent's memory is untouched.
    EXPECT_EXIT(
        {
          platform::fault::exit_at(n);
          (void)content::download_and_install(settings, release, {});
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(platform::fault::kExitCode), "");
    const std::string version = run_installed("--version");
    EXPECT_TRUE(version == "1.4.0\n" || version == "1.5.0\n") << version;
    const auto names = beside_tree();
    // The last change gets a closer look because it is the one crash point where the installed
    // path already holds the new tree while the installation is unfinished.
    if (n == changes) {
      // Between the two halves of the swap: the new tree in place, the old one beside it under
      // the name it was unpacked as.
      EXPECT_EQ(version, "1.5.0\n");
      ASSERT_EQ(names.size(), 2u);
      EXPECT_TRUE(names[0].starts_with(std::string(".") + config::kExecutableName + ".new-"));
      EXPECT_EQ(test::read_text(temp.path() / names[0] / "bin" / config::kExecutableName),
                "#!/bin/sh\necho 1.4.0\n");
    }
    // Stands for the next start of the installed program, whichever version the crash left in
    // place.
    ASSERT_TRUE(content::discard_previous_trees(settings).has_value());
    EXPECT_EQ(beside_tree(), std::vector<std::string>{config::kExecutableName});
    // Rewriting the program file is enough for the next round, since the script is what tells the
    // old tree from the new one here.
    if (version != "1.4.0\n") SetUp();  // the old tree again
  });
}
#endif

}  // namespace
}  // namespace kovrix
