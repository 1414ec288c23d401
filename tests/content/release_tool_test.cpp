// The maker's release tool, run as its users run it, and its output served as a real feed.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/crypto.hpp"
#include "content/feed.hpp"
#include "content/installer_update.hpp"
#include "content/release_fixture.hpp"
#include "content/signature.hpp"
#include "content/signing.hpp"
#include "support/https_server.hpp"
#include "support/paths.hpp"

namespace kovrix {
namespace {

namespace fs = std::filesystem;
using test::HttpsTestServer;

// Directory iteration order is unspecified, so the names are sorted to let two listings be
// compared with ==. Only direct entries are listed, by file name and without their folder. A
// folder that does not exist makes the iterator throw, which fails the calling test.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own temporary folder, a newly built bundle and a fresh key. The out_ folder
// is deliberately not created here, because a test can then take its absence as proof that a
// refused run wrote nothing.
class ReleaseToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto built =
        test::run_process({(test::bin_dir() / "kovrix-bundle").string(), "build",
                           (test::source_dir() / "plugin").string(), bundle_.string()});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a broken bundle build is
    // reported here and not as a confusing failure of the release tool.
    ASSERT_EQ(built.exit_code, 0) << built.err;
    test::write_text(key_file_, key_.private_key_pem());
  }

  // Runs the tool and returns its exit code and output unchecked, since some tests expect a
  // refusal. The publication time is fixed, so the output does not depend on the clock and the
  // first test can compare it exactly. The key file is a parameter so that a test can pass an
  // unsuitable key.
  test::ProcessResult release(const std::string& origin, const fs::path& key_file) {
    return test::run_process({(test::bin_dir() / "kovrix-release").string(), "content", "--bundle",
                              bundle_.string(), "--key", key_file.string(), "--out", out_.string(),
                              "--origin", origin, "--published-at", "2026-01-15T10:00:00+00:00"});
  }

  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of declaration.
  test::TempDir dir_;
  fs::path bundle_ = dir_.path() / "bundle";
  fs::path out_ = dir_.path() / "out";
  fs::path key_file_ = dir_.path() / "content-key.pem";
  test::TestSigningKey key_;
};

// Takes the whole way from tool to client: the release is written to out_, served over HTTPS, then
// fetched, measured and verified with the content client's own functions.
TEST_F(ReleaseToolTest, WritesAFeedTheInstallerAccepts) {
  // The server has to run before the tool does, because its URL is the origin given to the tool.
  // The handler captures by reference and looks into out_ at request time, so it finds files
  // written after the server started.
  const HttpsTestServer server([&](httplib::Server& s) {
    // The group takes one path segment without a slash, so /codex-plugin-content/latest.json is
    // served from out_/latest.json and deeper paths do not match.
    s.Get(R"(/codex-plugin-content/([^/]+))",
          [&](const httplib::Request& req, httplib::Response& res) {
            const auto file = out_ / std::string(req.matches[1]);
            if (!fs::exists(file)) {
              res.status = 404;
              return;
            }
            HttpsTestServer::serve_body(res, test::read_text(file));
          });
  });
  const auto run = release(server.url(""), key_file_);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // The key never leaves its file.
  const std::string pem = key_.private_key_pem();
  // The first PEM line is a header common to all keys of the kind, so the probe starts after the
  // first newline. Forty characters stay within one line of the encoded body, since PEM wraps at
  // 64, and so the probe holds no line break.
  const std::string key_line = pem.substr(pem.find('\n') + 1, 40);
  EXPECT_EQ(run.out.find(key_line), std::string::npos);
  EXPECT_EQ(run.err.find(key_line), std::string::npos);

  // Origin and public key must match what the tool was given: the same server URL, and the public
  // half of the key in key_file_.
  auto config = test::config_for(server.url(""), key_.public_key_base64());
  // The client is handed the test server's own root certificate, against which it can check the
  // HTTPS connection.
  config.client.extra_root_pem = server.root_pem();
  const auto settings = content::build_content_settings(dir_.path(), config);
  ASSERT_TRUE(settings.has_value());
  const auto fetched = content::fetch_release(*settings);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  // From here on this name hides the fixture's release() method. It refers into fetched, which
  // must outlive it.
  const auto& release = fetched->release;
  EXPECT_EQ(release.published_at, "2026-01-15T10:00:00+00:00");
  // The test passes no minimum version to the tool, so this expectation has to be changed together
  // with the place the value comes from.
  EXPECT_EQ(release.min_installer_version, "1.5.0");

  const std::string archive_name = release.bundle.filename;
  // regex_match needs the whole name to fit: a part without underscores, then exactly 12 lowercase
  // hex digits, as in Kovrix_Codex_Plugin_1.2.0_0123456789ab.tar.gz.
  EXPECT_TRUE(std::regex_match(archive_name,
                               std::regex(R"(Kovrix_Codex_Plugin_[^_]+_[0-9a-f]{12}\.tar\.gz)")));
  // An exact list, so a stray extra file fails too. It is written in sorted order: upper-case K
  // comes before l, and a name comes before the same name with .sig added.
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{archive_name, archive_name + ".sig",
                                                      "latest.json", "latest.json.sig"}));
  // The archive is fetched through the URL in the manifest and not read from out_, so a wrong URL
  // is noticed. The size, hash and signature checks below all use these downloaded bytes.
  const auto archive = content::download_limited(settings->client, release.bundle.url,
                                                 content::kLargestBundleArchive);
  ASSERT_TRUE(archive.has_value()) << archive.error().message;
  EXPECT_EQ(archive->size(), release.bundle.size);
  EXPECT_EQ(sha256_hex(*archive), release.bundle.sha256);
  const auto archive_sig =
      content::download_limited(settings->client, release.bundle.url + ".sig", 1024);
  ASSERT_TRUE(archive_sig.has_value());
  EXPECT_TRUE(content::verify_content_signature(key_.public_key_base64(), *archive, *archive_sig));

  // The bundle's own files, first the manifest, then the folder and everything in it.
  const auto listing = test::run_process({"/usr/bin/tar", "-tzf", (out_ / archive_name).string()});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  // tar lists names in archive order, so a prefix check is enough to fix the first two entries.
  EXPECT_TRUE(listing.out.starts_with("plugin-bundle-files.json\nplugin-bundle/\n"));
  const std::string metadata = test::read_text(bundle_ / "plugin-bundle-files.json");
  std::istringstream lines(listing.out);
  std::string line;
  int files = 0;
  while (std::getline(lines, line)) {
    // The prefix plugin-bundle/ is 14 characters long, so plugin-bundle/a/b.json is looked up as
    // a/b.json. The quotes around it keep a name from matching as a mere part of a longer one.
    if (line.starts_with("plugin-bundle/") && line != "plugin-bundle/") {
      ++files;
      EXPECT_NE(metadata.find("\"" + line.substr(14) + "\""), std::string::npos) << line;
    }
  }
  // Without this floor the loop would also pass on an archive with no files in it.
  EXPECT_GT(files, 10);
}

