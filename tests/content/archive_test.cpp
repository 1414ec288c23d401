/*
 * Installs signed release archives into the content cache and checks both the result and what is
 * left on disk. Most tests build a bundle, pack it with the test writers, sign the archive and
 * pass it to install, then compare the error text, the names in the cache and the active pointer.
 * Others replace the archive's source with GNU tar, Python or a scripted server, or break the
 * install at each of its mutations. The cache belongs to the fixture, so tests with several cases
 * reset it before each one.
 */
#include "content/archive.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "content/cache.hpp"
#include "content/cache_fixture.hpp"
#include "content/raw_tar.hpp"
#include "platform/fault.hpp"
#include "support/scripted_server.hpp"

namespace kovrix {
namespace {

namespace fsys = std::filesystem;
using test::make_archive;
using test::pax_record;
using test::RawRecord;
using test::read_text;
using test::TarEntry;
using test::write_text;

// An archive is only ever unpacked into the cache, so its cases stand on the cache's fixture.
class ArchiveTest : public test::CacheTest {};

// Folds a result into one string, "ok" or "code: message", so a single comparison checks both
// parts of an error and a failed check prints them.
std::string outcome(const Result<bundle::VerifiedBundle>& result) {
  if (result) return "ok";
  return result.error().code + ": " + result.error().message;
}

// Hands over the archive and its signature from memory, so no download takes part.
Result<bundle::VerifiedBundle> install(const content::ContentUpdateSettings& settings,
                                       const test::SignedRelease& r) {
  return content::install_release_into_cache(settings, r.verified, r.archive, r.archive_signature);
}

TEST_F(ArchiveTest, ArchiveUnpacksVerifiesAndBecomesActive) {
  auto built = bundle("2.4.0");
  auto entries = test::bundle_entries(built);
  // A folder entry beside plugin-bundle is accepted, though a file there is refused; the check of
  // f / "docs" below shows it was really unpacked.
  entries.push_back({"docs/", '5', "", ""});
  const auto r = sign(built, make_archive(entries));
  auto installed = install(settings(), r);
  ASSERT_TRUE(installed) << outcome(installed);
  const std::string name = content::release_directory_name(r.verified.release);
  const fsys::path f = cache() / name;
  EXPECT_EQ(installed->folder, f / "plugin-bundle");
  EXPECT_EQ(installed->origin, bundle::BundleOrigin::remote);
  EXPECT_EQ(installed->content_key_id, r.verified.release.key_id);
  // Comparing the whole list also proves that no staging folder stayed behind.
  EXPECT_EQ(cache_names(), (std::vector<std::string>{name, "active.json"}));
  EXPECT_EQ(read_text(cache() / "active.json"),
            content::serialize_active_cache(content::active_record_for(r.verified.release)));
  EXPECT_EQ(read_text(f / "bundle.tar.gz"), r.archive);
  EXPECT_EQ(read_text(f / "release.json"), r.verified.manifest_bytes);
  EXPECT_TRUE(fsys::is_empty(f / "docs"));

  // The shipped bundle is older, 2.3.0 against 2.4.0, so the cached release has to win.
  auto chosen = content::choose_active_bundle(settings(), shipped("2.3.0"));
  ASSERT_TRUE(chosen) << outcome(chosen);
  EXPECT_EQ(chosen->folder, f / "plugin-bundle");

  // The same release again: the directory verifies, so only the pointer is rewritten.
  const auto time_before = fsys::last_write_time(f / "release.json");
  installed = install(settings(), r);
  ASSERT_TRUE(installed) << outcome(installed);
  // An unchanged write time shows that the release folder was kept and not unpacked a second time.
  EXPECT_EQ(fsys::last_write_time(f / "release.json"), time_before);
  EXPECT_EQ(cache_names(), (std::vector<std::string>{name, "active.json"}));
}

// Two installs of one release at once (background commands may overlap) unpack side by side;
// the one that puts its folder in place second finds the release there and both succeed.
TEST_F(ArchiveTest, TwoInstallsOfOneReleaseAtOnceBothSucceed) {
  // How the two threads interleave differs from run to run, so one round could miss the overlap.
  constexpr int kRounds = 20;
  const auto r = release("2.4.0");
  const std::string name = content::release_directory_name(r.verified.release);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Without this, later rounds would find the release already in place and neither thread would
    // unpack.
    fsys::remove_all(cache());
    // Each thread writes only its own slot, and the join comes before the reads, so the array
    // needs no lock.
    Result<bundle::VerifiedBundle> results[2];
    std::thread other([&] { results[1] = install(settings(), r); });
    results[0] = install(settings(), r);
    other.join();
    for (const auto& installed : results) {
      ASSERT_TRUE(installed) << outcome(installed);
      EXPECT_EQ(installed->folder, cache() / name / "plugin-bundle");
    }
    ASSERT_EQ(cache_names(), (std::vector<std::string>{name, "active.json"}));
  }
}

TEST_F(ArchiveTest, DamagedReleaseDirectoryIsMovedAsideAndUnpackedAfresh) {
  const auto r = release("2.4.0");
  ASSERT_TRUE(install(settings(), r));
  const std::string name = content::release_directory_name(r.verified.release);
  // Any file that the bundle's manifest covers would do; changing its text makes the stored
  // release fail verification.
  const fsys::path icon = cache() / name / "plugin-bundle/plugins/kovrix/assets/icon.svg";
  fsys::remove(icon);
  write_text(icon, "<svg/>");
  auto installed = install(settings(), r);
  ASSERT_TRUE(installed) << outcome(installed);
  const auto names = cache_names();
  ASSERT_EQ(names.size(), 3u);
  // The name is ".invalid-", the release folder's name, a hyphen and a version 4 UUID. The UUID's
  // text is 36 characters long, 32 hex digits and 4 hyphens, which is why the last 36 are cut off
  // for the next check.
  EXPECT_TRUE(names[0].starts_with(".invalid-" + name + "-")) << names[0];
  EXPECT_TRUE(is_uuid_v4(names[0].substr(names[0].size() - 36))) << names[0];
  // The damaged folder is kept with its contents, not deleted, while the release name now holds
  // the right icon again.
  EXPECT_EQ(read_text(cache() / names[0] / "plugin-bundle/plugins/kovrix/assets/icon.svg"),
            "<svg/>");
  EXPECT_EQ(names[1], name);
  EXPECT_NE(read_text(icon), "<svg/>");
  EXPECT_TRUE(content::choose_active_bundle(settings(), shipped("2.3.0")));
}

TEST_F(ArchiveTest, ReleaseFolderThatIsALinkIsMovedAsideUnenteredAndUnpackedAfresh) {
  KOVRIX_SKIP_WITHOUT_LINKS();
  const auto r = release("2.4.0");
  ASSERT_TRUE(install(settings(), r));
  const std::string name = content::release_directory_name(r.verified.release);
  // A good copy outside the cache, reached only through the link.
  const fsys::path outside = scratch() / "outside";
  // The release is moved whole, so its contents still verify. Being reached through a link is the
  // one thing wrong with it.
  fsys::rename(cache() / name, outside);
  fsys::create_directory_symlink(outside, cache() / name);

  auto installed = install(settings(), r);
  ASSERT_TRUE(installed) << outcome(installed);
  const auto names = cache_names();
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(names[0].starts_with(".invalid-" + name + "-")) << names[0];
  // What was moved aside is the link itself; had it been followed, this would be a real folder and
  // the copy outside would be gone.
  EXPECT_TRUE(fsys::is_symlink(cache() / names[0]));
  EXPECT_EQ(names[1], name);
  EXPECT_FALSE(fsys::is_symlink(cache() / name));
  EXPECT_EQ(installed->folder, cache() / name / "plugin-bundle");
  EXPECT_TRUE(fsys::exists(outside / "release.json"));  // the link's target was left alone
}

TEST_F(ArchiveTest, FiveHundredTwelveEntriesAreAccepted) {
  auto built = bundle("2.4.0");
  auto entries = test::bundle_entries(built);
  // The bundle's own entries count towards the limit, so the loop adds folders only until the
  // total equals kMaxArchiveEntries. The limit is inclusive; the hostile cases below hold the
  // first refused count, 513.
  for (int i = 0; entries.size() < content::kMaxArchiveEntries; ++i)
    entries.push_back({"docs/" + std::to_string(i) + "/", '5', "", ""});
  auto installed = install(settings(), sign(built, make_archive(entries)));
  EXPECT_TRUE(installed) << outcome(installed);
}

// Every hostile archive is refused with its exact error, writes nothing outside the staging
// folder, leaves no staging folder behind and does not touch the active pointer.
TEST_F(ArchiveTest, HostileArchivesAreRefusedWithoutTrace) {
  const std::string unsafe = "unsafe_content_archive: ";
  const std::string limit = "content_archive_limit: ";
  const std::string invalid = "invalid_content_archive: ";
  const std::string unsafe_path = unsafe + "Небезопасный путь в content archive: ";
  const std::string special = unsafe + "Archive содержит ссылку или special file: ";
  const std::string too_big = limit + "Content archive превышает безопасные лимиты распаковки.";
  const std::string damaged = invalid + "Повреждённая archive entry: ";
#ifdef _WIN32
  // The system's own error text ends up in the message, and it differs by platform.
  const std::string file_exists = "File exists (Windows error 183)";
#else
  const std::string file_exists = "File exists";
#endif
  auto built = bundle("2.4.0");
  const auto good = test::bundle_entries(built);
  const std::string manifest = good.front().data;
  // Starts each archive with the manifest and the plugin-bundle folder, so that a case is refused
  // for its extra entries and not for lacking a manifest.
  auto with = [&](std::vector<TarEntry> extra) {
    std::vector<TarEntry> entries{good[0], good[1]};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return make_archive(entries);
  };
  // Type '0' is a regular file. The default text is one byte because an empty file is refused with
  // the limit error, which would hide the error a case is after.
  auto file = [](std::string path, std::string data = "x") {
    return TarEntry{std::move(path), '0', std::move(data), ""};
  };
  // Raw records after the manifest and the bundle folder, for what the writer above will not
  // write: every other type flag, names and sizes as the records say them, broken records.
  auto with_raw = [&](std::vector<RawRecord> extra) {
    std::vector<RawRecord> records{{good[0].path, '0', good[0].data}, {good[1].path, '5'}};
    records.insert(records.end(), extra.begin(), extra.end());
    return test::gzip(test::raw_tar(records));
  };
  // A pax 'x' record describes the entry that follows it, so each case must put that entry right
  // after it.
  auto pax = [](std::string key, std::string value) {
    return RawRecord{"PaxHeader", 'x', pax_record(key, value)};
  };
  // Declares 10 bytes (octal 12) and ends after 3.
  const std::string cut =
      test::raw_tar({{good[0].path, '0', good[0].data},
                     {"plugin-bundle/t", '0', "abc", test::kPosixMagic, "00000000012"}},
                    false);
  // One manifest and 512 folders make 513 entries, one more than the limit.
  std::vector<TarEntry> many{good[0]};
  for (int i = 0; i < 512; ++i) many.push_back({"d" + std::to_string(i) + "/", '5', "", ""});
  // Each file has exactly the largest size allowed for one file, so only the sum, 17 x 4 MiB = 68
  // MiB, can break a limit.
  std::vector<TarEntry> seventeen;
  for (int i = 0; i < 17; ++i)
    seventeen.push_back(file("plugin-bundle/f" + std::to_string(i),
                             std::string(content::kMaxArchiveFileSize, 'z')));
  const std::string whole = make_archive(good);
  std::string corrupt = whole;
  // Bytes 20 to 59 lie past the ten-byte fixed gzip header, so the data still looks like gzip and
  // fails only while being unpacked. The wording then depends on where decoding stops, hence the
  // empty expected text for this case.
  for (std::size_t i = 20; i < 60; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);

  // An empty expected text asks only for the damaged-entry prefix; any other is compared in full.
  struct Case {
    std::string name;
    std::string archive;
    std::string expected;
  };
  // Some expectations show which rule answers first. Type '0' with a trailing slash is judged as
  // an empty file, and a pax size of 0 overrides the real size; both give the limit error. "a" and
  // "/a" under plugin-bundle differ as text, so the duplicate check passes and creating the file
  // fails. The NUL path needs its length, 15 + 1 + 1 = 17, or the string would end at the NUL.
  // Cutting 509 bytes of padding off the last 512-byte block leaves 3 of the 10 declared bytes.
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
       with({file("plugin-bundle/big", std::string(content::kMaxArchiveFileSize + 1, 'z'))}),
       too_big},
      {"seventeen 4 MiB files", with(seventeen), too_big},
      {"513 entries", make_archive(many), limit + "В content archive слишком много файлов."},
      {"duplicate", with({file("plugin-bundle/a"), file("plugin-bundle/a")}),
       unsafe + "Duplicate archive entry: plugin-bundle/a"},
      {"same file by another text", with({file("plugin-bundle/a"), file("plugin-bundle//a")}),
       "io_error: Ошибка работы с файлами: " + file_exists},
      {"no manifest", make_archive({good[1], file("plugin-bundle/a")}),
       invalid + "Content archive не содержит plugin-bundle-files.json."},
      {"invalid UTF-8", with({file("plugin-bundle/\xff\xfe")}),
       unsafe + "Archive path не является UTF-8."},
      {"truncated in a header", whole.substr(0, 100), damaged + "truncated gzip input"},
      {"corrupt gzip", corrupt, ""},
      {"plain tar", make_archive(good, false), damaged + "not gzip-compressed"},
      {"contiguous file", with_raw({{"plugin-bundle/c", '7', "x"}}), special + "plugin-bundle/c"},
      {"pax global header", with_raw({{"plugin-bundle/g", 'g', pax_record("comment", "x")}}),
       special + "plugin-bundle/g"},
      {"unknown type flag", with_raw({{"plugin-bundle/z", 'Z', "x"}}), special + "plugin-bundle/z"},
      {"volume label", with_raw({{"plugin-bundle/v", 'V', "", std::string(8, '\0')}}),
       special + "plugin-bundle/v"},
      {"dump folder", with_raw({{"plugin-bundle/d/", 'D', std::string("Ya\0", 3)}}),
       special + "plugin-bundle/d/"},
      {"malformed X record", with_raw({{"plugin-bundle/x", 'X', "no pax here"}}),
       special + "plugin-bundle/x"},
      {"malformed A record", with_raw({{"plugin-bundle/a", 'A', "\x01\x02"}}),
       special + "plugin-bundle/a"},
      {"old GNU sparse file", with_raw({{"plugin-bundle/s", 'S', "x"}}),
       special + "plugin-bundle/s"},
      {"multi-volume part", with_raw({{"plugin-bundle/m", 'M', "x"}}), special + "plugin-bundle/m"},
      {"old GNU long names", with_raw({{"plugin-bundle/n", 'N', "x"}}),
       special + "plugin-bundle/n"},
      {"pax sparse file", with_raw({pax("GNU.sparse.major", "1"), {"plugin-bundle/s", '0', "x"}}),
       special + "plugin-bundle/s"},
      {"type 0 named as a folder", with_raw({{"plugin-bundle/f/", '0'}}), too_big},
      {"GNU long name",
       with_raw({{"././@LongLink", 'L', "../evil.txt"}, {"plugin-bundle/a", '0', "x"}}),
       unsafe_path + "../evil.txt"},
      {"pax path", with_raw({pax("path", "/evil.txt"), {"plugin-bundle/a", '0', "x"}}),
       unsafe_path + "/evil.txt"},
      {"pax path with a NUL",
       with_raw({pax("path", std::string("plugin-bundle/a\0b", 17)), {"plugin-bundle/a"}}),
       unsafe_path + std::string("plugin-bundle/a\0b", 17)},
      {"pax size", with_raw({pax("size", "0"), {"plugin-bundle/a", '0', "x"}}), too_big},
      {"malformed pax record",
       with_raw({{"PaxHeader", 'x', "5 path\n"}, {"plugin-bundle/a", '0', "x"}}),
       damaged + "malformed pax extended header"},
      {"checksum mismatch",
       with_raw({{"plugin-bundle/a", '0', "x", test::kPosixMagic, "", "", true}}),
       damaged + "tar header checksum mismatch"},
      {"folder declaring data", with_raw({{"plugin-bundle/d/", '5', "x"}}),
       damaged + "folder entry declares data"},
      {"data cut short", test::gzip(cut.substr(0, cut.size() - 509)),
       invalid + "Размер archive entry не совпадает: plugin-bundle/t"},
  };
  // The text is unlike anything an install writes, so a rewritten pointer shows up in the
  // comparison.
  const std::string pointer = "{\"previous\": true}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(cache());
    fsys::create_directories(cache());
    write_text(cache() / "active.json", pointer);
    // The hostile archive itself is signed, so the refusal has to come from unpacking and not from
    // the signature check.
    auto result = install(settings(), sign(built, c.archive));
    ASSERT_FALSE(result);
    if (c.expected.empty())
      EXPECT_TRUE(outcome(result).starts_with(damaged)) << outcome(result);
    else
      EXPECT_EQ(outcome(result), c.expected);
    EXPECT_EQ(cache_names(), std::vector<std::string>{"active.json"});
    EXPECT_EQ(read_text(cache() / "active.json"), pointer);
    // An entry that climbed out with ".." would appear as a second name in the scratch folder or
    // beside the cache. The rooted path is looked for at the file system's root below.
    EXPECT_EQ(std::distance(fsys::directory_iterator(scratch()), {}), 1);
    EXPECT_EQ(std::distance(fsys::directory_iterator(cache().parent_path()), {}), 1);
    EXPECT_FALSE(fsys::exists("/evil.txt"));
  }
}

