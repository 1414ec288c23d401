#include "content/archive.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "content/cache.hpp"
#include "content/cache_fixture.hpp"
#include "platform/fault.hpp"

namespace kovrix {
namespace {

namespace fsys = std::filesystem;
using test::CacheTest;
using test::make_archive;
using test::read_text;
using test::TarEntry;
using test::write_text;

std::string outcome(const Result<bundle::VerifiedBundle>& result) {
  if (result) return "ok";
  return result.error().code + ": " + result.error().message;
}

Result<bundle::VerifiedBundle> install(const ContentUpdateSettings& settings,
                                       const test::SignedRelease& r) {
  return install_release_into_cache(settings, r.verified, r.archive, r.archive_signature);
}

TEST_F(CacheTest, ArchiveUnpacksVerifiesAndBecomesActive) {
  auto built = bundle("2.4.0");
  auto entries = test::bundle_entries(built);
  entries.push_back({"docs/", '5', "", ""});
  const auto r = sign(built, make_archive(entries));
  auto installed = install(settings(), r);
  ASSERT_TRUE(installed) << outcome(installed);
  const std::string name = release_directory_name(r.verified.release);
  const fsys::path f = cache() / name;
  EXPECT_EQ(installed->folder, f / "plugin-bundle");
  EXPECT_EQ(installed->origin, BundleOrigin::remote);
  EXPECT_EQ(installed->content_key_id, r.verified.release.key_id);
  EXPECT_EQ(cache_names(), (std::vector<std::string>{name, "active.json"}));
  EXPECT_EQ(read_text(cache() / "active.json"),
            serialize_active_cache(active_record_for(r.verified.release)));
  EXPECT_EQ(read_text(f / "bundle.tar.gz"), r.archive);
  EXPECT_EQ(read_text(f / "release.json"), r.verified.manifest_bytes);
  EXPECT_TRUE(fsys::is_empty(f / "docs"));

  auto chosen = choose_active_bundle(settings(), shipped("2.3.0"));
  ASSERT_TRUE(chosen) << outcome(chosen);
  EXPECT_EQ(chosen->folder, f / "plugin-bundle");

  // The same release again: the directory verifies, so only the pointer is rewritten.
  const auto time_before = fsys::last_write_time(f / "release.json");
  installed = install(settings(), r);
  ASSERT_TRUE(installed) << outcome(installed);
  EXPECT_EQ(fsys::last_write_time(f / "release.json"), time_before);
  EXPECT_EQ(cache_names(), (std::vector<std::string>{name, "active.json"}));
}

TEST_F(CacheTest, DamagedReleaseDirectoryIsMovedAsideAndUnpackedAfresh) {
  const auto r = release("2.4.0");
  ASSERT_TRUE(install(settings(), r));
  const std::string name = release_directory_name(r.verified.release);
  const fsys::path icon = cache() / name / "plugin-bundle/plugins/kovrix/assets/icon.svg";
  fsys::remove(icon);
  write_text(icon, "<svg/>");
  auto installed = install(settings(), r);
  ASSERT_TRUE(installed) << outcome(installed);
  const auto names = cache_names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(names[0].starts_with(".invalid-" + name + "-")) << names[0];
  EXPECT_TRUE(is_uuid_v4(names[0].substr(names[0].size() - 36))) << names[0];
  EXPECT_EQ(read_text(cache() / names[0] / "plugin-bundle/plugins/kovrix/assets/icon.svg"),
            "<svg/>");
  EXPECT_EQ(names[1], name);
  EXPECT_NE(read_text(icon), "<svg/>");
  EXPECT_TRUE(choose_active_bundle(settings(), shipped("2.3.0")));
}

TEST_F(CacheTest, FiveHundredTwelveEntriesAreAccepted) {
  auto built = bundle("2.4.0");
  auto entries = test::bundle_entries(built);
  for (int i = 0; entries.size() < kMaxArchiveEntries; ++i)
    entries.push_back({"docs/" + std::to_string(i) + "/", '5', "", ""});
  auto installed = install(settings(), sign(built, make_archive(entries)));
  EXPECT_TRUE(installed) << outcome(installed);
}

// Every hostile archive is refused with its exact error, writes nothing outside the staging
// folder, leaves no staging folder behind and does not touch the active pointer.
TEST_F(CacheTest, HostileArchivesAreRefusedWithoutTrace) {
  const std::string unsafe = "unsafe_content_archive: ";
  const std::string limit = "content_archive_limit: ";
  const std::string invalid = "invalid_content_archive: ";
  const std::string unsafe_path = unsafe + "Небезопасный путь в content archive: ";
  const std::string special = unsafe + "Archive содержит ссылку или special file: ";
  const std::string too_big = limit + "Content archive превышает безопасные лимиты распаковки.";
  const std::string damaged = invalid + "Повреждённая archive entry: ";
  auto built = bundle("2.4.0");
  const auto good = test::bundle_entries(built);
  const std::string manifest = good.front().data;
  auto with = [&](std::vector<TarEntry> extra) {
    std::vector<TarEntry> entries{good[0], good[1]};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return make_archive(entries);
  };
  auto file = [](std::string path, std::string data = "x") {
    return TarEntry{std::move(path), '0', std::move(data), ""};
  };
  std::vector<TarEntry> many{good[0]};
  for (int i = 0; i < 512; ++i) many.push_back({"d" + std::to_string(i) + "/", '5', "", ""});
  std::vector<TarEntry> seventeen;
  for (int i = 0; i < 17; ++i)
    seventeen.push_back(
        file("plugin-bundle/f" + std::to_string(i), std::string(kMaxArchiveFileSize, 'z')));
  const std::string whole = make_archive(good);
  std::string corrupt = whole;
  for (std::size_t i = 20; i < 60; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);

  struct Case {
    std::string name;
    std::string archive;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"parent", with({file("../evil.txt")}), unsafe_path + "../evil.txt"},
      {"rooted", with({file("/evil.txt")}), unsafe_path + "/evil.txt"},
      {"drive", with({file("C:evil.txt")}), unsafe_path + "C:evil.txt"},
      {"host", with({file("//host/x")}), unsafe_path + "//host/x"},
      {"leading dot", with({file("./plugin-bundle/a")}), unsafe_path + "./plugin-bundle/a"},
      {"backslash", with({file("plugin-bundle\\a")}), unsafe_path + "plugin-bundle\\a"},
      {"inner parent", with({file("plugin-bundle/x/../../evil.txt")}),
       unsafe_path + "plugin-bundle/x/../../evil.txt"},
      {"symlink", with({{"plugin-bundle/x", '2', "", "/etc/passwd"}}), special + "plugin-bundle/x"},
      {"hard link", with({{"plugin-bundle/h", '1', "", "plugin-bundle-files.json"}}),
       special + "plugin-bundle/h"},
      {"fifo", with({{"plugin-bundle/f", '6', "", ""}}), special + "plugin-bundle/f"},
      {"char device", with({{"plugin-bundle/c", '3', "", ""}}), special + "plugin-bundle/c"},
      {"block device", with({{"plugin-bundle/b", '4', "", ""}}), special + "plugin-bundle/b"},
      {"top-level file", with({file("README.md")}),
       unsafe + "Archive entry не разрешён bundle contract: README.md"},
      {"look-alike folder", with({file("plugin-bundlex/a")}),
       unsafe + "Archive entry не разрешён bundle contract: plugin-bundlex/a"},
      {"empty file", with({file("plugin-bundle/e", "")}), too_big},
      {"one byte too large",
       with({file("plugin-bundle/big", std::string(kMaxArchiveFileSize + 1, 'z'))}), too_big},
      {"seventeen 4 MiB files", with(seventeen), too_big},
      {"513 entries", make_archive(many), limit + "В content archive слишком много файлов."},
      {"duplicate", with({file("plugin-bundle/a"), file("plugin-bundle/a")}),
       unsafe + "Duplicate archive entry: plugin-bundle/a"},
      {"same file by another text", with({file("plugin-bundle/a"), file("plugin-bundle//a")}),
       "io_error: Ошибка работы с файлами: File exists"},
      {"no manifest", make_archive({good[1], file("plugin-bundle/a")}),
       invalid + "Content archive не содержит plugin-bundle-files.json."},
      {"invalid UTF-8", with({file("plugin-bundle/\xff\xfe")}),
       unsafe + "Archive path не является UTF-8."},
      {"truncated in a header", whole.substr(0, 100), damaged + "truncated gzip input"},
      {"corrupt gzip", corrupt, ""},
      {"plain tar", make_archive(good, false), damaged + "content archive не сжат gzip."},
  };
  const std::string pointer = "{\"previous\": true}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(cache());
    fsys::create_directories(cache());
    write_text(cache() / "active.json", pointer);
    auto result = install(settings(), sign(built, c.archive));
    ASSERT_FALSE(result);
    if (c.expected.empty())
      EXPECT_TRUE(outcome(result).starts_with(damaged)) << outcome(result);
    else
      EXPECT_EQ(outcome(result), c.expected);
    EXPECT_EQ(cache_names(), std::vector<std::string>{"active.json"});
    EXPECT_EQ(read_text(cache() / "active.json"), pointer);
    EXPECT_EQ(std::distance(fsys::directory_iterator(scratch()), {}), 1);
    EXPECT_EQ(std::distance(fsys::directory_iterator(cache().parent_path()), {}), 1);
    EXPECT_FALSE(fsys::exists("/evil.txt"));
  }
}

