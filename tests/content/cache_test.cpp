/*
 * Checks which plugin bundle the content cache makes active, and how its pointer file active.json
 * is read, replaced, repaired and moved aside. Most tests sign a release with the fixture, write
 * its folder and the pointer as two separate steps, damage one of them, and then compare the
 * answer of choose_active_bundle with an exact code and message. The case tables share one cache
 * folder per test, so each case wipes it before laying out its own state. The later tests work on
 * the pointer alone: leftovers of a half-done replacement, threads that replace it at once, and
 * child processes stopped at each mutation. Their common rule is that a reader finds the old or
 * the new record whole.
 */
#include "content/cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "base/encoding.hpp"
#include "config.hpp"
#include "content/cache_fixture.hpp"
#include "platform/fault.hpp"

namespace kovrix {
namespace {

namespace fsys = std::filesystem;
using test::CacheTest;
using test::read_text;
using test::write_text;

const std::string kCorrupt = "content_cache_corrupt";
// Goes before the inner message when the release named by the pointer fails its check. A fault in
// the pointer file itself is reported without this prefix, as the pointer cases show.
const std::string kFailedCheck = "Active content cache не прошёл проверку: ";
// One message covers a link in place of a file, an empty file and one over the size limit, so
// several cases below expect the same text.
const std::string kUnsafeFile = "Файл content cache имеет небезопасный тип или размер.";

// Folds a result into one string, "ok" or "code: message", so that a single comparison checks both
// parts and an unexpected success shows up as a plain mismatch.
std::string outcome(const Result<bundle::VerifiedBundle>& result) {
  if (result) return "ok";
  return result.error().code + ": " + result.error().message;
}

// The last check matters as much as the choice: looking for a pointer must not create the cache
// folder as a side effect.
TEST_F(CacheTest, WithoutPointerTheShippedBundleIsActiveAndNothingIsCreated) {
  auto chosen = content::choose_active_bundle(settings(), shipped("2.3.0"));
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(chosen->origin, bundle::BundleOrigin::embedded);
  EXPECT_FALSE(chosen->content_key_id);
  EXPECT_FALSE(fsys::exists(cache()));
}

// The comparison is by version and a tie goes to the cache: with 2.3.0 cached, a shipped 2.2.9 or
// 2.3.0 loses and a shipped 2.4.0 wins.
TEST_F(CacheTest, CachedReleaseIsActiveUnlessTheShippedOneIsNewer) {
  const auto r = release("2.3.0");
  const auto d = lay_out(r);
  point_at(r);
  // The cached release and its pointer stay as they are through the loop; only the shipped version
  // changes.
  for (const auto& [shipped_version, cached_wins] : std::vector<std::pair<std::string, bool>>{
           {"2.2.9", true}, {"2.3.0", true}, {"2.4.0", false}}) {
    auto chosen = content::choose_active_bundle(settings(), shipped(shipped_version));
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(chosen->origin == bundle::BundleOrigin::remote, cached_wins) << shipped_version;
    if (cached_wins) {
      EXPECT_EQ(chosen->folder, d / "plugin-bundle");
      EXPECT_EQ(chosen->content_key_id, r.verified.release.key_id);
      EXPECT_EQ(chosen->metadata.plugin_version, "2.3.0");
    } else {
      EXPECT_EQ(chosen->metadata.plugin_version, "2.4.0");
    }
  }
  // The answer has two layers: the outer result tells whether the check failed, the inner optional
  // whether the release is there. Hence the double test.
  auto found = content::find_cached_release(settings(), r.verified.release);
  ASSERT_TRUE(found && *found);
  // This release is signed but never laid out. Its absence must come back as a success without a
  // value, not as an error.
  auto other = release("2.4.0");
  auto none = content::find_cached_release(settings(), other.verified.release);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(CacheTest, InvalidPointerFailsEveryChoiceWithItsMessage) {
  // A digest is 64 lower-case hex digits and the folder name is version, dash, digest. The valid
  // pair built here lets each case below break one thing at a time.
  const std::string sha(64, 'a');
  const std::string good_dir = "2.3.0-" + sha;
  struct Case {
    std::string name;
    std::function<void(const fsys::path&)> make;
    std::string message;
  };
  auto text = [](std::string body) { return [body](const fsys::path& p) { write_text(p, body); }; };
  // The schema goes in unquoted, so a caller can pass 1 as a number or "\"1\"" as a string. The
  // extra text lands just before the closing brace, which is how an unknown key is added.
  auto record = [&](std::string schema, std::string version, std::string hash, std::string dir,
                    std::string extra = "") {
    return "{\"schema_version\": " + schema + ", \"plugin_version\": \"" + version +
           "\", \"archive_sha256\": \"" + hash + "\", \"directory\": \"" + dir + "\"" + extra + "}";
  };
  const std::string json_text = "Active cache pointer содержит некорректный JSON.";
  const std::string invalid_text = "Active content cache повреждён. Повторите загрузку.";
  const std::string type_text = "Active cache pointer имеет небезопасный тип.";
  // Wrong shape, meaning bad JSON, a wrong set of keys or a wrong value type, gives the JSON
  // message; well-formed values that break a rule give the "damaged" one. The bad version and the
  // upper-case digest are repeated in their directory names, so that the mismatch of the two is
  // not what fails. The link dangles, so its type has to be judged without following it.
  const std::vector<Case> cases = {
      {"empty", text(""), json_text},
      {"extra key", text(record("1", "2.3.0", sha, good_dir, ", \"x\": 1")), json_text},
      {"missing key", text("{\"schema_version\": 1}"), json_text},
      {"string schema", text(record("\"1\"", "2.3.0", sha, good_dir)), json_text},
      {"schema 2", text(record("2", "2.3.0", sha, good_dir)), invalid_text},
      {"bad version", text(record("1", "v2.3.0", sha, "v2.3.0-" + sha)), invalid_text},
      {"upper-case digest",
       text(record("1", "2.3.0", std::string(64, 'A'), "2.3.0-" + std::string(64, 'A'))),
       invalid_text},
      {"escaping directory", text(record("1", "2.3.0", sha, "../x")), invalid_text},
      {"folder", [](const fsys::path& p) { fsys::create_directories(p); }, type_text},
      {"link", [](const fsys::path& p) { fsys::create_symlink("elsewhere.json", p); }, type_text},
  };
  for (const auto& c : cases) {
    if (c.name == "link" && test::links_unavailable()) continue;
    // The previous case may have left a folder or a link under the pointer's name, so the whole
    // cache goes before the next one is made.
    fsys::remove_all(cache());
    fsys::create_directories(cache());
    c.make(cache() / "active.json");
    EXPECT_EQ(outcome(content::choose_active_bundle(settings(), shipped("2.3.0"))),
              kCorrupt + ": " + c.message)
        << c.name;
    // Nothing was read through the pointer and nothing was moved.
    EXPECT_EQ(cache_names(), std::vector<std::string>{"active.json"}) << c.name;
  }
}

TEST_F(CacheTest, DamagedReleaseDirectoryFailsWithTheInnerMessage) {
  struct Case {
    std::string name;
    std::function<void(const fsys::path&)> damage;
    std::string message;     // after kFailedCheck
    std::string named = {};  // the path the error names, relative to the release folder
  };
  // Each case starts from a complete, valid release and spoils one part. The link cases move the
  // good content and link back to it, so the bytes read through the link are still right and only
  // the kind of entry can give the damage away.
  const std::vector<Case> cases = {
      {"archive byte changed",
       [](const fsys::path& d) {
         // Flips the lowest bit of the middle byte. The archive keeps its length, so a comparison
         // of sizes alone would not notice.
         std::string a = read_text(d / "bundle.tar.gz");
         a[a.size() / 2] ^= 1;
         fsys::remove(d / "bundle.tar.gz");
         write_text(d / "bundle.tar.gz", a);
       },
       "Cached content bundle повреждён."},
      {"signature a link",
       [](const fsys::path& d) {
         // The link target is relative and resolves beside the link, inside the release folder, so
         // the signature remains readable through it.
         fsys::rename(d / "release.json.sig", d / "sig");
         fsys::create_symlink("sig", d / "release.json.sig");
       },
       kUnsafeFile, "release.json.sig"},
      {"signature empty", [](const fsys::path& d) { write_text(d / "release.json.sig", ""); },
       kUnsafeFile},
      {"manifest over 64 KiB",
       [](const fsys::path& d) { write_text(d / "release.json", std::string(65537, ' ')); },
       kUnsafeFile},
      {"release folder a link to a good copy",
       [](const fsys::path& d) {
         fsys::rename(d, d.string() + "-elsewhere");
         fsys::create_directory_symlink(d.string() + "-elsewhere", d);
       },
       "Content cache заменён ссылкой или файлом.", "."},
      {"bundle folder a link to a good copy",
       [](const fsys::path& d) {
         fsys::rename(d / "plugin-bundle", d / "copy");
         fsys::create_directory_symlink("copy", d / "plugin-bundle");
       },
       "Каталог встроенного bundle небезопасен."},
      {"plugin folder inside the bundle a link to a good copy",
       [](const fsys::path& d) {
         // The real folder moves out of plugin-bundle and the link target is given as a path from
         // the scratch folder's root, since a relative "copy" would resolve inside plugins. The
         // files then lie outside the bundle root, which is what the message reports.
         const auto plugin = d / "plugin-bundle/plugins/kovrix";
         fsys::rename(plugin, d / "copy");
         fsys::create_directory_symlink(d / "copy", plugin);
       },
       "Файл bundle выходит за пределы корня: plugins/kovrix/.codex-plugin/plugin.json"},
      {"archive signature of other bytes",
       [](const fsys::path& d) {
         // The manifest's signature is genuine and made with the same key, but over other bytes. A
         // valid signature must therefore also belong to the archive it stands beside.
         write_text(d / "bundle.tar.gz.sig", read_text(d / "release.json.sig"));
       },
       "Подпись обновления плагина не прошла проверку. Обновление не применено."},
  };
  for (const auto& c : cases) {
    // The damages named "... a link ..." plant one.
    if (c.name.find(" a link") != std::string::npos && test::links_unavailable()) continue;
    fsys::remove_all(cache());
    const auto r = release("2.3.0");
    const auto d = lay_out(r);
    point_at(r);
    c.damage(d);
    EXPECT_EQ(outcome(content::choose_active_bundle(settings(), shipped("2.3.0"))),
              kCorrupt + ": " + kFailedCheck + c.message)
        << c.name;
    // Looking the release up directly, without going through the choice, must fail with the same
    // text; a damaged folder is an error here and not a missing release.
    auto found = content::find_cached_release(settings(), r.verified.release);
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().message, kFailedCheck + c.message) << c.name;
    if (!c.named.empty()) {
      // The error details hold one path. "." stands for the release folder itself and is mapped to
      // d, because joining it would give a path with a trailing dot that does not compare equal.
      EXPECT_EQ(found.error().details,
                std::vector<std::string>{path_text(c.named == "." ? d : d / c.named)})
          << c.name;
    }
  }
}

TEST_F(CacheTest, ChangedBundleFileOrProvenanceIsCaught) {
  // A bundle file changed after unpacking.
  auto r = release("2.3.0");
  auto d = lay_out(r);
  point_at(r);
  // The archive, the manifest and both signatures remain valid, so only a check of the unpacked
  // files themselves can find this change.
  write_text(d / "plugin-bundle/plugins/kovrix/assets/icon.svg", "<svg/>");
  auto chosen = content::choose_active_bundle(settings(), shipped("2.3.0"));
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().code, kCorrupt);
  EXPECT_TRUE(chosen.error().message.starts_with(kFailedCheck)) << chosen.error().message;

