// Content-cache fixtures: settings with a throw-away signing key under a temporary data folder,
// bundles from the sample plugin, their tar.gz archives written record by record, signed
// releases of them, and release directories laid out as an install leaves them.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto.hpp"
#include "base/semver.hpp"
#include "bundle_builder.hpp"
#include "content/cache.hpp"
#include "content/feed.hpp"
#include "content/raw_tar.hpp"
#include "content/release_fixture.hpp"
#include "content/signing.hpp"
#include "platform/fault.hpp"
#include "support/mutation_points.hpp"
#include "support/paths.hpp"

namespace kovrix::test {

inline const std::string kCacheOrigin = "https://kovrix.app";

// One archive member as a test wants it, including what no honest tool would write.
struct TarEntry {
  std::string path;
  char type =
      '0';  // '0' file, '5' folder, '1' hard link, '2' symlink, '3' char, '4' block, '6' FIFO
  std::string data;
  std::string link;
};

// The members as GNU tar writes them: a name longer than a record holds goes before it in a
// long-name record.
inline std::string make_archive(const std::vector<TarEntry>& entries, bool gzip_it = true) {
  std::vector<RawRecord> records;
  for (const auto& e : entries) {
    if (e.path.size() > 100) records.push_back({"././@LongLink", 'L', e.path + '\0', kGnuMagic});
    RawRecord record{e.path.substr(0, 100), e.type, e.type == '0' ? e.data : "", kGnuMagic};
    record.link = e.link;
    if (e.type == '5') record.mode = "0000755";
    records.push_back(std::move(record));
  }
  const std::string tar = raw_tar(records);
  return gzip_it ? gzip(tar) : tar;
}

// The bundle laid out as the release tool packs it: manifest first, then the bundle folder.
inline std::vector<TarEntry> bundle_entries(const tools::BuiltBundle& built) {
  std::vector<TarEntry> entries{
      {"plugin-bundle-files.json", '0', to_pretty_json(built.metadata), ""},
      {"plugin-bundle/", '5', "", ""}};
  for (const auto& [path, bytes] : built.files)
    entries.push_back({"plugin-bundle/" + path, '0', bytes, ""});
  return entries;
}

// A release as the install command holds it after download and verification.
struct SignedRelease {
  content::VerifiedRelease verified;
  std::string archive;
  std::string archive_signature;
  tools::BuiltBundle built;
};

class CacheTest : public ::testing::Test {
 protected:
  CacheTest() {
    auto built = content::build_content_settings(
        dir_.path() / "appdata", config_for(kCacheOrigin, key_.public_key_base64()));
    if (!built) throw std::runtime_error(built.error().message);
    settings_.emplace(std::move(*built));
  }

  const content::ContentUpdateSettings& settings() const { return *settings_; }
  std::filesystem::path cache() const { return content::cache_folder(*settings_); }
  const std::filesystem::path& scratch() const { return dir_.path(); }

  static tools::BuiltBundle bundle(const std::string& version) {
    auto builder = tools::BundleBuilder::from_plugin_folder(source_dir() / "plugin");
    if (!builder) throw std::runtime_error(builder.error().message);
    builder->source().plugin_version = version;
    builder->source().skills.repository = content::ContentFeedConfig::compiled().skills_repository;
    return builder->build();
  }

  // Signs `archive` as the release of `built`; `edit` changes the manifest before signing.
  SignedRelease sign(const tools::BuiltBundle& built, std::string archive,
                     const std::function<void(Json&)>& edit = {}) const {
    const std::string version = built.metadata["plugin_version"].get<std::string>();
    const std::string sha = sha256_hex(archive);
    Json manifest = valid_manifest(kCacheOrigin, version);
    const std::string name = content::expected_bundle_filename(*parse_semver(version), sha);
    manifest["source"] =
        Json{{"repository", built.metadata["source"]["repository"]},
             {"commit", built.metadata["source"]["commit"]},
             {"skills_tree_sha256", built.metadata["source"]["skills_tree_sha256"]}};
    manifest["bundle"] = Json{{"filename", name},
                              {"url", kCacheOrigin + "/codex-plugin-content/" + name},
                              {"size", archive.size()},
                              {"sha256", sha},
                              {"signature_filename", name + ".sig"}};
    if (edit) edit(manifest);
    SignedRelease out;
    out.verified.manifest_bytes = manifest.dump(2);
    out.verified.signature_bytes = key_.signature_file(out.verified.manifest_bytes);
    auto parsed = content::parse_release_manifest(out.verified.manifest_bytes);
    if (!parsed) throw std::runtime_error(parsed.error().message);
    out.verified.release = *parsed;
    out.archive_signature = key_.signature_file(archive);
    out.archive = std::move(archive);
    out.built = built;
    return out;
  }

