#include "install/transaction.hpp"

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "fs/safe_paths.hpp"
#include "install/recovery.hpp"
#include "platform/files.hpp"

namespace kovrix::install {
namespace {

InstallerError with_path(std::string_view code, std::string_view prefix, std::string_view path) {
  return make_error(std::string(code), std::string(prefix) + std::string(path));
}

// The part of `path` below `folder` as a '/'-separated text, or nullopt if it lies outside.
std::optional<std::string> inside(const std::filesystem::path& folder,
                                  const std::filesystem::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p)
    if (p == path.end() || *f != *p) return std::nullopt;
  std::filesystem::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  if (rest.empty()) return std::nullopt;
  return fs::slash_relative_path(rest);
}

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

Result<void> switch_entry(const std::filesystem::path& root, const std::filesystem::path& folder,
                          const TransactionEntry& entry) {
  auto target = fs::ensure_safe_parent(root, entry.target);
  if (!target) return std::unexpected(target.error());
  auto prepared = fs::resolve_relative_path(folder, entry.prepared);
  if (!prepared) return std::unexpected(prepared.error());
  auto previous = fs::resolve_relative_path(folder, entry.previous);
  if (!previous) return std::unexpected(previous.error());

  auto staged = platform::entry_status(*prepared);
  if (!staged) return std::unexpected(io_error(staged.error().text));
  if (staged->is_link_or_directory())
    return std::unexpected(
        with_path("unsafe_transaction", "Staged-файл небезопасен: ", entry.target));
  auto staged_digest = fs::hash_file(*prepared);
  if (!staged_digest) return std::unexpected(staged_digest.error());
  if (staged_digest->sha256 != entry.new_sha256)
    return std::unexpected(
        with_path("staging_validation_failed", "Staged-файл изменился: ", entry.target));

  if (entry.existed) {
    auto current = platform::entry_status(*target);
    if (!current) return std::unexpected(io_error(current.error().text));
    if (current->is_link_or_directory())
      return std::unexpected(
          with_path("concurrent_modification", "Файл небезопасно изменился: ", entry.target));
    auto digest = fs::hash_file(*target);
    if (!digest) return std::unexpected(digest.error());
    if (entry.previous_sha256 != digest->sha256)
      return std::unexpected(
          with_path("concurrent_modification", "Файл изменился во время операции: ", entry.target));
    if (auto made = fs::ensure_directory(previous->parent_path()); !made)
      return std::unexpected(made.error());
    if (auto moved = platform::rename_entry(*target, *previous); !moved)
      return std::unexpected(io_error(moved.error().text));
  } else if (platform::entry_status(*target)) {
    return std::unexpected(
        with_path("concurrent_modification", "Файл появился во время операции: ", entry.target));
  }

  if (auto moved = platform::rename_entry(*prepared, *target); !moved) {
    // Put the old content back at once so that the rollback finds the entry untouched.
    if (entry.existed) {
      auto aside = platform::entry_status(*previous);
      if (aside && aside->regular) (void)platform::rename_entry(*previous, *target);
    }
    return std::unexpected(io_error(moved.error().text));
  }
  return {};
}

}  // namespace

Result<std::string> new_transaction_id() {
  return new_uuid_v4();
}

Result<std::filesystem::path> create_transaction_folder(const OperationContext& ctx) {
  auto id = new_transaction_id();
  if (!id) return std::unexpected(id.error());
  const std::string rel = std::string(kTransactionsRel) + "/" + *id;
  auto folder = fs::ensure_safe_directory(ctx.target.root, rel);
  if (!folder) return std::unexpected(folder.error());
  for (const char* sub : {"/prepared", "/previous"})
    if (auto made = fs::ensure_safe_directory(ctx.target.root, rel + sub); !made)
      return std::unexpected(made.error());
  return folder;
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

Result<TransactionEntry> plan_entry(const OperationContext& ctx,
                                    const std::filesystem::path& transaction_folder,
                                    const std::filesystem::path& staged_file,
                                    const std::filesystem::path& previous_file,
                                    std::string_view target_rel, std::string_view staged_sha256,
                                    const std::optional<std::string>& expected_sha256) {
  auto target = fs::resolve_relative_path(ctx.target.root, target_rel);
  if (!target) return std::unexpected(target.error());
  TransactionEntry entry;
  entry.target = std::string(target_rel);
  auto status = platform::entry_status(*target);
  if (!status && !status.error().not_found()) return std::unexpected(io_error(status.error().text));
  if (status && status->is_link_or_directory())
    return std::unexpected(
        with_path("unsafe_target", "Нельзя заменить небезопасный путь: ", target_rel));
  if (status) {
    auto digest = fs::hash_file(*target);
    if (!digest) return std::unexpected(digest.error());
    entry.existed = true;
    entry.previous_sha256 = std::move(digest->sha256);
  }
  if (expected_sha256 && entry.previous_sha256 != expected_sha256)
    return std::unexpected(with_path("concurrent_modification",
                                     "Файл изменился во время подготовки backup: ", target_rel));

  auto prepared = inside(transaction_folder, staged_file);
  if (!prepared) return fail("unsafe_transaction", "Prepared path вышел за transaction root.");
  auto previous = inside(transaction_folder, previous_file);
  if (!previous) return fail("unsafe_transaction", "Previous path вышел за transaction root.");
  entry.prepared = std::move(*prepared);
  entry.previous = std::move(*previous);
  entry.new_sha256 = std::string(staged_sha256);
  return entry;
}

Result<void> commit_transaction(const OperationContext& ctx, const TransactionPlan& plan) {
  // Written under another name and renamed: a crash while writing leaves no journal.json,
  // and recovery then deletes the folder instead of refusing a truncated journal forever.
  const auto journal = plan.folder / "journal.json";
  const auto partial = plan.folder / "journal.json.partial";
  if (auto written = fs::write_new_file(partial, serialize_journal(plan.journal)); !written)
    return std::unexpected(written.error());
  if (auto renamed = platform::rename_entry(partial, journal); !renamed)
    return std::unexpected(io_error(renamed.error().text));

  const auto& entries = plan.journal.entries;
  for (std::size_t n = 0; n < entries.size(); ++n) {
    auto switched = switch_entry(ctx.target.root, plan.folder, entries[n]);
    if (switched) continue;
    // Only what this commit touched is undone: the entries before the failed one, and the
    // failed one if its old content is still aside. An entry that failed because another
    // program changed its target was never moved, and must not be judged as a lost file.
    TransactionJournal touched = plan.journal;
    const auto aside = fs::resolve_relative_path(plan.folder, entries[n].previous);
    const bool failed_entry_aside = aside && platform::entry_status(*aside).has_value();
    touched.entries.resize(n + (failed_entry_aside ? 1 : 0));
    auto rolled_back = rollback_transaction(ctx, plan.folder, touched);
    if (!rolled_back) return std::unexpected(rolled_back.error());
    (void)platform::remove_tree(plan.folder);
    return std::unexpected(switched.error());
  }
  if (auto removed = platform::remove_tree(plan.folder); !removed)
    return std::unexpected(io_error(removed.error().text));
  return {};
}

}  // namespace kovrix::install
