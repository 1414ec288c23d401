#include "install/transaction.hpp"

#include <chrono>
#include <cstdio>
#include <set>

#include "base/crypto.hpp"
#include "base/hash_lane.hpp"
#include "base/json.hpp"
#include "fs/gate.hpp"
#include "fs/relative_path.hpp"
#include "fs/safe_paths.hpp"
#include "install/rollback.hpp"

namespace kovrix::install {
namespace {

Result<TransactionEntry> parse_entry(const Json& value) {
  auto object = JsonObject::from(value);
  if (!object) return std::unexpected(object.error());
  TransactionEntry entry;
  for (auto [key, field] : {std::pair{"target", &entry.target},
                            {"prepared", &entry.prepared},
                            {"previous", &entry.previous}}) {
    auto text = object->text(key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto existed = object->boolean("existed");
  if (!existed) return std::unexpected(existed.error());
  entry.existed = *existed;
  auto previous_sha = object->optional_text("previous_sha256");
  if (!previous_sha) return std::unexpected(previous_sha.error());
  entry.previous_sha256 = std::move(*previous_sha);
  auto new_sha = object->text("new_sha256");
  if (!new_sha) return std::unexpected(new_sha.error());
  entry.new_sha256 = std::move(*new_sha);
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return entry;
}

// The staged content of `entry` at `rel`, the staged file or where it was moved to.
Result<void> expect_staged(const fs::Root& root, std::string_view rel,
                           const TransactionEntry& entry) {
  // The hash opens only a regular file; what stands there instead is looked at on failure.
  auto digest = root.hash(rel);
  if (!digest) {
    auto staged = root.require(rel);
    if (!staged) return std::unexpected(staged.error());
    if (!staged->regular) return kUnsafeStaged.fail(entry.target);
    return std::unexpected(digest.error());
  }
  if (digest->sha256 != entry.new_sha256) return kStagedChanged.fail(entry.target);
  return {};
}

// A switched name, and a folder made for it, is flushed with its folder once all entries are
// switched (`unflushed`): a name lost to a power cut leaves the old content aside or the target
// absent, both of which the rollback handles. Old content moved aside is flushed at once, so
// that the rollback always finds it.
// `made` holds the targets' folders made so far: one is not checked again for a later entry,
// since the rename resolves it without following a link all the same.
Result<void> switch_entry(const fs::Root& root, std::string_view folder,
                          const TransactionEntry& entry, std::set<std::string_view>& made,
                          fs::UnflushedFolders& unflushed) {
  for (const auto& rel : {entry.target, entry.prepared, entry.previous})
    if (auto checked = fs::resolve_relative_path(root.path(), rel); !checked)
      return std::unexpected(checked.error());
  if (!made.contains(fs::parent(entry.target))) {
    if (auto ensured = root.ensure_parent(entry.target, &unflushed); !ensured) return ensured;
    made.insert(fs::parent(entry.target));
  }
  const std::string prepared = fs::join(folder, entry.prepared);
  const std::string previous = fs::join(folder, entry.previous);
  if (auto staged = expect_staged(root, prepared, entry); !staged) return staged;

  if (entry.existed) {
    auto current = root.require(entry.target);
    if (!current) return std::unexpected(current.error());
    if (!current->regular) return kTargetUnsafelyChanged.fail(entry.target);
    auto digest = root.hash(entry.target);
    if (!digest) return std::unexpected(digest.error());
    if (entry.previous_sha256 != digest->sha256) return kTargetChanged.fail(entry.target);
    if (auto moved = root.rename_new(entry.target, previous); !moved) return moved;
  } else {
    auto current = root.status(entry.target);
    if (!current) return std::unexpected(current.error());
    if (*current) return kTargetAppeared.fail(entry.target);
  }

  // The name must still be free at the rename itself: a file another program created since
  // the check is theirs, and a replacing rename would delete it.
  auto moved = root.rename_if_free(prepared, entry.target, fs::Flush::later);
  if (moved && *moved) {
    unflushed.add(fs::parent(entry.target));
    return {};
  }
  // Put the old content back at once so that the rollback finds the entry untouched; where
  // something took the name meanwhile the old content stays aside for the rollback.
  if (entry.existed) {
    auto aside = root.status(previous);
    if (aside && *aside && (*aside)->regular) (void)root.rename_if_free(previous, entry.target);
  }
  if (!moved) return std::unexpected(moved.error());
  return std::unexpected(kTargetAppeared(entry.target));
}

// The topmost folder of `target` that is missing; empty when there is none (it appeared
// meanwhile) or one cannot be looked at.
std::string_view topmost_missing_folder(const fs::Root& root, std::string_view target) {
  for (const std::string_view folder : fs::ancestors(target)) {
    auto status = root.status(folder);
    if (!status) return {};
    if (!*status) return folder;
  }
  return {};
}

// The entries from `n` on that lie below `missing_folder`, or nullopt where they cannot switch
// with it: one had a target or is staged elsewhere, or a later one below it is out of their run
// (it would switch ahead of its turn: the entries switched stay the journal's first ones).
Result<std::optional<std::vector<std::size_t>>> run_below(
    const fs::Root& root, const std::vector<TransactionEntry>& entries, std::size_t n,
    std::string_view missing_folder) {
  const std::string prefix = std::string(missing_folder) + "/";
  std::vector<std::size_t> group;
  std::size_t end = n;
  for (; end < entries.size() && entries[end].target.starts_with(prefix); ++end) {
    if (entries[end].existed || entries[end].prepared != fs::join("prepared", entries[end].target))
      return std::nullopt;
    for (const auto& rel : {entries[end].target, entries[end].prepared, entries[end].previous})
      if (auto checked = fs::resolve_relative_path(root.path(), rel); !checked)
        return std::unexpected(checked.error());
    group.push_back(end);
  }
  for (std::size_t i = end; i < entries.size(); ++i)
    if (entries[i].target.starts_with(prefix)) return std::nullopt;
  return group;
}

// Each entry of `group` checked where the folder's rename put it, on a few lanes at once as the
// scan reads a target. Where one does not hold its staged content the folder goes back out to
// `staged`; where that fails, every entry below counts as switched, for the rollback to undo.
Result<void> check_landed(const fs::Root& root, const std::vector<TransactionEntry>& entries,
                          const std::vector<std::size_t>& group, std::string_view missing_folder,
                          std::string_view staged, std::vector<bool>& switched) {
  std::vector<Result<void>> checks(group.size());
  run_on_lanes(group.size(), [&](std::size_t k) {
    checks[k] = expect_staged(root, entries[group[k]].target, entries[group[k]]);
  });
  for (std::size_t k = 0; k < group.size(); ++k) {
    auto& landed = checks[k];
    if (landed) continue;
    // A link on the way came in with the folder: the staged copy was unsafe, not the target.
    if (fs::kUnsafeParent.is(landed.error())) landed = kUnsafeStaged.fail(entries[group[k]].target);
    auto back = root.rename_if_free(missing_folder, staged);
    if (!back || !*back)
      for (const std::size_t j : group) switched[j] = true;
    return landed;
  }
  for (const std::size_t i : group) switched[i] = true;
  return {};
}

// Where the target tree lacks a folder of the entry at `n` (a fresh install lacks them all),
// the staged copy of the topmost such folder holds the staged files of every entry below it
// and nothing the target has: it is renamed into place whole, so that each folder is made
// once, in staging, and each of those entries switches in the one rename, as it would in its
// own. Each is then checked where it landed; should one not hold its staged content, the
// folder goes back out and the entry fails as its own switch would. Answers false, having
// touched nothing, where the entry must switch on its own: its folder exists (or appeared),
// an entry below it had a target, or the entries below it are not next to each other.
Result<bool> switch_new_folder(const fs::Root& root, std::string_view folder,
                               const std::vector<TransactionEntry>& entries, std::size_t n,
                               std::vector<bool>& switched, const std::set<std::string_view>& made,
                               fs::UnflushedFolders& unflushed) {
  const TransactionEntry& entry = entries[n];
  const std::string_view target = entry.target;
  const auto parent = fs::parent(target);
  if (parent.empty() || made.contains(parent) || entry.prepared != fs::join("prepared", target))
    return false;
  if (auto whole = root.status(parent); !whole || *whole) return false;
  const std::string_view missing_folder = topmost_missing_folder(root, target);
  if (missing_folder.empty()) return false;
  auto group = run_below(root, entries, n, missing_folder);
  if (!group) return std::unexpected(group.error());
  if (!*group) return false;
  const std::string staged = fs::join(folder, fs::join("prepared", missing_folder));
  auto moved = root.rename_if_free(staged, missing_folder, fs::Flush::later);
  if (!moved) return std::unexpected(moved.error());
  if (!*moved) return false;
  unflushed.add(fs::parent(missing_folder));
  if (auto landed = check_landed(root, entries, **group, missing_folder, staged, switched); !landed)
    return std::unexpected(landed.error());
  return true;
}

// Written under another name and renamed: a crash while writing leaves no journal.json, and
// recovery then deletes the folder instead of refusing a truncated journal forever. The
// journal's name, and those of the folders beside it (their own names were flushed when
// staged), are durable in one flush before the first target is touched.
Result<void> write_journal(const fs::Root& root, const TransactionPlan& plan) {
  const auto journal = fs::join(plan.folder, "journal.json");
  const auto partial = fs::join(plan.folder, "journal.json.partial");
  auto written = root.write_new_unflushed(partial, serialize_journal(plan.journal));
  if (!written) return std::unexpected(written.error());
  if (auto flushed = root.flush(*written, partial); !flushed) return flushed;
  if (auto renamed = root.rename(partial, journal, fs::Flush::later); !renamed) return renamed;
  for (const auto& folder : {plan.folder, std::string(kTransactionsRel)})
    if (auto flushed = root.flush_folder(folder); !flushed) return flushed;
  return {};
}

// The entry at `n`, with the entries below a folder the target lacks where it can.
Result<void> switch_next(const fs::Root& root, std::string_view folder,
                         const std::vector<TransactionEntry>& entries, std::size_t n,
                         std::vector<bool>& switched, std::set<std::string_view>& made,
                         fs::UnflushedFolders& unflushed) {
  auto whole = switch_new_folder(root, folder, entries, n, switched, made, unflushed);
  if (!whole) return std::unexpected(whole.error());
  if (*whole) return {};
  return switch_entry(root, folder, entries[n], made, unflushed);
}

// A switch that failed, and the entry it failed at.
struct FailedSwitch {
  std::size_t failed = 0;
  InstallerError error;
};

// Every entry in journal order; `switched` says which are in place when one fails.
std::expected<void, FailedSwitch> switch_entries(const fs::Root& root, const TransactionPlan& plan,
                                                 std::vector<bool>& switched,
                                                 fs::UnflushedFolders& unflushed) {
  const auto& entries = plan.journal.entries;
  std::set<std::string_view> made;  // views into the plan's entries, which outlive the loop
  for (std::size_t n = 0; n < entries.size(); ++n) {
    if (switched[n]) continue;
    auto done = switch_next(root, plan.folder, entries, n, switched, made, unflushed);
    if (!done) return std::unexpected(FailedSwitch{n, std::move(done.error())});
    switched[n] = true;
  }
  return {};
}

}  // namespace

Result<std::string> new_transaction_id() {
  return new_uuid_v4();
}

std::string backup_folder_rel(SystemTime now, std::string_view transaction_id) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(seconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return fs::join(kBackupsRel, std::string(text) + "-" + std::string(transaction_id));
}

Result<std::string> create_transaction_folder(const fs::Root& root) {
  auto id = new_transaction_id();
  if (!id) return std::unexpected(id.error());
  const std::string rel = fs::join(kTransactionsRel, *id);
  if (auto transactions = root.ensure_directory(kTransactionsRel); !transactions)
    return std::unexpected(transactions.error());
  // Flushed by the commit, once the journal stands beside them: nothing relies on them before.
  for (const auto& folder : {rel, rel + "/prepared", rel + "/state", rel + "/previous"})
    if (auto made = root.create_directory(folder, fs::Flush::later); !made)
      return std::unexpected(made.error());
  return rel;
}

std::string serialize_journal(const TransactionJournal& journal) {
  Json entries = Json::array();
  for (const auto& entry : journal.entries) {
    Json out = Json::object();
    out["target"] = entry.target;
    out["prepared"] = entry.prepared;
    out["previous"] = entry.previous;
    out["existed"] = entry.existed;
    out["previous_sha256"] = entry.previous_sha256 ? Json(*entry.previous_sha256) : Json(nullptr);
    out["new_sha256"] = entry.new_sha256;
    entries.push_back(std::move(out));
  }
  Json out = Json::object();
  out["schema_version"] = journal.schema_version;
  out["target_bundle_sha256"] = journal.target_bundle_sha256;
  out["entries"] = std::move(entries);
  return to_pretty_json(out);
}

Result<TransactionJournal> parse_journal(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return std::unexpected(value.error());
  auto object = JsonObject::from(*value);
  if (!object) return std::unexpected(object.error());
  TransactionJournal journal;
  auto schema = object->u32("schema_version");
  if (!schema) return std::unexpected(schema.error());
  journal.schema_version = *schema;
  auto bundle_sha = object->text("target_bundle_sha256");
  if (!bundle_sha) return std::unexpected(bundle_sha.error());
  journal.target_bundle_sha256 = std::move(*bundle_sha);
  auto entries = object->array("entries");
  if (!entries) return std::unexpected(entries.error());
  for (const auto& item : **entries) {
    auto entry = parse_entry(item);
    if (!entry) return std::unexpected(entry.error());
    journal.entries.push_back(std::move(*entry));
  }
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return journal;
}

Result<TransactionEntry> plan_entry(const fs::Root& root, std::string_view prepared,
                                    std::string_view previous, std::string_view target_rel,
                                    std::string_view staged_sha256,
                                    const TargetExpectation& expected) {
  if (auto target = fs::resolve_relative_path(root.path(), target_rel); !target)
    return std::unexpected(target.error());
  TransactionEntry entry;
  entry.target = std::string(target_rel);
  auto status = root.status(target_rel);
  if (!status && !fs::kUnsafeParent.is(status.error())) return std::unexpected(status.error());
  if (!status || (*status && !(**status).regular)) return kUnsafeTarget.fail(target_rel);
  using Kind = TargetExpectation::Kind;
  // A file where the scan found none was written since: replacing it would lose it unseen.
  if (*status && expected.kind == Kind::absent) return kTargetAppeared.fail(target_rel);
  if (*status) {
    auto digest = root.hash(target_rel);
    if (!digest) return std::unexpected(digest.error());
    entry.existed = true;
    entry.previous_sha256 = std::move(digest->sha256);
  }
  if (expected.kind == Kind::content && entry.previous_sha256 != expected.sha256)
    return kChangedSinceBackup.fail(target_rel);

  // Relative to the transaction folder: a path no rule accepts would leave it.
  if (!fs::resolve_relative_path(root.path(), prepared)) return kPreparedOutside.fail();
  if (!fs::resolve_relative_path(root.path(), previous)) return kPreviousOutside.fail();
  entry.prepared = std::string(prepared);
  entry.previous = std::string(previous);
  entry.new_sha256 = std::string(staged_sha256);
  return entry;
}

Result<void> commit_transaction(const OperationContext& ctx, const fs::Root& root,
                                const TransactionPlan& plan) {
  if (auto written = write_journal(root, plan); !written) return written;
  const auto& entries = plan.journal.entries;
  std::vector<bool> switched(entries.size());  // a folder switches later entries with it
  fs::UnflushedFolders unflushed;              // the targets' folders, flushed once each
  if (auto done = switch_entries(root, plan, switched, unflushed); !done) {
    // Only what this commit touched is undone: the entries switched, and the failed one if
    // its old content is still aside. An entry that failed because another program changed
    // its target was never moved, and must not be judged as a lost file.
    const std::size_t n = done.error().failed;
    switched[n] = switched[n] || root.exists(fs::join(plan.folder, entries[n].previous));
    TransactionJournal touched = plan.journal;
    touched.entries.clear();
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (switched[i]) touched.entries.push_back(entries[i]);
    if (auto rolled_back = rollback_transaction(ctx, root, plan.folder, touched); !rolled_back)
      return rolled_back;
    (void)root.remove_tree(plan.folder);
    return std::unexpected(std::move(done.error().error));
  }
  // Before the journal goes: until then a lost name is rolled back, never left half-switched.
  if (auto flushed = unflushed.flush(root); !flushed) return flushed;
  return root.remove_tree(plan.folder);
}

}  // namespace kovrix::install
