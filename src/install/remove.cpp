#include "install/remove.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <tuple>

#include "fs/safe_paths.hpp"
#include "install/operation_lock.hpp"
#include "install/recovery.hpp"
#include "install/scan.hpp"
#include "install/transaction.hpp"
#include "platform/files.hpp"

namespace kovrix::install {
namespace {

constexpr std::string_view kNothingMessage = "Подготовленных файлов нет.";
constexpr std::string_view kRemovedMessage =
    "Подготовленные файлы удалены. Плагин и OAuth в Codex не изменялись.";
constexpr std::string_view kPartlyRemovedMessage =
    "Неизменённые файлы удалены. Изменённые файлы сохранены.";

// Names at the top of a removal folder that are not moved-out files.
constexpr std::string_view kRetiredManaged = "state-0";
constexpr std::string_view kRetiredInstalled = "state-1";
constexpr std::string_view kOldManaged = "old-state-0";
constexpr std::string_view kOldInstalled = "old-state-1";
constexpr std::string_view kNewManaged = "new-managed.json";
constexpr std::string_view kNewInstalled = "new-installed.json";
constexpr std::array<std::string_view, 6> kReservedNames = {
    kRetiredManaged, kRetiredInstalled, kOldManaged, kOldInstalled, kNewManaged, kNewInstalled};

constexpr std::array<std::string_view, 6> kPrunedFolders = {
    "plugins/kovrix/assets", "plugins/kovrix/.codex-plugin",
    "plugins/kovrix",        "plugins",
    ".agents/plugins",       ".agents"};

InstallerError unsafe_state_file() {
  return make_error("unsafe_state_file", "State manifest заменён ссылкой или каталогом.");
}

bool exists_no_follow(const std::filesystem::path& path) {
  return platform::entry_status(path).has_value();
}

bool is_errc(const platform::SysError& error, std::errc code) {
  return std::error_code(error.code, std::generic_category()) == code;
}

// Renames a state manifest into the removal folder; a missing one is skipped.
Result<void> move_manifest(const std::filesystem::path& manifest, const std::filesystem::path& to,
                           RemovalRun& run) {
  auto status = platform::entry_status(manifest);
  if (!status) {
    if (status.error().not_found()) return {};
    return std::unexpected(io_error(status.error().text));
  }
  if (status->is_link_or_directory()) return std::unexpected(unsafe_state_file());
  if (auto moved = platform::rename_entry(manifest, to); !moved)
    return std::unexpected(io_error(moved.error().text));
  run.moved.push_back({manifest, to});
  return {};
}

// installed-state.json was retired or replaced: the removal took effect.
bool removal_took_effect(const std::filesystem::path& folder) {
  return exists_no_follow(folder / kRetiredInstalled) ||
         (exists_no_follow(folder / kOldInstalled) && !exists_no_follow(folder / kNewInstalled));
}

// Deletes a removal folder with everything in it, the marker that removal_took_effect() reads
// last, so that a crash midway leaves a folder that is still judged the same way.
Result<void> delete_removal_folder(const std::filesystem::path& folder) {
  auto listing = platform::list_directory(folder);
  if (!listing) return std::unexpected(io_error(listing.error().text));
  auto is_marker = [](const platform::DirEntry& entry) {
    return entry.name == kRetiredInstalled || entry.name == kOldInstalled;
  };
  std::ranges::stable_partition(*listing, [&](const auto& entry) { return !is_marker(entry); });
  for (const auto& entry : *listing)
    if (auto removed = platform::remove_tree(folder / entry.name); !removed)
      return std::unexpected(io_error(removed.error().text));
  if (auto removed = platform::remove_empty_directory(folder); !removed)
    return std::unexpected(io_error(removed.error().text));
  return {};
}

// The moved-out files below `rel` of a removal folder, without following links.
Result<void> collect_moved_files(const std::filesystem::path& root,
                                 const std::filesystem::path& folder,
                                 const std::filesystem::path& rel, std::vector<MovedEntry>& moved) {
  auto listing = platform::list_directory(folder / rel);
  if (!listing) return std::unexpected(io_error(listing.error().text));
  std::ranges::sort(*listing, {}, &platform::DirEntry::name);
  for (const auto& entry : *listing) {
    if (rel.empty() && std::ranges::find(kReservedNames, entry.name) != kReservedNames.end())
      continue;
    const auto child = rel / entry.name;
    if (entry.status.is_real_directory()) {
      if (auto walked = collect_moved_files(root, folder, child, moved); !walked) return walked;
      continue;
    }
    if (!entry.status.regular) continue;
    // Only what a removal could have moved here goes back; anything else goes with the folder.
    if (auto from = fs::resolve_relative_path(root, fs::slash_relative_path(child)))
      moved.push_back({std::move(*from), folder / child});
  }
  return {};
}

// What a crashed removal moved, in the order it moved it.
Result<std::vector<MovedEntry>> moved_by(const OperationContext& ctx,
                                         const std::filesystem::path& folder) {
  std::vector<MovedEntry> moved;
  if (auto files = collect_moved_files(ctx.target.root, folder, {}, moved); !files)
    return std::unexpected(files.error());
  const std::pair<std::string_view, const std::filesystem::path*> manifests[] = {
      {kRetiredManaged, &ctx.target.managed_path},
      {kOldManaged, &ctx.target.managed_path},
      {kRetiredInstalled, &ctx.target.state_path},
      {kOldInstalled, &ctx.target.state_path}};
  for (const auto& [name, manifest] : manifests)
    if (exists_no_follow(folder / name)) moved.push_back({*manifest, folder / name});
  return moved;
}

Result<void> recover_removal(const OperationContext& ctx, const std::filesystem::path& folder) {
  if (removal_took_effect(folder)) {
    if (auto deleted = delete_removal_folder(folder); !deleted) return deleted;
    return prune_empty_folders(ctx);
  }
  auto moved = moved_by(ctx, folder);
  if (!moved) return std::unexpected(moved.error());
  if (auto restored = restore_moved_entries(*moved); !restored) return restored;
  return delete_removal_folder(folder);
}

std::vector<bundle::BundleFile> remaining_files(const InstalledState& state,
                                                const std::vector<std::string>& preserved) {
  std::vector<bundle::BundleFile> remaining;
  for (const auto& file : state.managed_files)
    if (std::ranges::find(preserved, file.path) != preserved.end()) remaining.push_back(file);
  return remaining;
}

// Steps 6 to 10 of a removal; the scan before and after is the caller's.
Result<RemovalRun> remove_files(const OperationContext& ctx, const InstalledState& state) {
  auto id = new_transaction_id();
  if (!id) return std::unexpected(id.error());
  auto folder = fs::ensure_safe_directory(ctx.target.root, std::string(kRemovalsRel) + "/" + *id);
  if (!folder) return std::unexpected(folder.error());
  RemovalRun run;
  run.folder = std::move(*folder);

  if (auto moved = move_out_unchanged_files(ctx, state, run); !moved) {
    if (auto restored = restore_moved_entries(run.moved); !restored)
      return std::unexpected(restored.error());
    (void)platform::remove_tree(run.folder);
    return std::unexpected(moved.error());
  }
  auto switched = run.preserved.empty() ? retire_state_manifests(ctx, run)
                                        : replace_state_manifests(ctx, state, run);
  if (!switched) {
    if (auto restored = restore_moved_entries(run.moved); !restored)
      return std::unexpected(restored.error());
    return std::unexpected(switched.error());
  }
  if (auto deleted = delete_removal_folder(run.folder); !deleted)
    return std::unexpected(deleted.error());
  if (auto pruned = prune_empty_folders(ctx); !pruned) return std::unexpected(pruned.error());
  return run;
}

}  // namespace

Result<void> move_out_unchanged_files(const OperationContext& ctx, const InstalledState& state,
                                      RemovalRun& run) {
  for (const auto& file : state.managed_files) {
    auto path = fs::resolve_relative_path(ctx.target.root, file.path);
    if (!path) return std::unexpected(path.error());
    auto status = platform::entry_status(*path);
    if (!status) {
      if (status.error().not_found()) continue;
      return std::unexpected(io_error(status.error().text));
    }
    if (status->is_link_or_directory()) {
      run.preserved.push_back(file.path);
      continue;
    }
    auto digest = fs::hash_file(*path);
    if (!digest) return std::unexpected(digest.error());
    if (digest->sha256 != file.sha256) {
      run.preserved.push_back(file.path);
      continue;
    }
    auto to = fs::resolve_relative_path(run.folder, file.path);
    if (!to) return std::unexpected(to.error());
    if (auto made = fs::ensure_directory(to->parent_path()); !made) return made;
    if (auto moved = platform::rename_entry(*path, *to); !moved)
      return std::unexpected(io_error(moved.error().text));
    run.moved.push_back({std::move(*path), std::move(*to)});
    run.removed.push_back(file.path);
  }
  return {};
}

Result<void> retire_state_manifests(const OperationContext& ctx, RemovalRun& run) {
  if (auto moved = move_manifest(ctx.target.managed_path, run.folder / kRetiredManaged, run);
      !moved)
    return moved;
  return move_manifest(ctx.target.state_path, run.folder / kRetiredInstalled, run);
}

Result<void> replace_state_manifests(const OperationContext& ctx, const InstalledState& state,
                                     RemovalRun& run) {
  InstalledState reduced = state;
  reduced.managed_files = remaining_files(state, run.preserved);
  const std::filesystem::path new_managed = run.folder / kNewManaged;
  const std::filesystem::path new_installed = run.folder / kNewInstalled;
  if (auto written = fs::write_new_file(
          new_managed, serialize_state_manifest(ManagedFilesState{1, reduced.managed_files}));
      !written)
    return written;
  if (auto written = fs::write_new_file(new_installed, serialize_state_manifest(reduced)); !written)
    return written;

  const std::tuple<const std::filesystem::path*, std::string_view, const std::filesystem::path*>
      switches[] = {{&ctx.target.managed_path, kOldManaged, &new_managed},
                    {&ctx.target.state_path, kOldInstalled, &new_installed}};
  for (const auto& [manifest, old_name, fresh] : switches) {
    if (auto moved = move_manifest(*manifest, run.folder / old_name, run); !moved) return moved;
    if (auto renamed = platform::rename_entry(*fresh, *manifest); !renamed)
      return std::unexpected(io_error(renamed.error().text));
  }
  return {};
}

Result<void> restore_moved_entries(const std::vector<MovedEntry>& moved) {
  for (auto entry = moved.rbegin(); entry != moved.rend(); ++entry) {
    std::error_code ec;
    if (!std::filesystem::exists(entry->to, ec)) continue;
    if (std::filesystem::exists(entry->from, ec)) {
      auto status = platform::entry_status(entry->from);
      if (!status) return std::unexpected(io_error(status.error().text));
      if (status->regular) {
        if (auto removed = platform::remove_file(entry->from); !removed)
          return std::unexpected(io_error(removed.error().text));
      }
    }
    if (auto made = fs::ensure_directory(entry->from.parent_path()); !made) return made;
    if (auto renamed = platform::rename_entry(entry->to, entry->from); !renamed)
      return std::unexpected(io_error(renamed.error().text));
  }
  return {};
}

Result<void> prune_empty_folders(const OperationContext& ctx) {
  std::vector<std::filesystem::path> folders;
  for (auto rel : kPrunedFolders) {
    auto folder = fs::resolve_relative_path(ctx.target.root, rel);
    if (!folder) return std::unexpected(folder.error());
    folders.push_back(std::move(*folder));
  }
  folders.push_back(ctx.target.root);
  for (const auto& folder : folders) {
    auto removed = platform::remove_empty_directory(folder);
    if (removed || removed.error().not_found() ||
        is_errc(removed.error(), std::errc::directory_not_empty) ||
        is_errc(removed.error(), std::errc::file_exists))
      continue;
    return std::unexpected(io_error(removed.error().text));
  }
  return {};
}

Result<void> recover_removals(const OperationContext& ctx) {
  const auto removals = ctx.target.service_folder / "removals";
  auto status = platform::entry_status(removals);
  // A missing folder has nothing to recover; anything but a real folder is refused by the
  // next removal's safe folder creation, and is never walked into here.
  if (!status || !status->is_real_directory()) return {};
  auto listing = platform::list_directory(removals);
  if (!listing) return std::unexpected(io_error(listing.error().text));
  for (const auto& entry : *listing) {
    if (!entry.status.is_real_directory()) continue;
    if (auto recovered = recover_removal(ctx, removals / entry.name); !recovered) return recovered;
  }
  return {};
}

Result<OperationOutcome> remove_target(const OperationContext& ctx) {
  auto opened = open_target(ctx);
  if (!opened) return std::unexpected(opened.error());
  TargetScan& scan = opened->scan;
  if (!scan.installed_state)
    return OperationOutcome{
        std::move(scan.status), std::string(kNothingMessage), {}, {}, std::nullopt};
  if (!scan.managed_consistent)
    return fail("managed_state_inconsistent",
                "Удаление остановлено: managed-files.json отсутствует или не совпадает с "
                "installed-state.json. Сначала восстановите состояние.");

  auto run = remove_files(ctx, *scan.installed_state);
  if (!run) return std::unexpected(run.error());
  auto after = scan_target(ctx);
  if (!after) return std::unexpected(after.error());
  if (auto logged = append_log_record(ctx, "remove", run->removed); !logged)
    return std::unexpected(logged.error());
  const bool partly = !run->preserved.empty();
  return OperationOutcome{std::move(after->status),
                          std::string(partly ? kPartlyRemovedMessage : kRemovedMessage),
                          std::move(run->removed), std::move(run->preserved), std::nullopt};
}

}  // namespace kovrix::install
