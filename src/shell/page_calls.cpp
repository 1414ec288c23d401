/*
 * Builds the bridge's resolver over one shared, constant bundle: a facility found by name makes
 * its own BridgeCall, and other names must first be accepted by the registry.
 */
#include "shell/page_calls.hpp"

#include <memory>
#include <utility>

namespace kovrix::shell {
namespace {

struct PageCalls {
  ShellFacilities facilities;
  app::CommandRegistry registry;
  app::AppEnv env;
};

}  // namespace

CallResolver page_calls(ShellFacilities facilities, app::CommandRegistry registry,
                        app::AppEnv env) {
  // Shared with every background call still running when the window closes.
  auto calls = std::make_shared<const PageCalls>(
      PageCalls{std::move(facilities), std::move(registry), std::move(env)});
  return
      [calls](std::string_view name, const Json& args) -> std::expected<BridgeCall, std::string> {
        if (const FacilityCall* facility = calls->facilities.find(name)) return (*facility)(args);
        auto accepted = calls->registry.accept(name, args);
        if (!accepted) return std::unexpected(accepted.error().reason);
        // Braces evaluate left to right, so the thread is read before the accepted call moves into
        // the closure; holding calls there keeps env alive during the run.
        return BridgeCall{accepted->command->thread(),
                          [calls, call = std::move(*accepted)] { return call.run(calls->env); }};
      };
}

}  // namespace kovrix::shell