TEST_F(ReleaseToolTest, SameBundleGivesTheSameArchive) {
  ASSERT_EQ(release("https://kovrix.app", key_file_).exit_code, 0);
  const auto first = names_in(out_);
  // Moves the first output aside so that the second run also starts without an out_ folder.
  fs::rename(out_, dir_.path() / "first");
  ASSERT_EQ(release("https://kovrix.app", key_file_).exit_code, 0);
  // File names are what is compared; the archive's name includes 12 hex digits, so a difference
  // there shows up.
  EXPECT_EQ(names_in(out_), first);
}

TEST_F(ReleaseToolTest, RefusesWhatTheInstallerWouldRefuse) {
  // Another kind of key.
  const fs::path ec_key = dir_.path() / "ec.pem";
  // A P-256 key is a well-formed private key but not an Ed25519 one, so the refusal concerns the
  // kind of key and not an unreadable file.
  ASSERT_EQ(test::run_process({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                               "ec_paramgen_curve:prime256v1", "-out", ec_key.string()})
                .exit_code,
            0);
  auto run = release("https://kovrix.app", ec_key);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("release_key_unusable"), std::string::npos) << run.err;

  // An origin the bundle policy cannot accept.
  run = release("http://kovrix.app", key_file_);
  // This run differs from the successful ones above only in its http scheme.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("release_manifest_refused"), std::string::npos) << run.err;
  // Covers both refused runs, as neither may leave an output folder behind.
  EXPECT_FALSE(fs::exists(out_));
}

// The installer updater's document, from the same tool.
class InstallerReleaseToolTest : public ::testing::Test {
 protected:
  // release() passes this path on every run, so the file must exist before a test calls it.
  void SetUp() override { test::write_text(minisig_, std::string(kMinisig)); }

  // Builds the argument list for one run. With to_file false the --out option is left out, and
  // extra goes at the end for options such as --platform or --merge.
  test::ProcessResult release(std::string_view version, std::string_view url, bool to_file,
                              std::vector<std::string> extra = {}) {
    // The notes hold Cyrillic letters and a final newline, so reading them back shows that both
    // survive the command line and the JSON.
    std::vector<std::string> argv = {(test::bin_dir() / "kovrix-release").string(),
                                     "installer",
                                     "--version",
                                     std::string(version),
                                     "--notes",
                                     "Быстрее.\n",
                                     "--url",
                                     std::string(url),
                                     "--signature",
                                     minisig_.string(),
                                     "--pub-date",
                                     "2026-12-01T10:00:00+00:00"};
    if (to_file) argv.insert(argv.end(), {"--out", out_.string()});
    argv.insert(argv.end(), extra.begin(), extra.end());
    return test::run_process(argv);
  }