  // A signed release whose source differs from the bundle's own provenance.
  fsys::remove_all(cache());
  auto built = bundle("2.3.0");
  // The edit runs before signing, so the manifest's signature is good. Only its commit, forty
  // times "c", disagrees with the one in the bundle's metadata.
  r = sign(built, test::make_archive(test::bundle_entries(built)),
           [](Json& m) { m["source"]["commit"] = std::string(40, 'c'); });
  lay_out(r);
  point_at(r);
  EXPECT_EQ(outcome(content::choose_active_bundle(settings(), shipped("2.3.0"))),
            kCorrupt + ": " + kFailedCheck +
                "Подписанный manifest не совпадает с provenance plugin bundle.");

  // The pointer names a release the signed manifest is not.
  fsys::remove_all(cache());
  r = release("2.3.0");
  d = lay_out(r);
  const auto other = release("2.4.0");
  // The 2.3.0 folder takes the name that 2.4.0 would have, and the pointer names 2.4.0. Pointer
  // and folder name agree and the signatures hold, so only comparing the pointer with the signed
  // manifest reveals the swap.
  fsys::rename(d, cache() / content::release_directory_name(other.verified.release));
  point_at(other);
  EXPECT_EQ(
      outcome(content::choose_active_bundle(settings(), shipped("2.3.0"))),
      kCorrupt + ": " + kFailedCheck + "Active cache pointer не совпадает с подписанным manifest.");
}

TEST_F(CacheTest, ReplacedPointerHasTheDocumentedBytesAndLeavesNoTransientFiles) {
  const auto r = release("2.3.0");
  lay_out(r);
  const content::ActiveCache record = content::active_record_for(r.verified.release);
  ASSERT_TRUE(content::replace_active_pointer(settings(), record));
  // The comparison is byte for byte: two-space indent, this key order and no newline at the end. A
  // change of the serializer's layout fails here even if the JSON still means the same.
  const std::string expected =
      "{\n  \"schema_version\": 1,\n  \"plugin_version\": \"2.3.0\",\n"
      "  \"archive_sha256\": \"" +
      r.verified.release.bundle.sha256 + "\",\n  \"directory\": \"" + record.directory + "\"\n}";
  EXPECT_EQ(read_text(cache() / "active.json"), expected);
  // The first replacement found no pointer, this one has to displace an existing one. The 2.4.0
  // folder is never laid out, so neither replacing nor reading the pointer depends on the folder
  // being there.
  const auto other = release("2.4.0");
  ASSERT_TRUE(content::replace_active_pointer(settings(),
                                              content::active_record_for(other.verified.release)));
  auto read = content::read_active_pointer(settings());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->plugin_version, "2.4.0");
  // Digits sort before letters, so the release folder comes first. Any leftover temporary or
  // former pointer would add a name to the list.
  EXPECT_EQ(cache_names(), (std::vector<std::string>{record.directory, "active.json"}));
}