#ifndef _WIN32  // the build machine's archivers, a FIFO and links on disk
// Archives as the common tools write them (GNU tar in each of its formats, Python in PAX and
// GNU form), not only as our writer does: a good bundle is taken, and every type flag of
// POSIX, GNU and pax, the records those tools add and the escaping paths they can write are
// answered by the same rules.
TEST_F(ArchiveTest, ArchivesOfTheCommonToolsAreJudgedAlike) {
  // The bundle is written to disk once and every tool packs that same tree. Files added later
  // under docs and extra reach an archive only when a case names them, whereas anything put inside
  // plugin-bundle is packed by each later call.
  auto built = bundle("2.4.0");
  const fsys::path tree = scratch() / "tree";
  ASSERT_TRUE(built.write(tree));
  const fsys::path out = scratch() / "made.tar.gz";
  // Options go before the fixed arguments and extra paths after them, so the manifest and the
  // bundle are packed first in each archive.
  auto gnu_tar = [&](std::vector<std::string> argv, const std::vector<std::string>& paths) {
    // If tar fails, there is then no archive of an earlier case left to be read by mistake.
    fsys::remove(out);
    argv.insert(argv.begin(), "/usr/bin/tar");
    for (std::string arg :
         {"-C", tree.c_str(), "-czf", out.c_str(), "plugin-bundle-files.json", "plugin-bundle"})
      argv.push_back(arg);
    argv.insert(argv.end(), paths.begin(), paths.end());
    const auto run = test::run_process(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_text(out);
  };
  // Python writes the bundle's files, then one more record of the given type flag and name
  // ("global": a pax global header first instead).
  auto python_tar = [&](const std::string& format, const std::string& type, const std::string& name,
                        const std::string& data = "") {
    fsys::remove(out);
    // The type comes as text because a command-line argument cannot hold a zero byte; the word NUL
    // stands for it. Each extra record gets a link name, which matters only to the link types, and
    // its declared size is the length of data.
    const std::string script = R"py(
import io, os, sys, tarfile
out, tree, form, kind, name, data = sys.argv[1:7]
form = {"pax": tarfile.PAX_FORMAT, "gnu": tarfile.GNU_FORMAT}[form]
extra = {"pax_headers": {"comment": "x"}} if kind == "global" else {}
with tarfile.open(out, "w:gz", format=form, **extra) as tar:
    tar.add(os.path.join(tree, "plugin-bundle-files.json"), "plugin-bundle-files.json")
    tar.add(os.path.join(tree, "plugin-bundle"), "plugin-bundle")
    if kind != "global":
        info = tarfile.TarInfo(name)
        info.type = b"\0" if kind == "NUL" else kind.encode()
        info.linkname = "plugin-bundle-files.json"
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data.encode()))
)py";
    // After -c, Python puts the remaining arguments at sys.argv[1] onwards, in the order in which
    // the script unpacks its six names.
    const auto run = test::run_process(
        {"/usr/bin/python3", "-c", script, out.string(), tree.string(), format, type, name, data});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return read_text(out);
  };

  const std::string unsafe_path = "unsafe_content_archive: Небезопасный путь в content archive: ";
  const std::string special = "unsafe_content_archive: Archive содержит ссылку или special file: ";
  const std::string outside = "unsafe_content_archive: Archive entry не разрешён bundle contract: ";
  const std::string dangling =
      "invalid_content_archive: Повреждённая archive entry: archive ends after an extension record";
  struct Case {
    std::string name;
    // The archive is made only when its case runs. All cases write to the same output file, and
    // some need files that are created further down, after their entry is listed.
    std::function<std::string()> make;
    std::string expected;  // a trailing "*" matches any rest
  };
  // Python names its global header "././@PaxHeader", so the path rule refuses it before its type
  // is considered.
  std::vector<Case> cases = {
      {"Python, parent", [&] { return python_tar("pax", "0", "../evil.txt", "x"); },
       unsafe_path + "../evil.txt"},
      {"Python, rooted", [&] { return python_tar("pax", "0", "/evil.txt", "x"); },
       unsafe_path + "/evil.txt"},
      {"Python, drive", [&] { return python_tar("pax", "0", "C:evil.txt", "x"); },
       unsafe_path + "C:evil.txt"},
      {"Python, symbolic link", [&] { return python_tar("pax", "2", "plugin-bundle/l"); },
       special + "plugin-bundle/l"},
      {"Python, hard link", [&] { return python_tar("pax", "1", "plugin-bundle/h"); },
       special + "plugin-bundle/h"},
      {"Python, pax global header", [&] { return python_tar("pax", "global", ""); },
       unsafe_path + "././@PaxHeader"},
      {"Python, non-ASCII name by pax", [&] { return python_tar("pax", "0", "docs/ё", "x"); },
       outside + "docs/ё"},
  };
  // Every type flag, in both of Python's forms.
  const std::string long_name = "docs/" + std::string(120, 'n');
  // The long name has 5 + 120 = 125 characters, and its last part alone exceeds the 100 bytes of a
  // tar header's name field. Python therefore has to write an extension record, in its pax and its
  // GNU form alike.
  for (const char* form : {"pax", "gnu"}) {
    const std::string format = form;
    // The stored function copies format, type, name and data, since they are gone by the time the
    // cases run. The writer is held by reference, as it lives until the end of the test.
    auto add = [&](std::string type, std::string name, std::string data, std::string expected) {
      cases.push_back({"Python " + format + ", type " + type,
                       [=, &python_tar] { return python_tar(format, type, name, data); },
                       std::move(expected)});
    };
    add("0", "docs/e", "x", outside + "docs/e");
    add("NUL", "docs/e", "x", outside + "docs/e");
    // A folder may lie outside plugin-bundle, so the same name that is refused as a file is
    // accepted here.
    add("5", "docs/e", "", "ok");
    // The name "docs/e" breaks the bundle contract for a file, yet the error speaks of a special
    // file: the type is judged before the contract.
    for (const char* type :
         {"1", "2", "3", "4", "6", "7", "g", "A", "D", "E", "I", "M", "N", "S", "V", "X", "Z"})
      add(type, "docs/e", "", special + "docs/e");
    // The extension records are taken for the next entry, and there is none.
    add("L", "docs/e", "docs/long", dangling);
    add("K", "docs/e", "docs/long", dangling);
    // The record is well formed, as its length counts itself: "10 path=a" with its newline is 10
    // bytes. Only the missing entry after it is at fault.
    add("x", "docs/e", "10 path=a\n", dangling);
    // The tool's own long-name records (pax "path" or GNU "L") give the path.
    add("0", long_name, "x", outside + long_name);
  }

  // GNU tar in each of its formats, and the records only it writes.
  const std::string deep = "docs/" + std::string(60, 'p') + "/" + std::string(60, 'q');
  // The path of the file has 128 characters, too many for the name field alone. Unlike Python's
  // long name it has slashes at which ustar can split it between its prefix and name fields, so
  // ustar can store it as well.
  fsys::create_directories(tree / deep);
  write_text(tree / deep / "f", "x");
  fsys::create_directories(tree / "extra");
  {
    // Seeking to 1 MiB and writing one byte gives a file of 1,048,577 bytes that is nearly all
    // hole, which makes tar --sparse write its sparse records.
    std::ofstream sparse(tree / "extra/sparse", std::ios::binary);
    sparse.seekp(1 << 20);
    sparse << "x";
  }
  // Opening a FIFO for reading would wait for a writer; tar stores just its header, so the case
  // does not hang.
  ASSERT_EQ(::mkfifo((tree / "extra/fifo").c_str(), 0644), 0);
  const std::string snar = (scratch() / "snapshot").string();
  // With no extra paths the archive holds only the good bundle, which must be accepted in each
  // format.
  for (const char* form : {"gnu", "oldgnu", "pax", "ustar", "v7"}) {
    const std::string format = form;
    cases.push_back({"GNU tar " + format + ", the bundle",
                     [=, &gnu_tar] { return gnu_tar({"--format=" + format}, {}); }, "ok"});
  }
  for (const char* form : {"gnu", "pax", "ustar"}) {
    const std::string format = form;
    cases.push_back({"GNU tar " + format + ", a long name",
                     [=, &gnu_tar] { return gnu_tar({"--format=" + format}, {deep + "/f"}); },
                     outside + deep + "/f"});
  }
  const std::vector<Case> gnu_cases = {
      {"GNU tar, FIFO", [&] { return gnu_tar({"--format=gnu"}, {"extra/fifo"}); },
       special + "extra/fifo"},
      {"GNU tar, old sparse file",
       [&] {
         return gnu_tar({"--format=gnu", "--sparse"}, {"extra/sparse"});
       },
       special + "extra/sparse"},
      {"GNU tar, pax sparse 0.0",
       [&] {
         return gnu_tar({"--format=pax", "--sparse", "--sparse-version=0.0"}, {"extra/sparse"});
       },
       special + "extra/sparse"},
      {"GNU tar, pax sparse 1.0",
       [&] {
         // In this format GNU tar puts the file under a made-up folder whose name ends in its
         // process id, so the expected text stops there with a "*".
         return gnu_tar({"--format=pax", "--sparse", "--sparse-version=1.0"}, {"extra/sparse"});
       },
       special + "extra/GNUSparseFile.*"},
      {"GNU tar, volume label",
       [&] {
         // The label is stored as an entry's name. "vol1" is a harmless path, so the record's type
         // is what gets it refused.
         return gnu_tar({"--format=gnu", "-V", "vol1"}, {});
       },
       special + "vol1"},
      {"GNU tar, dump folders",
       [&] {
         // With no snapshot file to compare against, tar makes a full dump and writes folders as
         // 'D' records. A leftover snapshot would turn the run into an incremental one.
         fsys::remove(snar);
         return gnu_tar({"--format=gnu", "--listed-incremental=" + snar}, {});
       },
       special + "plugin-bundle/"},
      {"GNU tar, pax global header",
       [&] {
         // The header is given a name inside plugin-bundle so that it passes the path rule, unlike
         // Python's, and is refused for its type.
         return gnu_tar(
             {"--format=pax", "--pax-option=globexthdr.name=plugin-bundle/global,comment=x"}, {});
       },
       special + "plugin-bundle/global"},
  };
  cases.insert(cases.end(), gnu_cases.begin(), gnu_cases.end());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases succeed and leave an active release, which would spoil the checks for an empty
    // cache after a refusal.
    fsys::remove_all(cache());
    auto result = install(settings(), sign(built, c.make()));
    if (c.expected.ends_with('*'))
      EXPECT_TRUE(outcome(result).starts_with(c.expected.substr(0, c.expected.size() - 1)))
          << outcome(result);
    else
      EXPECT_EQ(outcome(result), c.expected);
    if (!result) {
      EXPECT_TRUE(cache_names().empty());
      EXPECT_FALSE(fsys::exists(cache() / "active.json"));
    }
  }

  // GNU tar's own hard link and symbolic link entries, from files on disk.
  fsys::create_hard_link(tree / "plugin-bundle-files.json", tree / "plugin-bundle" / "twin");
  fsys::remove_all(cache());
  // The manifest is packed first as a regular file. Its twin is the same file on disk, so tar
  // writes the second name as a hard link entry.
  EXPECT_EQ(outcome(install(settings(), sign(built, gnu_tar({"--format=gnu"}, {})))),
            special + "plugin-bundle/twin");
  // The twin has to go first, or it would still be packed and could be refused in place of the
  // symbolic link.
  fsys::remove(tree / "plugin-bundle" / "twin");
  fsys::create_symlink("/etc/passwd", tree / "plugin-bundle" / "link");
  fsys::remove_all(cache());
  EXPECT_EQ(outcome(install(settings(), sign(built, gnu_tar({"--format=gnu"}, {})))),
            special + "plugin-bundle/link");
  EXPECT_FALSE(fsys::exists(cache() / "active.json"));
}
#endif