  // Laid out in four lines like a minisign file, but far too short to be a real signature. The
  // tests therefore show that the text is carried over unchanged, not that it verifies.
  static constexpr std::string_view kMinisig =
      "untrusted comment: signature\nRUQAAAAA\ntrusted comment: t\nAAAA\n";
  test::TempDir dir_;
  fs::path minisig_ = dir_.path() / "package.tar.gz.minisig";
  // A file here, unlike the out_ folder of the fixture above.
  fs::path out_ = dir_.path() / "latest.json";
};

TEST_F(InstallerReleaseToolTest, WritesTheDocumentTheUpdaterReads) {
  const auto written = release("1.6.0", "https://kovrix.app/p/k-1.6.0.tar.gz", true);
  ASSERT_EQ(written.exit_code, 0) << written.err;
  const std::string document = test::read_text(out_);
  const auto read = content::parse_installer_release(document);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->version.to_string(), "1.6.0");
  EXPECT_EQ(read->notes, "Быстрее.\n");
  EXPECT_EQ(read->pub_date, "2026-12-01T10:00:00+00:00");
  EXPECT_EQ(read->url, "https://kovrix.app/p/k-1.6.0.tar.gz");
  EXPECT_EQ(read->signature, kMinisig);
  // Without --out the same document goes to standard output.
  const auto printed = release("1.6.0", "https://kovrix.app/p/k-1.6.0.tar.gz", false);
  ASSERT_EQ(printed.exit_code, 0) << printed.err;
  // The two runs can be equal byte for byte because the publication date is an argument.
  EXPECT_EQ(printed.out, document);
}

// The Windows package is the signed setup, under the platform the Windows build reads; a
// document names one platform, so the other build finds no package in it.
TEST_F(InstallerReleaseToolTest, WritesTheWindowsSetupUnderItsPlatform) {
  const auto written = release("1.6.0", "https://kovrix.app/p/k-1.6.0-setup.exe", true,
                               {"--platform", "windows-x86_64"});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  const std::string document = test::read_text(out_);
  const auto read = content::parse_installer_release(document, "windows-x86_64");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->url, "https://kovrix.app/p/k-1.6.0-setup.exe");
  EXPECT_EQ(read->signature, kMinisig);
  const auto linux_read = content::parse_installer_release(document, "linux-x86_64");
  ASSERT_FALSE(linux_read.has_value());
  EXPECT_EQ(linux_read.error().message, "the release offers no package for linux-x86_64");
  // The successful run left a file here; it has to go before its absence can say anything about
  // the refused run.
  fs::remove(out_);
  const auto refused = release("1.6.0", "https://kovrix.app/p.exe", true, {"--platform", "win64"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("installer_release_refused"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(out_));
}

// Both builds read one document: the second platform is merged into the first one's.
TEST_F(InstallerReleaseToolTest, MergesASecondPlatformIntoTheSameVersionsDocument) {
  // Run without --platform, the tool writes its package under linux-x86_64, which the lookup below
  // depends on.
  ASSERT_EQ(release("1.6.0", "https://kovrix.app/p/k-1.6.0.tar.gz", true).exit_code, 0);
  const fs::path linux_document = dir_.path() / "linux.json";
  // Frees out_ for the merged document and keeps the first one as input for both merges.
  fs::rename(out_, linux_document);
  const auto merged = release("1.6.0", "https://kovrix.app/p/k-1.6.0-setup.exe", true,
                              {"--platform", "windows-x86_64", "--merge", linux_document.string()});
  ASSERT_EQ(merged.exit_code, 0) << merged.err;
  const std::string document = test::read_text(out_);
  const auto on_linux = content::parse_installer_release(document, "linux-x86_64");
  const auto on_windows = content::parse_installer_release(document, "windows-x86_64");
  // Both results are dereferenced below, so the test must stop here if either lookup failed.
  ASSERT_TRUE(on_linux && on_windows) << document;
  EXPECT_EQ(on_linux->url, "https://kovrix.app/p/k-1.6.0.tar.gz");
  EXPECT_EQ(on_windows->url, "https://kovrix.app/p/k-1.6.0-setup.exe");
  fs::remove(out_);
  const auto refused =
      release("1.7.0", "https://kovrix.app/p/k-1.7.0-setup.exe", true,
              {"--platform", "windows-x86_64", "--merge", linux_document.string()});
  // The document to merge into is for 1.6.0 and this run is for 1.7.0, so nothing may be written.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("for another version"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(InstallerReleaseToolTest, RefusesWhatTheUpdaterWouldRefuse) {
  // Each pair has one defect: a two-part version with a good URL, then a good version with an http
  // URL. Only the first element spells out std::pair; the second takes its type from it.
  for (auto [version, url] :
       {std::pair{"1.6", "https://kovrix.app/p.tar.gz"}, {"1.6.0", "http://kovrix.app/p.tar.gz"}}) {
    const auto refused = release(version, url, true);
    EXPECT_EQ(refused.exit_code, 1) << version << " " << url;
    EXPECT_NE(refused.err.find("installer_release_refused"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(out_));
  }
}

}  // namespace
}  // namespace kovrix
