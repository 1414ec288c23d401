#include "shell/win32/bridge.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "base/json.hpp"
#include "platform/win32.hpp"
#include "shell/win32/app_origin.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/engine_text.hpp"

namespace kovrix::shell {
namespace {

// The envelope of an answer around the dispatcher's text, which is JSON already for a payload.
std::string envelope(const std::string& id, const BridgeAnswer& answer) {
  if (answer.kind == BridgeAnswer::Kind::resolved) {
    return "{\"id\":" + id + ",\"ok\":" + answer.text + "}";
  }
  return "{\"id\":" + id + ",\"error\":" + to_compact_json(Json(answer.text)) + "}";
}

}  // namespace

void post_json(ICoreWebView2* view, std::string_view json) {
  view->PostWebMessageAsJson(platform::win32::widen(json).c_str());
}

WebMessageBridge::WebMessageBridge(CallResolver resolve, PostToUi post)
    : dispatcher_(std::move(resolve), std::move(post)) {}

HRESULT WebMessageBridge::attach(ICoreWebView2* view) {
  auto on_message = [this](ICoreWebView2* sender,
                           ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
    if (!is_app_origin(take_text([&](LPWSTR* out) { return args->get_Source(out); }))) {
      return S_OK;
    }
    const std::string message =
        take_text([&](LPWSTR* out) { return args->get_WebMessageAsJson(out); });
    // Without a numeric id there is no one to answer: the page's own script always sends one.
    auto parsed = parse_json(message);
    if (!parsed || !parsed->is_object() || !parsed->contains("id") ||
        !(*parsed)["id"].is_number_integer()) {
      std::fprintf(stderr, "bridge message without an id ignored\n");
      return S_OK;
    }
    const std::string id = to_compact_json((*parsed)["id"]);
    dispatcher_.dispatch(
        message, [view = com::Ptr<ICoreWebView2>::share(sender), id](const BridgeAnswer& answer) {
          post_json(view.get(), envelope(id, answer));
        });
    return S_OK;
  };
  EventRegistrationToken token{};
  return view->add_WebMessageReceived(
      com::handler<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler, std::move(on_message))
          .get(),
      &token);
}

}  // namespace kovrix::shell