// The archive and its signature are fetched by the URL as parsed: its text as the manifest spells
// it (spaces, tabs, backslashes, encoded dot segments) never reaches the request.
TEST_F(ArchiveTest, DownloadsByTheParsedBundleUrl) {
  auto built = bundle("2.4.0");
  const std::string archive = make_archive(test::bundle_entries(built));
  test::ScriptedServer server;
  content::ContentClientOptions options;
  // Lets the client accept the certificate of the local server, which is signed by the server's
  // own root.
  options.extra_root_pem = server.root_pem();
  content::ContentUpdateSettings s = settings();
  s.client = content::build_content_client(*parse_semver("1.5.0"), options);

  const std::string origin = server.url("");
  // All three spellings parse to the same folder: outer blanks and inner tabs are dropped,
  // backslashes count as slashes, and "x/%2e%2e/" steps into x and out again. The first puts a tab
  // between the folder and the file name.
  for (const std::string& spelled :
       {" \t" + origin + "/codex-plugin-content/\t", origin + "\\codex-plugin-content\\",
        origin + "/codex-plugin-content/x/%2e%2e/"}) {
    SCOPED_TRACE(spelled);
    fsys::remove_all(cache());
    std::string name;
    // The edit is made to the manifest before it is signed. The file name is also picked up there,
    // so the path below can be built only after sign has returned.
    const auto r = sign(built, archive, [&](Json& m) {
      name = m["bundle"]["filename"].get<std::string>();
      m["bundle"]["url"] = spelled + name;
    });
    const std::string path = "/codex-plugin-content/" + name;
    server.reply(path, test::Reply::whole(archive));
    server.reply(path + ".sig", test::Reply::whole(r.archive_signature));
    // The server's list of requests grows over all spellings; the count taken here marks where
    // this one's requests begin.
    const auto before = server.targets().size();
    auto installed = content::download_release_into_cache(s, r.verified);
    EXPECT_TRUE(installed) << outcome(installed);
    const auto targets = server.targets();
    // Exactly two requests are allowed, the archive first and then its signature, both with the
    // parsed path.
    EXPECT_EQ(std::vector<std::string>(targets.begin() + before, targets.end()),
              (std::vector<std::string>{path, path + ".sig"}));
  }
}

