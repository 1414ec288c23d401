// The readers of the installer's own service files, on arbitrary bytes: the installed state
// (under both targets' path rules, the older formats' migration included), managed-files.json
// against it, and the transaction journal. What reads must read back the same from the text
// the installer itself would write for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "bundle/bundle.hpp"
#include "fs/gate.hpp"
#include "install/install_target.hpp"
#include "install/transaction.hpp"

namespace {

namespace install = kovrix::install;

const std::filesystem::path& folder() {
  static const auto made = [] {
    char name[] = "/tmp/kovrix-state-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    return std::filesystem::path(name);
  }();
  return made;
}

// The folder the readers read from, as a target's root is.
const kovrix::fs::Root& root() {
  static const auto opened = kovrix::fs::Root::open(folder(), kovrix::fs::kUnsafeRoot()).value();
  return opened;
}

// Writes `bytes` as `name` in the folder; answers the name.
std::string_view written(std::string_view name, std::string_view bytes) {
  std::ofstream out(folder() / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
  return name;
}

void check_state(std::string_view name, install::PathRule rule) {
  const auto state = install::read_installed_state(root(), name, rule);
  if (!state || !*state) return;
  const auto again = install::read_installed_state(
      root(), written("again.json", serialize_state_manifest(**state)), rule);
  if (!again || !*again || **again != **state) std::abort();
  // A managed-files.json written for the state agrees with it; the input itself may not.
  const auto managed =
      written("managed.json",
              serialize_state_manifest(install::ManagedFilesState{1, (*state)->managed_files}));
  if (!install::read_managed_files(root(), managed, **state)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto state_path = written("installed-state.json", bytes);
  check_state(state_path, &kovrix::bundle::is_bundle_path_allowed);
  check_state(state_path, &kovrix::bundle::is_claude_project_path_valid);
  (void)install::read_managed_files(root(), state_path, install::InstalledState{});

  const auto journal = install::parse_journal(bytes);
  if (journal) {
    const auto again = install::parse_journal(install::serialize_journal(*journal));
    if (!again || *again != *journal) std::abort();
  }
  return 0;
}
