// Each answer is logged at debug level (G_MESSAGES_DEBUG=kovrix-bridge shows them); the cold
// start benchmark times the first one.
#define G_LOG_DOMAIN "kovrix-bridge"

#include "shell/bridge.hpp"

#include <memory>
#include <utility>

#include "base/json.hpp"

namespace kovrix::shell {
namespace {

constexpr gint kBackgroundThreads = 4;

// Owns one reference on each GObject it holds; lives until the answer reached the page.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string name;
  std::function<Result<Json>()> run;
  Result<Json> outcome = std::unexpected(InstallerError{});

  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

void refuse(WebKitScriptMessageReply* reply, const std::string& reason) {
  webkit_script_message_reply_return_error_message(reply, reason.c_str());
  g_debug("refused: %s", reason.c_str());
}

void answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& name,
            const Result<Json>& outcome) {
  g_debug("answered %s", name.c_str());
  if (!outcome) {
    std::string text = to_compact_json(to_json(outcome.error()));
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    return;
  }
  std::string text = to_compact_json(*outcome);
  JSCValue* value = jsc_value_new_from_json(js, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean deliver(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  answer(pending->reply, pending->js, pending->name, pending->outcome);
  return G_SOURCE_REMOVE;
}

void destroy_pending(gpointer data) {
  delete static_cast<PendingReply*>(data);
}

// The message is {name: string, args: object}; anything else is refused like a bad call.
std::expected<std::pair<std::string, Json>, std::string> read_message(JSCValue* message) {
  char* text = jsc_value_to_json(message, 0);
  if (text == nullptr) return std::unexpected("malformed bridge call: not JSON");
  auto parsed = parse_json(text);
  g_free(text);
  if (!parsed || !parsed->is_object() || !parsed->contains("name") ||
      !(*parsed)["name"].is_string()) {
    return std::unexpected("malformed bridge call: no command name");
  }
  Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();
  if (!args.is_object()) return std::unexpected("malformed bridge call: args is not an object");
  return std::pair{(*parsed)["name"].get<std::string>(), std::move(args)};
}

}  // namespace

Bridge::Bridge(WebKitUserContentManager* content, CallResolver resolve)
    : content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))),
      resolve_(std::move(resolve)),
      pool_(g_thread_pool_new(run_in_background, nullptr, kBackgroundThreads, FALSE, nullptr)) {
  handler_ = g_signal_connect(content_, "script-message-with-reply-received::kovrix",
                              G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler,
                                                                         nullptr);
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeHandler);
  g_signal_handler_disconnect(content_, handler_);
  // Running tasks are not waited for: closing the window ends the process, and every change
  // a command makes on disk is journalled. Their answers are simply never delivered.
  g_thread_pool_free(pool_, TRUE, FALSE);
  g_object_unref(content_);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self_ptr) {
  auto* self = static_cast<Bridge*>(self_ptr);
  auto request = read_message(message);
  auto call = request ? self->resolve_(request->first, request->second)
                      : std::expected<BridgeCall, std::string>(std::unexpected(request.error()));
  if (!call) {
    refuse(reply, call.error());
    return TRUE;
  }
  // The reply value is built in the context the message came in; WebKit owns that VM.
  JSCContext* js = jsc_value_get_context(message);
  if (call->thread == app::CommandThread::ui) {
    answer(reply, js, request->first, call->run());
    return TRUE;
  }
  auto* pending =
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js)),
                       request->first, std::move(call->run)};
  g_thread_pool_push(self->pool_, pending, nullptr);
  return TRUE;
}

void Bridge::run_in_background(gpointer task, gpointer) {
  auto* pending = static_cast<PendingReply*>(task);
  pending->outcome = pending->run();
  // Always queued, never run here: after the loop ended a worker could otherwise acquire the
  // main context and touch WebKit from its own thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver, pending, destroy_pending);
}

}  // namespace kovrix::shell
