#include "cli/self_update.hpp"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "app/payloads.hpp"
#include "base/json.hpp"
#include "cli/cli.hpp"
#include "content/installer_update.hpp"

namespace kovrix::cli {
namespace {

// The page's time-out for a check.
constexpr std::chrono::milliseconds kCheckTimeout{15'000};

int answer(const Result<Json>& outcome) {
  const std::string text = to_compact_json(outcome ? *outcome : to_json(outcome.error())) + "\n";
  std::FILE* stream = outcome ? stdout : stderr;
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
  return outcome ? kExitOk : kExitCommandError;
}

Result<Json> run(bool install) {
  auto settings = content::production_updater_settings();
  if (!settings) return std::unexpected(settings.error());
  // Leftovers are only tidied; a failure to remove them is no reason to stop.
  (void)content::discard_previous_trees(*settings);
  auto found = content::check_installer_update(*settings, kCheckTimeout, false);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Json(nullptr);
  if (install) {
    auto installed = content::download_and_install(*settings, **found, {});
    if (!installed) return std::unexpected(installed.error());
    // Nothing is reopened for a command line: on Linux the new tree is in place already, on
    // Windows its setup takes over once this process has ended.
    if (auto started =
            content::start_installed_update(*settings, *installed, content::Relaunch::none);
        !started) {
      return std::unexpected(started.error());
    }
  }
  return app::to_json(content::found_update(**found, settings->current_version));
}

}  // namespace

int self_update(std::span<char* const> words) {
  const std::string_view action = words.size() == 1 ? words[0] : "";
  if (action != "check" && action != "install") {
    std::fputs("usage: self-update check|install\n", stderr);
    return kExitRefused;
  }
  return answer(run(action == "install"));
}

}  // namespace kovrix::cli
