// Small synthetic bundles and targets for the engine tests. The bundles are built in memory
// (the engine only reads a bundle's metadata); their files are written where a test needs
// them, so each test lays out exactly the disk it is about.
#pragma once

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "bundle/bundle.hpp"
#include "install/install_target.hpp"
#include "install/operation_context.hpp"
#include "install/transaction.hpp"

namespace kovrix::install::test {

// Path -> content, in the byte order a bundle manifest uses.
using FileSet = std::map<std::string, std::string>;

// A bundle of exactly these files; the overall digest depends on the version and every file.
bundle::VerifiedBundle make_bundle(const FileSet& files, const std::string& version = "1.2.0");

// A context for the Codex target under <base>/appdata, or the Claude target under <base>/home.
OperationContext codex_context(const std::filesystem::path& base, bundle::VerifiedBundle bundle);
OperationContext claude_context(const std::filesystem::path& base, bundle::VerifiedBundle bundle);

// An install target for the tests that run each case against both: its name, how its context
// is made and the files of its bundle.
struct Target {
  const char* name;
  OperationContext (*make)(const std::filesystem::path&, bundle::VerifiedBundle);
  const FileSet* files;
};
// Parameters listed by name, not by address.
inline void PrintTo(const Target* target, std::ostream* out) {
  *out << target->name;
}

// The state a preparation of `bundle` records: embedded, without source provenance.
InstalledState state_for(const bundle::VerifiedBundle& bundle);

// Writes `files` under the root and both state manifests as a committed preparation would.
void lay_out_installed(const OperationContext& ctx, const FileSet& files,
                       const InstalledState& state);
void write_file(const std::filesystem::path& path, const std::string& content);

std::string sha256_of(const std::string& content);

// What a preparation stages before committing: a transaction folder with `changed` (new
// content of plugin paths, switched in path order) and both state manifests for `state`
// under prepared/ and state/, every entry planned. The journal is not written yet.
TransactionPlan stage_transaction(const OperationContext& ctx, const FileSet& changed,
                                  const InstalledState& state);
// The target's root as an operation opens it (made when missing).
fs::Root root_of(const OperationContext& ctx);
// Where the plan's transaction folder is on disk.
std::filesystem::path folder_path(const OperationContext& ctx, const TransactionPlan& plan);
// The journal as commit_transaction writes it, for laying out a crash by hand.
void write_journal(const OperationContext& ctx, const TransactionPlan& plan);
// The two renames of one entry's switch, done by hand: old content aside (if it existed),
// then, unless `only_aside`, the staged file into place.
void switch_by_hand(const OperationContext& ctx, const TransactionPlan& plan, std::size_t n,
                    bool only_aside = false);

}  // namespace kovrix::install::test
