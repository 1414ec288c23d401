/*
 * Builds bundles, contexts and installed states in memory, then lays them out on disk as a
 * finished installation or as a transaction stopped part-way. States and manifests are derived
 * from one bundle's metadata, so their digests and file lists agree. For a crash,
 * stage_transaction comes first, write_journal then stores the plan's journal in its folder, and
 * switch_by_hand carries out chosen entries by index.
 */
#include "install/fixture.hpp"

#include <fstream>

#include "base/crypto.hpp"
#include "base/encoding.hpp"
#include "fs/safe_paths.hpp"
#include "support/new_files.hpp"

namespace kovrix::install::test {

std::string sha256_of(const std::string& content) {
  return sha256_hex(content);
}

bundle::VerifiedBundle make_bundle(const FileSet& files, const std::string& version) {
  bundle::VerifiedBundle bundle;
  // Nothing can be copied from this folder; disk_bundle puts a real one in its place.
  bundle.folder = "/nonexistent/plugin-bundle";
  auto& metadata = bundle.metadata;
  metadata.plugin_version = version;
  metadata.source.repository = "https://example.invalid/skills.git";
  metadata.source.commit = std::string(40, 'c');
  std::string everything = version;
  for (const auto& [path, content] : files) {
    metadata.files.push_back({path, content.size(), sha256_of(content)});
    // The NUL separators keep the boundaries in the digest: without them {"ab": "c"} and {"a":
    // "bc"} would both add "abc".
    everything += path + '\0' + content + '\0';
  }
  metadata.plugin_bundle_sha256 = sha256_of(everything);
  return bundle;
}

OperationContext codex_context(const std::filesystem::path& base, bundle::VerifiedBundle bundle) {
  return {codex_target(base / "appdata"), std::move(bundle), "1.5.0"};
}

OperationContext claude_context(const std::filesystem::path& base, bundle::VerifiedBundle bundle) {
  return {claude_target(base / "home"), std::move(bundle), "1.5.0"};
}

InstalledState state_for(const bundle::VerifiedBundle& bundle) {
  InstalledState state;
  state.installer_version = "1.5.0";
  state.plugin_version = bundle.metadata.plugin_version;
  state.plugin_bundle_sha256 = bundle.metadata.plugin_bundle_sha256;
  // A fixed time keeps two states made from the same bundle equal.
  state.installed_at = "2026-01-02T03:04:05.250+00:00";
  state.managed_files = bundle.metadata.files;
  return state;
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode stops Windows from translating line ends, which would make size and digest differ
  // from those computed from `content`.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void lay_out_installed(const OperationContext& ctx, const FileSet& files,
                       const InstalledState& state) {
  for (const auto& [path, content] : files)
    write_file(ctx.target.root / path_from_text(path), content);
  // The list comes from `state`, not from `files`, so a test can lay out content that differs from
  // what is recorded.
  write_file((ctx.target.root / kManagedFilesRel),
             serialize_state_manifest(ManagedFilesState{1, state.managed_files}));
  write_file((ctx.target.root / kInstalledStateRel), serialize_state_manifest(state));
}

TransactionPlan stage_transaction(const OperationContext& ctx, const FileSet& changed,
                                  const InstalledState& state) {
  TransactionPlan plan;
  plan.folder = create_transaction_folder(root_of(ctx)).value();
  plan.journal.target_bundle_sha256 = state.plugin_bundle_sha256;
  std::vector<std::pair<std::string, std::string>> staged;  // target, prepared
  std::vector<std::string> contents;
  for (const auto& [path, content] : changed) {
    staged.emplace_back(path, "prepared/" + path);
    contents.push_back(content);
  }
  // The manifests are staged under state/, where a plugin file called managed-files.json cannot
  // collide with them. They also come after the plugin files: with two changed files, entries 0
  // and 1 are those files, 2 is managed-files.json and 3 is installed-state.json.
  staged.emplace_back(std::string(kManagedFilesRel), "state/managed-files.json");
  contents.push_back(serialize_state_manifest(ManagedFilesState{1, state.managed_files}));
  staged.emplace_back(std::string(kInstalledStateRel), "state/installed-state.json");
  contents.push_back(serialize_state_manifest(state));
  const auto root = root_of(ctx);
  for (std::size_t n = 0; n < staged.size(); ++n) {
    const auto file = folder_path(ctx, plan) / staged[n].second;
    kovrix::test::write_new_file(file, contents[n]).value();
    auto digest = kovrix::test::hash_file(file).value();
    // The old content's place is named by index alone, so entry 2 goes to previous/2 whatever
    // folders its target lies in.
    plan.journal.entries.push_back(plan_entry(root, staged[n].second,
                                              "previous/" + std::to_string(n), staged[n].first,
                                              digest.sha256, TargetExpectation{})
                                       .value());
  }
  return plan;
}

fs::Root root_of(const OperationContext& ctx) {
  return fs::Root::open_target(ctx.target.root).value();
}

std::filesystem::path folder_path(const OperationContext& ctx, const TransactionPlan& plan) {
  return ctx.target.root / path_from_text(plan.folder);
}

void write_journal(const OperationContext& ctx, const TransactionPlan& plan) {
  write_file(folder_path(ctx, plan) / "journal.json", serialize_journal(plan.journal));
}

void switch_by_hand(const OperationContext& ctx, const TransactionPlan& plan, std::size_t n,
                    bool only_aside) {
  const auto& entry = plan.journal.entries.at(n);
  const auto target = ctx.target.root / entry.target;
  // `existed` was settled when the entry was planned; for a new file there is nothing to move
  // aside and the rename would throw.
  if (entry.existed) std::filesystem::rename(target, folder_path(ctx, plan) / entry.previous);
  // Stopping here leaves the target path empty, the old content in previous/ and the new content
  // still staged.
  if (only_aside) return;
  // A rename does not create folders, and a new file's folder may not exist yet.
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::rename(folder_path(ctx, plan) / entry.prepared, target);
}

}  // namespace kovrix::install::test