// Builds by hand the folder states that a stopped replacement leaves. The old pointer waits as
// active.previous, and the new one is written under an active.tmp- name before it takes its place.
TEST_F(CacheTest, InterruptedReplacementsRecoverOnTheNextRead) {
  const auto old_release = release("2.3.0");
  const auto new_release = release("2.4.0");
  const std::string old_bytes =
      content::serialize_active_cache(content::active_record_for(old_release.verified.release));
  const std::string new_bytes =
      content::serialize_active_cache(content::active_record_for(new_release.verified.release));
  const std::string orphan = "active.tmp-0b0c5ed4-8e39-4bc0-9d5e-3a2f6c1d7e10";

  // Between moving the old pointer aside and putting the new one in place.
  fsys::create_directories(cache());
  write_text(cache() / "active.previous", old_bytes);
  write_text(cache() / orphan, new_bytes);
  // With active.json missing and active.previous present, the read itself moves the former pointer
  // back, so the old record wins although the new one was already written.
  auto read = content::read_active_pointer(settings());
  ASSERT_TRUE(read && *read) << (read ? "none" : read.error().message);
  EXPECT_EQ((*read)->plugin_version, "2.3.0");
  EXPECT_EQ(read_text(cache() / "active.json"), old_bytes);
  // The repair leaves the orphaned temporary file alone; it is never taken for a pointer.
  EXPECT_EQ(cache_names(), (std::vector<std::string>{"active.json", orphan}));

  // After the new pointer is in place, before the old one is deleted.
  fsys::remove_all(cache());
  fsys::create_directories(cache());
  write_text(cache() / "active.previous", old_bytes);
  write_text(cache() / "active.json", new_bytes);
  // Asking whether a pointer exists repairs as well. Since active.json is in place, the new record
  // stands and active.previous is deleted instead of restored.
  auto exists = content::active_pointer_exists(settings());
  ASSERT_TRUE(exists && *exists);
  EXPECT_EQ(cache_names(), std::vector<std::string>{"active.json"});
  EXPECT_EQ(read_text(cache() / "active.json"), new_bytes);

  // A later replacement also finishes a stale one first and keeps the newest record.
  write_text(cache() / "active.previous", old_bytes);
  ASSERT_TRUE(content::replace_active_pointer(
      settings(), content::active_record_for(old_release.verified.release)));
  EXPECT_EQ(read_text(cache() / "active.json"), old_bytes);
  EXPECT_EQ(cache_names(), std::vector<std::string>{"active.json"});
}