// Archives as the common tools write them (GNU tar's own format, Python's PAX headers), not
// only as our writer does: a good bundle is taken, and the special entries and escaping paths
// those tools can produce are refused.
TEST_F(CacheTest, ArchivesOfTheCommonToolsAreJudgedAlike) {
  auto built = bundle("2.4.0");
  const fsys::path tree = scratch() / "tree";
  ASSERT_TRUE(built.write(tree));
  const fsys::path out = scratch() / "made.tar.gz";
  auto gnu_tar = [&](const std::vector<std::string>& extra) {
    fsys::remove(out);
    std::vector<std::string> argv{"/usr/bin/tar",
                                  "--format=gnu",
                                  "-C",
                                  tree.string(),
                                  "-czf",
                                  out.string(),
                                  "plugin-bundle-files.json",
                                  "plugin-bundle"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto run = test::run_process(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_text(out);
  };
  // Python writes the bundle's files, then one more entry of the given kind and name.
  auto python_tar = [&](const std::string& kind, const std::string& name) {
    fsys::remove(out);
    const std::string script = R"py(
import io, os, sys, tarfile
out, tree, kind, name = sys.argv[1:5]
with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as tar:
    tar.add(os.path.join(tree, "plugin-bundle-files.json"), "plugin-bundle-files.json")
    tar.add(os.path.join(tree, "plugin-bundle"), "plugin-bundle")
    info = tarfile.TarInfo(name)
    if kind == "file":
        info.size = 1
        tar.addfile(info, io.BytesIO(b"x"))
    else:
        info.type = {"symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE,
                     "fifo": tarfile.FIFOTYPE, "device": tarfile.CHRTYPE}[kind]
        info.linkname = "plugin-bundle-files.json"
        tar.addfile(info)
)py";
    const auto run = test::run_process(
        {"/usr/bin/python3", "-c", script, out.string(), tree.string(), kind, name});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_text(out);
  };

  const std::string unsafe_path = "unsafe_content_archive: Небезопасный путь в content archive: ";
  const std::string special = "unsafe_content_archive: Archive содержит ссылку или special file: ";
  struct Case {
    std::string name;
    std::function<std::string()> make;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"GNU tar, the bundle", [&] { return gnu_tar({}); }, "ok"},
      {"Python, parent", [&] { return python_tar("file", "../evil.txt"); },
       unsafe_path + "../evil.txt"},
      {"Python, rooted", [&] { return python_tar("file", "/evil.txt"); },
       unsafe_path + "/evil.txt"},
      {"Python, drive", [&] { return python_tar("file", "C:evil.txt"); },
       unsafe_path + "C:evil.txt"},
      {"Python, symbolic link", [&] { return python_tar("symlink", "plugin-bundle/l"); },
       special + "plugin-bundle/l"},
      {"Python, hard link", [&] { return python_tar("hardlink", "plugin-bundle/h"); },
       special + "plugin-bundle/h"},
      {"Python, FIFO", [&] { return python_tar("fifo", "plugin-bundle/f"); },
       special + "plugin-bundle/f"},
      {"Python, device", [&] { return python_tar("device", "plugin-bundle/d"); },
       special + "plugin-bundle/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(cache());
    auto result = install(settings(), sign(built, c.make()));
    EXPECT_EQ(outcome(result), c.expected);
    if (!result) {
      EXPECT_TRUE(cache_names().empty());
      EXPECT_FALSE(fsys::exists(cache() / "active.json"));
    }
  }

  // GNU tar's own hard link and symbolic link entries, from files on disk.
  fsys::create_hard_link(tree / "plugin-bundle-files.json", tree / "plugin-bundle" / "twin");
  fsys::remove_all(cache());
  EXPECT_EQ(outcome(install(settings(), sign(built, gnu_tar({})))), special + "plugin-bundle/twin");
  fsys::remove(tree / "plugin-bundle" / "twin");
  fsys::create_symlink("/etc/passwd", tree / "plugin-bundle" / "link");
  fsys::remove_all(cache());
  EXPECT_EQ(outcome(install(settings(), sign(built, gnu_tar({})))), special + "plugin-bundle/link");
  EXPECT_FALSE(fsys::exists(cache() / "active.json"));
}

TEST_F(CacheTest, BundleNotMatchingTheSignedReleaseIsNotActivated) {
  auto built = bundle("2.4.0");
  const auto r = sign(built, make_archive(test::bundle_entries(built)),
                      [](Json& m) { m["source"]["commit"] = std::string(40, 'c'); });
  EXPECT_EQ(outcome(install(settings(), r)),
            "content_provenance_mismatch: Подписанный manifest не совпадает с provenance plugin "
            "bundle.");
  EXPECT_TRUE(cache_names().empty());
}

#ifdef KOVRIX_TEST_HOOKS
// A child process dies at every mutation of an install over an active release in turn.
// Afterwards the pointer names the old or the new release, whichever is active verifies, and
// installing again succeeds.
TEST_F(CacheTest, CrashAtEveryMutationOfAnInstallKeepsACompleteRelease) {
  const auto old_release = release("2.3.0");
  const auto new_release = release("2.4.0");
  const ActiveCache old_record = active_record_for(old_release.verified.release);
  const ActiveCache new_record = active_record_for(new_release.verified.release);
  ASSERT_TRUE(install(settings(), old_release));
  const fsys::path pristine = scratch() / "pristine";
  fsys::copy(cache(), pristine, fsys::copy_options::recursive);
  bool saw_old = false, saw_new = false;
  for (std::uint64_t n = 1; n < 2000; ++n) {
    SCOPED_TRACE(n);
    fsys::remove_all(cache());
    fsys::copy(pristine, cache(), fsys::copy_options::recursive);
    const pid_t child = ::fork();
    if (child == 0) {
      platform::fault::exit_at(n);
      ::_exit(install(settings(), new_release) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    auto read = read_active_pointer(settings());
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error().message);
    EXPECT_TRUE(**read == old_record || **read == new_record);
    saw_old = saw_old || **read == old_record;
    saw_new = saw_new || **read == new_record;
    auto chosen = choose_active_bundle(settings(), shipped("2.3.0"));
    ASSERT_TRUE(chosen) << outcome(chosen);
    EXPECT_EQ(chosen->metadata.plugin_version, (*read)->plugin_version);
    if (WEXITSTATUS(status) == 0) {
      EXPECT_EQ(**read, new_record);
      EXPECT_TRUE(saw_old && saw_new);
      return;
    }
    ASSERT_EQ(WEXITSTATUS(status), platform::fault::kExitCode);
    auto again = install(settings(), new_release);
    ASSERT_TRUE(again) << outcome(again);
  }
  FAIL() << "the install never finished";
}
#endif

}  // namespace
}  // namespace kovrix