  SignedRelease release(const std::string& version) const {
    auto built = bundle(version);
    return sign(built, make_archive(bundle_entries(built)));
  }

  // The release directory an install leaves, written directly.
  std::filesystem::path lay_out(const SignedRelease& r) const {
    const auto d = cache() / content::release_directory_name(r.verified.release);
    std::filesystem::create_directories(d);
    write_text(d / "release.json", r.verified.manifest_bytes);
    write_text(d / "release.json.sig", r.verified.signature_bytes);
    write_text(d / "bundle.tar.gz", r.archive);
    write_text(d / "bundle.tar.gz.sig", r.archive_signature);
    if (auto written = r.built.write(d); !written)
      throw std::runtime_error(written.error().message);
    return d;
  }

  void point_at(const SignedRelease& r) const {
    write_text(cache() / "active.json",
               content::serialize_active_cache(content::active_record_for(r.verified.release)));
  }

  bundle::VerifiedBundle shipped(const std::string& version) {
    auto written =
        bundle(version).write(scratch() / ("shipped-" + version + "-" + std::to_string(++count_)));
    if (!written) throw std::runtime_error(written.error().message);
    auto loaded = bundle::load_verified_bundle(written->folder, written->manifest);
    if (!loaded) throw std::runtime_error(loaded.error().message);
    return *loaded;
  }

  // Every name in the cache folder, sorted.
  std::vector<std::string> cache_names() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(cache())) return names;
    for (const auto& e : std::filesystem::directory_iterator(cache()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir dir_;
  TestSigningKey key_;
  std::optional<content::ContentUpdateSettings> settings_;
  int count_ = 0;
};

#if defined(KOVRIX_TEST_HOOKS) && !defined(_WIN32)  // children are forks of the test process
// How a child process meets the n-th mutation of an operation: it ends right before it, or
// that one mutation fails with an I/O error and the process goes on.
enum class Fault { crash, failure };
inline constexpr int kReportedIoError = 1;

// Flushes are counted but not made while one lives: a sweep proves what survives the end of a
// process, not a power cut, and would otherwise spend its time waiting on the disk.
struct SkippedFlushes {
  SkippedFlushes() { platform::fault::skip_flushes(true); }
  ~SkippedFlushes() { platform::fault::skip_flushes(false); }
  SkippedFlushes(const SkippedFlushes&) = delete;
  SkippedFlushes& operator=(const SkippedFlushes&) = delete;
};

// Runs `operation` in a child process with `fault` armed at its n-th mutation. Answers the
// child's exit code: 0 when the operation succeeded, kReportedIoError when it answered
// io_error, 2 for any other error, platform::fault::kExitCode when it ended at the fault.
template <class Operation>
int run_with_fault(Fault fault, std::uint64_t n, Operation operation) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (fault == Fault::crash) {
      platform::fault::exit_at(n);
    } else {
      platform::fault::fail_at(n);
    }
    auto result = operation();
    ::_exit(result ? 0 : result.error().code == "io_error" ? kReportedIoError : 2);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Each fault at each of the operation's `points` mutations in turn: `reset` lays out the state
// before it, the operation runs in a child that must end at the fault (a crash) or report the
// I/O error (a failure), and `check(fault)` then judges what is left.
template <class Reset, class Operation, class Check>
void sweep_every_mutation(std::uint64_t points, Reset reset, Operation operation, Check check) {
  for (const auto fault : {Fault::crash, Fault::failure}) {
    for_each_mutation_point(
        points, fault == Fault::crash ? "crash at" : "failure at", [&](std::uint64_t n) {
          reset();
          EXPECT_EQ(run_with_fault(fault, n, operation),
                    fault == Fault::crash ? platform::fault::kExitCode : kReportedIoError);
          check(fault);
        });
  }
}
#endif

}  // namespace kovrix::test