// The pointer is read on the UI thread while a background install replaces it, and two
// background installs may replace it at once: the repair a read makes of a replacement it finds
// half done must not undo one that is under way, and no replacement may trip over another.
TEST_F(CacheTest, PointerReplacementsOnOtherThreadsNeitherCollideNorAreUndone) {
  constexpr int kRounds = 300;
  const content::ActiveCache records[] = {
      content::active_record_for(release("2.3.0").verified.release),
      content::active_record_for(release("2.4.0").verified.release)};
  // A pointer must exist before the reader starts. From then on "no pointer" is a failure, even if
  // a read falls between the two moves of a replacement.
  ASSERT_TRUE(content::replace_active_pointer(settings(), records[0]));
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  // Called from several threads at once, so the list is only appended to under the lock.
  const auto failed = [&](const std::string& what) {
    std::lock_guard lock(failures_mutex);
    failures.push_back(what);
  };
  const auto read_one_of_both = [&] {
    auto read = content::read_active_pointer(settings());
    if (!read || !*read)
      failed("read: " + (read ? std::string("no pointer") : read.error().message));
    else if (**read != records[0] && **read != records[1])
      failed("read: neither record");
  };

  // A writer that checks each of its replacements, against a reader.
  std::atomic<bool> writing = true;
  std::thread reader([&] {
    while (writing) read_one_of_both();
  });
  // The rounds alternate between the two records, so each replacement changes the content and an
  // undone one shows up as the other record.
  for (int round = 0; round < kRounds; ++round) {
    const auto& record = records[round % 2];
    if (auto replaced = content::replace_active_pointer(settings(), record); !replaced) {
      failed("replace: " + replaced.error().message);
      continue;
    }
    // No other thread replaces the pointer in this phase, so this read must return exactly the
    // record just written. If the reader's repair had put the former pointer back, the two would
    // differ.
    auto read = content::read_active_pointer(settings());
    if (!read || !*read || **read != record) failed("a replacement that succeeded was undone");
  }
  // The flag must be cleared before the join, or the reader would loop forever.
  writing = false;
  reader.join();

  // Two writers at once.
  std::vector<std::thread> writers;
  for (const auto& record : records) {
    // The captured record refers to an element of the array, not to a loop copy, so it stays valid
    // for the thread after the loop moves on.
    writers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        if (auto replaced = content::replace_active_pointer(settings(), record); !replaced)
          failed("replace beside another: " + replaced.error().message);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Either writer may have finished last, so both records are accepted here.
  read_one_of_both();

  // All threads are joined, so the list is read without the lock. The streamed front() is
  // evaluated only when the comparison fails, that is, when the list is not empty.
  EXPECT_EQ(failures.size(), 0u) << failures.front();
  EXPECT_EQ(cache_names(), std::vector<std::string>{"active.json"});
}

TEST_F(CacheTest, InvalidatedPointersAreKeptAsideAndNeverRead) {
  // With no cache folder at all there is nothing to move, which is a success without a path.
  auto none = content::invalidate_active_pointer(settings());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  fsys::create_directories(cache());
  // Two rounds show that a second invalid pointer gets a name of its own and does not overwrite
  // the first.
  for (int i = 0; i < 2; ++i) {
    write_text(cache() / "active.json", "not json");
    auto aside = content::invalidate_active_pointer(settings());
    ASSERT_TRUE(aside && *aside);
    const std::string name = (*aside)->filename().string();
    EXPECT_TRUE(name.starts_with("active.invalid-") && name.ends_with(".json")) << name;
    // The prefix "active.invalid-" is 15 characters long and a UUID in text form is 36, so this
    // cuts out the part between the prefix and ".json".
    EXPECT_TRUE(is_uuid_v4(name.substr(15, 36))) << name;
  }
  // Two files set aside and no active.json: the count would be 1 if the names collided and 3 if a
  // pointer had stayed.
  EXPECT_EQ(cache_names().size(), 2u);
  auto chosen = content::choose_active_bundle(settings(), shipped("2.3.0"));
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ(chosen->origin, bundle::BundleOrigin::embedded);
}

// The installer itself: a pointer to a damaged release directory fails every command that
// builds a context, until the pointer is moved aside.
TEST_F(CacheTest, CorruptCacheFailsEveryContextOfTheInstallerUntilMovedAside) {
  const fsys::path data = scratch() / "data";
  const auto env = test::user_folders_env(scratch() / "home", data);
  // The installer is a separate process that finds its data folder through the environment, so its
  // cache lies here and not in the fixture's cache().
  const fsys::path machine_cache = data / config::kApplicationId / "content-cache";
  const auto r = release("2.3.0");
  const content::ActiveCache record = content::active_record_for(r.verified.release);
  fsys::create_directories(machine_cache / record.directory);
  // An empty manifest is enough to fail the file check, so no signatures or archive are laid out.
  // The pointer itself is valid, which places the fault in the release folder.
  write_text(machine_cache / record.directory / "release.json", "");
  write_text(machine_cache / "active.json", content::serialize_active_cache(record));
  for (const std::string command : {"get_status", "get_claude_status"}) {
    const auto run = test::run_process({test::installer_exe().string(), "invoke", command}, env);
    EXPECT_EQ(run.exit_code, 1) << command;
    auto error = parse_json(run.err);
    ASSERT_TRUE(error) << command << ": " << run.err;
    EXPECT_EQ((*error)["code"], kCorrupt) << command;
    EXPECT_EQ((*error)["message"], kFailedCheck + kUnsafeFile) << command;
  }
  // Only the pointer moves; the damaged folder stays. The command then succeeds because nothing
  // refers to that folder any more.
  fsys::rename(machine_cache / "active.json", machine_cache / "active.invalid-x.json");
  const auto run = test::run_process({test::installer_exe().string(), "invoke", "get_status"}, env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

#if defined(KOVRIX_TEST_HOOKS) && !defined(_WIN32)  // children are forks of the test process
// A child process dies at, or fails once with an I/O error at, every mutation of a
// replacement in turn. The next read finds the old or the new record, never none, and leaves
// no former pointer behind; a failure is reported and leaves no file of its own; replacing
// again succeeds.
TEST_F(CacheTest, CrashOrFailureAtEveryMutationOfAReplacementKeepsOldOrNew) {
  // Must live until the end of the test: the children are forked while it is in force and inherit
  // the setting.
  const test::SkippedFlushes skipped;
  const content::ActiveCache old_record =
      content::active_record_for(release("2.3.0").verified.release);
  const content::ActiveCache new_record =
      content::active_record_for(release("2.4.0").verified.release);
  ASSERT_TRUE(content::replace_active_pointer(settings(), old_record));
  // Counts on the same state that the sweep's reset restores, an old pointer and nothing else.
  // Otherwise the n-th mutation would not be the same step in both runs.
  const std::uint64_t points = test::count_mutations(
      [&] { ASSERT_TRUE(content::replace_active_pointer(settings(), new_record)); });
  std::cout << "[ points   ] " << points << " mutation points\n";
  std::set<std::pair<test::Fault, std::string>> seen;  // which record each fault left
  test::sweep_every_mutation(
      points,
      [&] {
        fsys::remove_all(cache());
        ASSERT_TRUE(content::replace_active_pointer(settings(), old_record));
      },
      [&] { return content::replace_active_pointer(settings(), new_record); },
      [&](test::Fault fault) {
        // Runs in the parent, where no fault is armed, and comes before the names are listed,
        // because this read is what clears away a former pointer.
        auto read = content::read_active_pointer(settings());
        ASSERT_TRUE(read && *read) << (read ? "none" : read.error().message);
        ASSERT_TRUE(**read == old_record || **read == new_record);
        seen.emplace(fault, **read == old_record ? "old" : "new");
        // A process that ended could not clean up, so its temporary file may remain. One that only
        // met an error went on running and must have removed it.
        for (const auto& name : cache_names())
          EXPECT_TRUE(name == "active.json" ||
                      (fault == test::Fault::crash && name.starts_with("active.tmp-")))
              << name;
        // Whatever the fault left behind must not stand in the way of the next replacement.
        ASSERT_TRUE(content::replace_active_pointer(settings(), new_record));
        read = content::read_active_pointer(settings());
        ASSERT_TRUE(read && *read);
        EXPECT_EQ(**read, new_record);
      });
  // Two faults times two records make four pairs. Fewer would mean that a kind of fault was only
  // ever met on one side of the switch from old to new, and the sweep would prove less than it
  // seems to.
  EXPECT_EQ(seen.size(), 4u)
      << "each fault left the old record somewhere and the new one elsewhere";
}
#endif

}  // namespace
}  // namespace kovrix