TEST_F(ArchiveTest, BundleNotMatchingTheSignedReleaseIsNotActivated) {
  auto built = bundle("2.4.0");
  // The commit is changed before signing, so the signature fits the manifest, and the
  // contradiction shows only against the provenance that the bundle itself carries.
  const auto r = sign(built, make_archive(test::bundle_entries(built)),
                      [](Json& m) { m["source"]["commit"] = std::string(40, 'c'); });
  EXPECT_EQ(outcome(install(settings(), r)),
            "content_provenance_mismatch: Подписанный manifest не совпадает с provenance plugin "
            "bundle.");
  EXPECT_TRUE(cache_names().empty());
}

#if defined(KOVRIX_TEST_HOOKS) && !defined(_WIN32)  // children are forks of the test process
// A child process dies at, or fails once with an I/O error at, every mutation of an install
// over an active release in turn. Afterwards the pointer names the old or the new release and
// whichever is active verifies; a failure is reported and leaves no staging folder; installing
// again succeeds.
TEST_F(ArchiveTest, CrashOrFailureAtEveryMutationOfAnInstallKeepsACompleteRelease) {
  const test::SkippedFlushes skipped;
  const auto old_release = release("2.3.0");
  const auto new_release = release("2.4.0");
  const content::ActiveCache old_record = content::active_record_for(old_release.verified.release);
  const content::ActiveCache new_record = content::active_record_for(new_release.verified.release);
  // The old release is installed first so that each run begins with a pointer that could be lost.
  ASSERT_TRUE(install(settings(), old_release));
  // Lies outside the cache, so that it survives the removal of the cache before each run.
  const fsys::path pristine = scratch() / "pristine";
  fsys::copy(cache(), pristine, fsys::copy_options::recursive);
  // An undisturbed install gives the number of mutations, which the sweep then goes through one by
  // one. It leaves the new release in the cache, so the sweep has to restore the old state before
  // its first run.
  const std::uint64_t points =
      test::count_mutations([&] { ASSERT_TRUE(install(settings(), new_release)); });
  std::cout << "[ points   ] " << points << " mutation points\n";
  std::set<std::pair<test::Fault, std::string>> seen;  // which pointer each fault left
  test::sweep_every_mutation(
      points,
      [&] {
        // Each run must start from the same files, or the mutation with a given number would be a
        // different step from the one counted.
        fsys::remove_all(cache());
        fsys::copy(pristine, cache(), fsys::copy_options::recursive);
      },
      [&] { return install(settings(), new_release); },
      [&](test::Fault fault) {
        auto read = content::read_active_pointer(settings());
        // The read can fail, or succeed with no pointer present; both are ruled out here before
        // the record is used.
        ASSERT_TRUE(read && *read) << (read ? "none" : read.error().message);
        ASSERT_TRUE(**read == old_record || **read == new_record);
        seen.emplace(fault, **read == old_record ? "old" : "new");
        auto chosen = content::choose_active_bundle(settings(), shipped("2.3.0"));
        ASSERT_TRUE(chosen) << outcome(chosen);
        // When the pointer names 2.4.0, this also shows that the choice did not fall back to the
        // shipped 2.3.0.
        EXPECT_EQ(chosen->metadata.plugin_version, (*read)->plugin_version);
        // Only a reported failure leaves the process running to remove its staging folder; a child
        // that died may leave one behind.
        if (fault == test::Fault::failure) {
          for (const auto& name : cache_names())
            EXPECT_FALSE(name.starts_with(".staging-")) << name;
        }
        // Runs on whatever the fault left, with no reset, so leftovers of a broken install must
        // not block the next one.
        auto again = install(settings(), new_release);
        ASSERT_TRUE(again) << outcome(again);
      });
  // Two faults times two possible pointers make four pairs. Fewer would mean that the sweep did
  // not reach both sides of the pointer switch with each fault.
  EXPECT_EQ(seen.size(), 4u)
      << "each fault left the old pointer somewhere and the new one elsewhere";
}
#endif

}  // namespace
}  // namespace kovrix
